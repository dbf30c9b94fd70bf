/*
 * Initialises GoogleMock, and GoogleTest with it, before running the tests.
 */
#include <gmock/gmock.h>

#include "runtests.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleMock(&argc, argv);
    return tarvotest::runAllTests();
}
