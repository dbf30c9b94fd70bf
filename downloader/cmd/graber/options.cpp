/*
 * Turns the argument list into Options, or into a text and an exit status for the caller to print
 * and end with. The flags are registered with pointers into one Options object, so parsing fills
 * it directly. What the flag parser does not check follows in order: the rate, the number of
 * folders, and the fallback for the authorization. The result holds options only when every step
 * passed.
 */
#include "cmd/graber/options.h"

#include "cmd/graber/flags.h"
#include "cmd/graber/go_quote.h"
#include "downloader/build_settings.h"
#include "graber/rate_limiter.h"

namespace cli {

CommandLine ParseCommandLine(const std::vector<std::string>& args,
                             const std::optional<std::string>& authorizationVariable) {
    const std::string program = args.empty() ? "tarvosync-graber" : args.front();
    Options o;
    FlagSet flags(program);
    flags.String("download-url", &o.DownloadURL, downloader::build::kDefaultDownloadURL,
                 "Download server URL");
    flags.String("authorization", &o.Authorization, "", "Authorization header");
    flags.Bool("keep-mismatch", &o.KeepMismatch, false,
               "keep the file in case of hash-mismatch during integrity check");
    flags.Int("parallel", &o.Parallel, 4, "Number of parallel downloads");
    flags.String("filter", &o.Filter, "*",
                 "Glob filter to select the files to download, with forward slashes (example "
                 "\"take2_*.png\")");
    flags.String("remote-subfolder", &o.RemoteSubfolder, "",
                 "remote subfolder to start at, with forward slashes (example \"Images/camera1\")");
    // Kept as text because of the K, M or G suffix; ParseRate turns it into a number after the
    // flags are read.
    std::string maxRate;
    flags.String("max-rate", &maxRate, "",
                 "Bytes per second for all transfers together, with an optional K, M or G "
                 "(example \"5M\"); 0 or none: no cap");
    flags.String("max-rate-file", &o.MaxRateFile, "",
                 "File holding the cap in the form of -max-rate, read again every second");

    CommandLine result;
    // The guard matters for an empty list, where begin() + 1 would lie past the end.
    const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
    switch (flags.Parse(rest)) {
        case FlagSet::Outcome::Help:
            result.diagnostic = flags.Diagnostic();
            result.exitStatus = 0;
            return result;
        case FlagSet::Outcome::Failed:
            result.diagnostic = flags.Diagnostic();
            result.exitStatus = 2;
            return result;
        case FlagSet::Outcome::Parsed:
            break;
    }
    // Without the option the empty default never reaches ParseRate, and MaxRate stays 0.
    if (flags.IsSet("max-rate")) {
        const auto rate = graber::ParseRate(maxRate);
        if (!rate) {
            result.diagnostic = "invalid value " + GoQuote(maxRate) +
                                " for flag -max-rate: parse error\n" + flags.Usage();
            result.exitStatus = 2;
            return result;
        }
        o.MaxRate = *rate;
    }
    const std::vector<std::string>& positional = flags.Args();
    // One local and at least one remote folder are needed: "out" alone gives 1 and ends with
    // status 1, while a bad option ends with 2.
    if (positional.size() < 2) {
        result.diagnostic = "folder argument missing\n" + program +
                            " [OPTIONS] local_folder remote_folder(s):\n" + flags.Defaults();
        result.exitStatus = 1;
        return result;
    }
    // Asks whether the option was given, not whether its text is empty, so the environment steps
    // in only for an absent option.
    if (!flags.IsSet("authorization") && authorizationVariable) {
        o.Authorization = *authorizationVariable;
    }
    o.LocalFolder = positional.front();
    o.RemoteFolders.assign(positional.begin() + 1, positional.end());
    result.options = std::move(o);
    return result;
}

}  // namespace cli
