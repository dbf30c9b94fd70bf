#include "runtests.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string_view>

namespace tarvotest {
namespace {

// Turns a skipped test into a failed one, the skip's message repeated. At the test's end,
// because a result cannot be added while one is being reported; the repeater hands OnTestEnd
// to the listeners last-appended first, so the printer that comes after sees the failure.
class SkipIsFailure : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& test) override {
        const ::testing::TestResult& result = *test.result();
        if (!result.Skipped())
            return;
        for (int i = 0; i < result.total_part_count(); ++i) {
            const ::testing::TestPartResult& part = result.GetTestPartResult(i);
            if (part.skipped()) {
                ADD_FAILURE_AT(part.file_name() ? part.file_name() : "(unknown file)",
                               part.line_number())
                    << "skipped with CI=true, where every test must run: " << part.message();
            }
        }
    }
};

bool underCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace

int runAllTests() {
    if (underCi()) {
        ::testing::UnitTest::GetInstance()->listeners().Append(new SkipIsFailure);
    }
    const int status = RUN_ALL_TESTS();
    if (status != 0 || GTEST_FLAG_GET(list_tests))
        return status;
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
        std::cerr << "No test matches the filter \"" << GTEST_FLAG_GET(filter) << "\"\n";
        return 1;
    }
    return 0;
}

}  // namespace tarvotest
