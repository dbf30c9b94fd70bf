/*
 * Checks, without starting the program, how a command line becomes options or a failure made of an
 * exit status and an exact text. Most tests go through one helper that puts a program name in
 * front of the arguments and hands them to the parser with an optional authorization value from
 * the environment. Failures are compared character by character with texts built from one shared
 * flag listing, so a changed flag, default or help text must be changed there too. The last tests
 * take the integer reader, the quoting and the flag listing on their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/graber/flags.h"
#include "cmd/graber/go_quote.h"
#include "cmd/graber/options.h"
#include "downloader/build_settings.h"

namespace cli {
namespace {

// The flags stand in alphabetical order, each with its value type, then its help after four blanks
// and a tab. A default is shown only when it is not empty, zero or false, so -parallel ends in
// "(default 4)" while -authorization shows none.
const std::string kListing =
    "  -authorization string\n"
    "    \tAuthorization header\n"
    "  -download-url string\n"
    "    \tDownload server URL (default \"" +
    std::string(downloader::build::kDefaultDownloadURL) +
    "\")\n"
    "  -filter string\n"
    "    \tGlob filter to select the files to download, with forward slashes (example "
    "\"take2_*.png\") (default \"*\")\n"
    "  -keep-mismatch\n"
    "    \tkeep the file in case of hash-mismatch during integrity check\n"
    "  -max-rate string\n"
    "    \tBytes per second for all transfers together, with an optional K, M or G (example "
    "\"5M\"); 0 or none: no cap\n"
    "  -max-rate-file string\n"
    "    \tFile holding the cap in the form of -max-rate, read again every second\n"
    "  -parallel int\n"
    "    \tNumber of parallel downloads (default 4)\n"
    "  -remote-subfolder string\n"
    "    \tremote subfolder to start at, with forward slashes (example \"Images/camera1\")\n";

// The program name put in front comes back in the usage texts below, so both must stay the same.
// Leaving env out means the variable is not set, which differs from an empty value.
CommandLine parse(std::vector<std::string> args, std::optional<std::string> env = std::nullopt) {
    args.insert(args.begin(), "/opt/tarvo/tarvosync-graber");
    return ParseCommandLine(args, env);
}

TEST(CommandLine, DefaultsAndFolders) {
    const CommandLine cl = parse({"out", "render_1", "render_2"});
    ASSERT_TRUE(cl.options);
    EXPECT_EQ(cl.options->DownloadURL, downloader::build::kDefaultDownloadURL);
    // The default address is not spelled out here; only its scheme, 8 characters long, and its
    // ending are pinned.
    EXPECT_EQ(std::string(downloader::build::kDefaultDownloadURL).substr(0, 8), "https://");
    EXPECT_TRUE(std::string(downloader::build::kDefaultDownloadURL).ends_with("/dl/:folder"));
    EXPECT_EQ(cl.options->Authorization, "");
    EXPECT_FALSE(cl.options->KeepMismatch);
    EXPECT_EQ(cl.options->Parallel, 4);
    EXPECT_EQ(cl.options->Filter, "*");
    EXPECT_EQ(cl.options->RemoteSubfolder, "");
    EXPECT_EQ(cl.options->MaxRate, 0);
    EXPECT_EQ(cl.options->MaxRateFile, "");
    EXPECT_EQ(cl.options->LocalFolder, "out");
    EXPECT_EQ(cl.options->RemoteFolders, (std::vector<std::string>{"render_1", "render_2"}));
}

TEST(CommandLine, OptionForms) {
    // One dash or two, and a value after "=" or as the next argument, mean the same. Only the
    // first "=" separates, so "-remote-subfolder=a=b" gives "a=b". "0x10" is read as hexadecimal
    // 16, and an empty filter replaces the default "*" rather than falling back to it.
    const CommandLine cl =
        parse({"-download-url=http://h/dl/:folder", "--authorization", "Bearer x", "-keep-mismatch",
               "--parallel=0x10", "-filter", "", "-remote-subfolder=a=b", "out", "r"});
    ASSERT_TRUE(cl.options) << cl.diagnostic;
    EXPECT_EQ(cl.options->DownloadURL, "http://h/dl/:folder");
    EXPECT_EQ(cl.options->Authorization, "Bearer x");
    EXPECT_TRUE(cl.options->KeepMismatch);
    EXPECT_EQ(cl.options->Parallel, 16);
    EXPECT_EQ(cl.options->Filter, "");
    EXPECT_EQ(cl.options->RemoteSubfolder, "a=b");
}

// A boolean takes a value only after "=". Here "false" is therefore the first positional argument
// and becomes the local folder, leaving "r" as the remote one.
TEST(CommandLine, BooleanNeverTakesTheNextArgument) {
    const CommandLine cl = parse({"-keep-mismatch", "false", "r"});
    ASSERT_TRUE(cl.options);
    EXPECT_TRUE(cl.options->KeepMismatch);
    EXPECT_EQ(cl.options->LocalFolder, "false");
    const CommandLine off = parse({"-keep-mismatch=F", "out", "r"});
    ASSERT_TRUE(off.options);
    EXPECT_FALSE(off.options->KeepMismatch);
}

// Once "out" is met, "-parallel=2" is just a remote folder's name, and the parallel count keeps
// its default of 4.
TEST(CommandLine, ParsingStopsAtFirstPositionalOrDoubleDash) {
    const CommandLine cl = parse({"out", "-parallel=2", "r"});
    ASSERT_TRUE(cl.options);
    EXPECT_EQ(cl.options->Parallel, 4);
    EXPECT_EQ(cl.options->RemoteFolders, (std::vector<std::string>{"-parallel=2", "r"}));

    // The "--" itself is dropped, and after it even "-h" is a folder name instead of a request for
    // help.
    const CommandLine dashes = parse({"-parallel", "1", "--", "-out", "-h"});
    ASSERT_TRUE(dashes.options);
    EXPECT_EQ(dashes.options->Parallel, 1);
    EXPECT_EQ(dashes.options->LocalFolder, "-out");
    EXPECT_EQ(dashes.options->RemoteFolders, (std::vector<std::string>{"-h"}));

    // A lone dash is an argument, not an option.
    const CommandLine dash = parse({"-", "r"});
    ASSERT_TRUE(dash.options);
    EXPECT_EQ(dash.options->LocalFolder, "-");
}

TEST(CommandLine, LastValueWins) {
    const CommandLine cl = parse({"-parallel=2", "-parallel", "3", "out", "r"});
    ASSERT_TRUE(cl.options);
    EXPECT_EQ(cl.options->Parallel, 3);
}

TEST(CommandLine, AuthorizationFromEnvironmentUnlessGiven) {
    EXPECT_EQ(parse({"out", "r"}, "Bearer env").options->Authorization, "Bearer env");
    EXPECT_EQ(parse({"-authorization=opt", "out", "r"}, "Bearer env").options->Authorization,
              "opt");
    // Given empty on purpose: no header, whatever the environment says.
    EXPECT_EQ(parse({"-authorization=", "out", "r"}, "Bearer env").options->Authorization, "");
}

// One refused command line, with args lacking the program name. The status is 0 for requested
// help, 1 for missing folders and 2 for a flag that cannot be accepted.
struct Failure {
    std::vector<std::string> args;
    int status;
    std::string diagnostic;
};

// GoogleTest finds this function through the namespace of Failure, so it has to stay beside it.
// The brackets keep empty arguments and blanks visible, as in "[-max-rate=5 M] [out] [r] ".
void PrintTo(const Failure& f, std::ostream* os) {
    for (const std::string& a : f.args)
        *os << '[' << a << "] ";
}

class CommandLineFailure : public testing::TestWithParam<Failure> {};

// Help also leaves the options empty although its status is 0, so a caller has to test the
// options, not the status, before going on.
TEST_P(CommandLineFailure, MessageUsageAndStatus) {
    const CommandLine cl = parse(GetParam().args);
    EXPECT_FALSE(cl.options);
    EXPECT_EQ(cl.exitStatus, GetParam().status);
    EXPECT_EQ(cl.diagnostic, GetParam().diagnostic);
}

// Must stay below kListing: objects at namespace scope in one file are initialised in the order
// they are defined.
const std::string kUsage = "Usage of /opt/tarvo/tarvosync-graber:\n" + kListing;
const std::string kMissing =
    "folder argument missing\n/opt/tarvo/tarvosync-graber [OPTIONS] local_folder "
    "remote_folder(s):\n" +
    kListing;

// Flags are judged before folders are counted: "-parallel=" has no folders either, yet ends with
// 2, not 1. Abbreviations are not accepted, and an unknown flag is named with a single dash
// however it was typed. In "-max-rate", "-5M" the second argument is taken as the value despite
// its dash, then refused. 99999999999G is about 1.07e20 bytes, beyond the 9.2e18 of a signed
// 64-bit integer; it is reported as a parse error, whereas -parallel has its own out of range
// message.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineFailure,
    testing::Values(
        Failure{{}, 1, kMissing}, Failure{{"out"}, 1, kMissing},
        Failure{{"-parallel=2", "--", "out"}, 1, kMissing}, Failure{{"-h"}, 0, kUsage},
        Failure{{"--help", "out", "r"}, 0, kUsage}, Failure{{"-h=1"}, 0, kUsage},
        Failure{{"-x", "out", "r"}, 2, "flag provided but not defined: -x\n" + kUsage},
        Failure{{"--par=1"}, 2, "flag provided but not defined: -par\n" + kUsage},
        Failure{{"-parallel=four", "out", "r"},
                2,
                "invalid value \"four\" for flag -parallel: parse error\n" + kUsage},
        Failure{{"-parallel", "99999999999999999999", "out", "r"},
                2,
                "invalid value \"99999999999999999999\" for flag -parallel: value out of range\n" +
                    kUsage},
        Failure{{"-parallel="}, 2, "invalid value \"\" for flag -parallel: parse error\n" + kUsage},
        Failure{{"-parallel"}, 2, "flag needs an argument: -parallel\n" + kUsage},
        Failure{{"-keep-mismatch=yes"},
                2,
                "invalid boolean value \"yes\" for -keep-mismatch: parse error\n" + kUsage},
        Failure{{"---parallel=1"}, 2, "bad flag syntax: ---parallel=1\n" + kUsage},
        Failure{{"-=1"}, 2, "bad flag syntax: -=1\n" + kUsage},
        // A bad rate is refused before the folders are looked at.
        Failure{{"-max-rate=fast"},
                2,
                "invalid value \"fast\" for flag -max-rate: parse error\n" + kUsage},
        Failure{{"-max-rate", "-5M", "out", "r"},
                2,
                "invalid value \"-5M\" for flag -max-rate: parse error\n" + kUsage},
        Failure{{"-max-rate="}, 2, "invalid value \"\" for flag -max-rate: parse error\n" + kUsage},
        Failure{{"-max-rate=5 M", "out", "r"},
                2,
                "invalid value \"5 M\" for flag -max-rate: parse error\n" + kUsage},
        Failure{{"-max-rate=5T", "out", "r"},
                2,
                "invalid value \"5T\" for flag -max-rate: parse error\n" + kUsage},
        Failure{{"-max-rate=99999999999G", "out", "r"},
                2,
                "invalid value \"99999999999G\" for flag -max-rate: parse error\n" + kUsage}));

struct RateCase {
    std::string text;
    std::int64_t bytes;
};

class MaxRate : public testing::TestWithParam<RateCase> {};

TEST_P(MaxRate, SuffixesArePowersOf1024) {
    const CommandLine cl =
        parse({"-max-rate", GetParam().text, "-max-rate-file=cap.txt", "out", "r"});
    ASSERT_TRUE(cl.options) << cl.diagnostic;
    EXPECT_EQ(cl.options->MaxRate, GetParam().bytes);
    EXPECT_EQ(cl.options->MaxRateFile, "cap.txt");
}

// Fractions are accepted before a suffix: 1.5M is 1.5 * 1048576 = 1572864, the same as 3 << 19.
// The 2G row shifts a 64-bit value because 2 << 30 does not fit a 32-bit int. Leading zeros stay
// decimal here.
INSTANTIATE_TEST_SUITE_P(Table, MaxRate,
                         testing::Values(RateCase{"0", 0}, RateCase{"1000", 1000},
                                         RateCase{"512K", 512 * 1024}, RateCase{"512k", 512 * 1024},
                                         RateCase{"5M", 5 << 20}, RateCase{"1.5M", 3 << 19},
                                         RateCase{"2G", std::int64_t{2} << 30}, RateCase{"0M", 0},
                                         RateCase{"007", 7}));

TEST(GoInt, BasesSignsAndLimits) {
    struct Case {
        const char* text;
        NumError error;
        std::int64_t value;
    };
    // A leading zero means octal, so "010" is 8 and "08" is a syntax error. An underscore may
    // stand between digits or right after a base prefix, but not first, last or doubled. The
    // negative limit reaches one further than the positive one, which is why 9223372036854775808
    // is accepted only with a minus sign.
    for (const Case& c : {Case{"12", NumError::None, 12},
                          Case{"-3", NumError::None, -3},
                          Case{"+7", NumError::None, 7},
                          Case{"010", NumError::None, 8},
                          Case{"0o17", NumError::None, 15},
                          Case{"0b101", NumError::None, 5},
                          Case{"0X1f", NumError::None, 31},
                          Case{"1_000", NumError::None, 1000},
                          Case{"0x_1", NumError::None, 1},
                          Case{"0", NumError::None, 0},
                          Case{"9223372036854775807", NumError::None, INT64_MAX},
                          Case{"-9223372036854775808", NumError::None, INT64_MIN},
                          Case{"9223372036854775808", NumError::Range, 0},
                          Case{"_1", NumError::Syntax, 0},
                          Case{"1__0", NumError::Syntax, 0},
                          Case{"1_", NumError::Syntax, 0},
                          Case{"08", NumError::Syntax, 0},
                          Case{"0x", NumError::Syntax, 0},
                          Case{" 1", NumError::Syntax, 0},
                          Case{"1.5", NumError::Syntax, 0},
                          Case{"", NumError::Syntax, 0},
                          Case{"-", NumError::Syntax, 0}}) {
        std::int64_t v = 0;
        EXPECT_EQ(ParseGoInt(c.text, v), c.error) << c.text;
        // What the parser leaves in v after an error is not pinned; the 0 in those rows is only a
        // filler.
        if (c.error == NumError::None) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(GoQuote, EscapesLikeGo) {
    EXPECT_EQ(GoQuote(""), "\"\"");
    EXPECT_EQ(GoQuote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(GoQuote("t\tn\n\x01\x7f"), "\"t\\tn\\n\\x01\\x7f\"");
    EXPECT_EQ(GoQuote("r\xc3\xa9nder"), "\"r\xc3\xa9nder\"");
    EXPECT_EQ(GoQuote("bad\xff"), "\"bad\\xff\"");
    EXPECT_EQ(GoQuote("\xc2\xa0"), "\"\\u00a0\"");
    EXPECT_EQ(GoQuote("\xe2\x80\xa8"), "\"\\u2028\"");
}

// The listing is sorted by name, not by order of registration, so n comes before v. Only the
// one-letter boolean has its help on the same line after a tab; a line break inside a help text is
// followed by the same indent as its first line.
TEST(FlagSet, OneLetterBooleanKeepsHelpOnItsLine) {
    FlagSet flags("p");
    bool v = false;
    std::int64_t n = 0;
    flags.Bool("v", &v, true, "verbose");
    flags.Int("n", &n, 0, "two\nlines");
    EXPECT_EQ(flags.Defaults(), "  -n int\n    \ttwo\n    \tlines\n  -v\tverbose (default true)\n");
}

}  // namespace
}  // namespace cli
