#pragma once

namespace tarvotest {

// RUN_ALL_TESTS() after InitGoogleTest/InitGoogleMock, with two rules a test program needs
// to be trusted:
//  - a filter that selects no test fails, so a suite registered by name cannot vanish
//    when its tests are renamed;
//  - with CI=true in the environment a skipped test fails with its reason: a CI run has every
//    tool and peer it needs, so a skip there means a test did not run.
int runAllTests();

}  // namespace tarvotest
