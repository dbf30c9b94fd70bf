/*
 * Covers the downloader's progress output: formatting a rate, turning statistics into a JSON line,
 * writing lines whole from several threads, and answering input bytes with lines from the attached
 * batch; the log's line format comes last. Most tests run over a Pipe, with the code under test on
 * one end and the test on the other. Answering reads its input on a thread of its own, so the
 * tests wait by reading the lines they expect, and sleep briefly where nothing should arrive.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/graber/answering.h"
#include "cmd/graber/log.h"
#include "cmd/graber/platform.h"
#include "cmd/graber/progress.h"

namespace cli {
namespace {

TEST(FormatRate, ShortestRoundTripPlainOrExponent) {
    struct Case {
        double value;
        const char* text;
    };
    // Plain digits are used from 1e-6 up to but not including 1e21, and an exponent outside that
    // range, so 9.99e-7 and 1e21 sit just past the two borders. 5e-324 and 1.7976931348623157e308
    // are the smallest and largest positive doubles.
    for (const Case& c :
         {Case{0, "0"}, Case{524288, "524288"}, Case{0.1, "0.1"},
          Case{1.0 / 3, "0.3333333333333333"}, Case{1e-6, "0.000001"}, Case{9.99e-7, "9.99e-7"},
          Case{1e-7, "1e-7"}, Case{1.5e-10, "1.5e-10"}, Case{1e20, "100000000000000000000"},
          Case{1e21, "1e+21"}, Case{123456789.125, "123456789.125"}, Case{5e-324, "5e-324"},
          Case{1.7976931348623157e308, "1.7976931348623157e+308"}, Case{-2.5, "-2.5"}}) {
        EXPECT_EQ(FormatRate(c.value), c.text);
        // Parsing the text must give back the very same double, so digits may be dropped only
        // while that holds; a third needs sixteen.
        EXPECT_EQ(std::strtod(FormatRate(c.value).c_str(), nullptr), c.value);
    }
}

TEST(ProgressLine, FieldsInOrderAndNoLineWhenRateNotFinite) {
    graber::Stats s{1048576, 262144, 3, 1, 524288};
    EXPECT_EQ(ProgressLine(s),
              "{\"BytesExpected\":1048576,\"BytesCompleted\":262144,\"FilesExpected\":3,"
              "\"FilesCompleted\":1,\"BytesPerSecondSinceStart\":524288}\n");
    EXPECT_EQ(ProgressLine(graber::Stats{}),
              "{\"BytesExpected\":0,\"BytesCompleted\":0,\"FilesExpected\":0,"
              "\"FilesCompleted\":0,\"BytesPerSecondSinceStart\":0}\n");
    // JSON has no literal for infinity or NaN, so the result is empty instead of an unreadable
    // line.
    s.BytesPerSecondSinceStart = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(ProgressLine(s));
    s.BytesPerSecondSinceStart = std::nan("");
    EXPECT_FALSE(ProgressLine(s));
}

// A pipe whose read end the test drains.
struct Pipe {
    // A value of -1 marks an end that is closed or given away. The close methods skip it, so they
    // can be called again, by the destructor too, without closing a reused number.
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (fds[0] >= 0)
            ::close(fds[0]);
        fds[0] = -1;
    }
    // The answering's reader owns the input's read end until it has seen the end of the input
    // (it is never joined): closing it here could hand its number to another test's pipe.
    void endInput() {
        closeWrite();
        // Forgotten without being closed, so the destructor leaves this end alone.
        fds[0] = -1;
    }
    void closeWrite() {
        if (fds[1] >= 0)
            ::close(fds[1]);
        fds[1] = -1;
    }
    void write(std::string_view s) const {
        ASSERT_EQ(::write(fds[1], s.data(), s.size()), (ssize_t)s.size());
    }
    // Reads until count lines arrived (or a generous deadline passed).
    std::vector<std::string> lines(std::size_t count) const {
        std::string all;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')) < count &&
               std::chrono::steady_clock::now() < deadline) {
            char buf[4096];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            // Zero means that the writer has closed and a negative result is an error; either way
            // the lines so far are returned, possibly fewer than count.
            if (n <= 0)
                break;
            all.append(buf, static_cast<std::size_t>(n));
        }
        std::vector<std::string> out;
        for (std::size_t start = 0; start < all.size();) {
            const std::size_t end = all.find('\n', start);
            out.push_back(all.substr(start, end - start));
            // Text after the last line break still counts as a line: "a\nb" gives "a" and "b". One
            // read may also bring more than count lines, and all of them are returned.
            start = end == std::string::npos ? all.size() : end + 1;
        }
        return out;
    }
    // Everything until the writer closes.
    std::string rest() const {
        std::string all;
        char buf[4096];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            all.append(buf, n);
        return all;
    }
};

TEST(ProgressWriter, LinesFromManyThreadsNeverInterleave) {
    Pipe out;
    std::string all;
    // The 2000 lines come to over 200,000 bytes, more than a Linux pipe holds by default. Without
    // a reader running from the start, the writing threads would block and the joins below would
    // never return.
    std::thread drain([&] { all = out.rest(); });
    {
        ProgressWriter writer(out.fds[1]);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&writer, t] {
                for (int i = 0; i < 500; ++i)
                    writer.Write({t, i, 1000000 + t, i, 1.0 / (i + 1)});
            });
        }
        for (auto& th : threads)
            th.join();
    }
    // The writer is gone by now, so its descriptor can be closed. That ends the drain thread's
    // read, and only after the join may this thread look at all.
    out.closeWrite();
    drain.join();
    // Thread numbers 0 to 3 show up in two fields and the rates run from 1 down to 0.002, so a
    // line cut into by another would break the pattern or the count.
    const std::regex line(
        "\\{\"BytesExpected\":[0-3],\"BytesCompleted\":[0-9]+,\"FilesExpected\":100000[0-3],"
        "\"FilesCompleted\":[0-9]+,\"BytesPerSecondSinceStart\":[0-9.e-]+\\}");
    std::size_t count = 0;
    for (std::size_t start = 0; start < all.size(); ++count) {
        const std::size_t end = all.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        ASSERT_TRUE(std::regex_match(all.substr(start, end - start), line))
            << all.substr(start, end - start);
        start = end + 1;
    }
    EXPECT_EQ(count, 2000u);
}

// A client that stops reading neither kills the program (the standard streams are prepared as
// main() prepares them) nor stalls its writes. In a child process of its own, whose end is the
// verdict: SIGPIPE's default would end it by that signal.
TEST(ProgressWriterDeathTest, ClosedReaderNeitherKillsNorStalls) {
    // This style runs the test binary afresh for the child, so it doesn't inherit a process in
    // which earlier tests have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Pipe out;
            out.closeRead();
            PrepareStandardStreams();
            ProgressWriter writer(out.fds[1]);
            writer.Write({1, 1, 1, 1, 1});
            writer.Write({2, 2, 2, 2, 2});
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ProgressAnswering, EveryByteOnceByTheAttachedBatch) {
    Pipe in, out;
    auto writer = std::make_shared<ProgressWriter>(out.fds[1]);
    ProgressAnswering answering(in.fds[0], writer);

    // Bytes sent before any batch wait for it.
    in.write("\n\n");
    std::atomic<int> calls{0};
    // The call number travels as the rate, so each line tells which call made it. Attaching brings
    // one line of its own, so the two waiting bytes give three lines.
    answering.Attach([&] { return graber::Stats{1, 0, 1, 0, static_cast<double>(++calls)}; });
    std::vector<std::string> lines = out.lines(3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("\"BytesPerSecondSinceStart\":1}"), std::string::npos);

    in.write("\r\n");  // two bytes, two lines
    lines = out.lines(2);
    ASSERT_EQ(lines.size(), 2u);
    // Three calls came before, so these two bytes are calls 4 and 5.
    EXPECT_NE(lines[1].find("\"BytesPerSecondSinceStart\":5}"), std::string::npos);
    // The callback refers to calls, which is destroyed before answering, so the batch has to be
    // detached first.
    answering.Detach();

    // Between batches bytes are kept, then answered by the next batch only.
    in.write("xyz");
    // Gives the reader time to take the bytes while no batch is attached.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    answering.Attach([] { return graber::Stats{2, 2, 2, 2, 7}; });
    // One line for attaching and three for the kept bytes.
    lines = out.lines(4);
    ASSERT_EQ(lines.size(), 4u);
    for (const std::string& l : lines)
        EXPECT_NE(l.find("\"BytesExpected\":2,"), std::string::npos) << l;
    // Still five, so the detached batch was not asked again.
    EXPECT_EQ(calls.load(), 5);
    answering.Detach();
    in.endInput();
}

TEST(ProgressAnswering, EndOfInputStopsAnswering) {
    Pipe in, out;
    auto writer = std::make_shared<ProgressWriter>(out.fds[1]);
    ProgressAnswering answering(in.fds[0], writer);
    std::atomic<int> calls{0};
    answering.Attach([&] { return graber::Stats{0, 0, 0, 0, static_cast<double>(++calls)}; });
    in.write("a");
    in.endInput();
    // One line for attaching and one for the byte.
    ASSERT_EQ(out.lines(2).size(), 2u);
    // At the end of input a read returns at once with nothing, so a reader that took this for a
    // byte would push the count far past 2 during the pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(calls.load(), 2);
    answering.Detach();
}

TEST(ProgressAnswering, NoLineForNonFiniteRate) {
    Pipe in, out;
    auto writer = std::make_shared<ProgressWriter>(out.fds[1]);
    ProgressAnswering answering(in.fds[0], writer);
    std::atomic<int> calls{0};
    answering.Attach([&] {
        // The first of the two calls gives infinity and its line is dropped without a retry; the
        // one line that arrives is from the second call.
        const double rate = ++calls == 1 ? std::numeric_limits<double>::infinity() : 3.0;
        return graber::Stats{0, 0, 0, 0, rate};
    });
    in.write("a");
    const std::vector<std::string> lines = out.lines(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(":3}"), std::string::npos);
    answering.Detach();
    in.endInput();
}

TEST(Log, LocalDateTimePrefixAndOneLineBreak) {
    Pipe err;
    std::tm when{};
    // tm_year counts from 1900 and tm_mon from 0, so 2 is March. A tm_isdst of -1 lets mktime work
    // out daylight saving, and going through local time keeps the expected text the same in any
    // time zone.
    when.tm_year = 2024 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 5;
    when.tm_hour = 4;
    when.tm_min = 7;
    when.tm_sec = 9;
    when.tm_isdst = -1;
    const std::time_t t = std::mktime(&when);
    {
        // The clock is passed in, so the prefix is fixed.
        Log log(err.fds[1], [t] { return t; });
        log.Println("empty remote folder");
        // Println adds a line break only if the message doesn't end in one, so these two stay two.
        // The prefix goes on the first line alone, and Raw below adds neither.
        log.Println("2 errors occurred:\n\t* a\n\t* b\n\n");
        log.Raw("folder argument missing\n");
    }
    err.closeWrite();
    EXPECT_EQ(err.rest(),
              "2024/03/05 04:07:09 empty remote folder\n"
              "2024/03/05 04:07:09 2 errors occurred:\n\t* a\n\t* b\n\n"
              "folder argument missing\n");
}

}  // namespace
}  // namespace cli
