include_guard(GLOBAL)
include(GoogleTest)

# Warning flags and definitions shared by every target of the project.
add_library(tarvo_common INTERFACE)
target_compile_options(tarvo_common INTERFACE -Wall -Wextra)
target_compile_definitions(tarvo_common INTERFACE
  $<$<CONFIG:Debug>:_GLIBCXX_ASSERTIONS>)
# mingw-w64's GCC 12 at -O2 reports libstdc++'s own inlined code: string inserts and concatenations
# as overlapping copies (GCC bug 105329) and the value of an engaged std::optional as maybe
# uninitialised. The Linux build of the same sources keeps both warnings.
if(WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(tarvo_common INTERFACE -Wno-restrict -Wno-maybe-uninitialized)
endif()
if(TARVO_SANITIZE)
  target_compile_options(tarvo_common INTERFACE -fsanitize=${TARVO_SANITIZE} -fno-omit-frame-pointer)
  target_link_options(tarvo_common INTERFACE -fsanitize=${TARVO_SANITIZE})
endif()

# Qt tests on Windows share one settings store, the registry of the tests' wine prefix
# (testsupport/testsettings_windows.cpp): they take turns.
if(WIN32)
  set(TARVO_QT_TEST_PROPERTIES RESOURCE_LOCK windows_registry)
else()
  set(TARVO_QT_TEST_PROPERTIES)
endif()

# tarvo_tests_left_out(<message>): tests that cannot be registered on this machine. A
# developer's configuration says so and goes on; under CI=true (TARVO_CI) it stops.
function(tarvo_tests_left_out message)
  if(TARVO_CI)
    message(FATAL_ERROR "${message}; CI=true requires every test")
  endif()
  message(STATUS "${message}")
endfunction()

# tarvo_add_test(<name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [TIMEOUT <s>] [QT]
#                [PROPERTIES <name> <value>...])
# One GoogleTest executable per module; each case becomes one CTest test, labelled LABELS or
# else TARVO_TEST_LABEL (a folder's default, see client/CMakeLists.txt).
# QT: links the Qt test main (a QApplication on the offscreen platform).
# PROPERTIES: more CTest properties of every case (a fixture they need, for example).
# NOT_UNDER_WINE: cases (gtest patterns) left out of a Windows build, whose tests run under
# wine, where what they check does not happen as on Windows; the caller says why.
# Tests find the trees through the TARVO_TEST_SOURCE_DIR / TARVO_TEST_BINARY_DIR macros.
# Does nothing unless TARVO_BUILD_TESTS is on.
function(tarvo_add_test name)
  if(NOT TARVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "QT" "TIMEOUT" "SOURCES;LIBS;LABELS;PROPERTIES;NOT_UNDER_WINE" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${name} PRIVATE tarvo_qt_test_main ${T_LIBS} tarvo_common)
  else()
    target_link_libraries(${name} PRIVATE tarvo_gtest_main ${T_LIBS} tarvo_common)
  endif()
  target_compile_definitions(${name} PRIVATE
    TARVO_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}" TARVO_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_LABELS AND TARVO_TEST_LABEL)
    set(T_LABELS ${TARVO_TEST_LABEL})
  endif()
  set(labels)
  if(T_LABELS)
    # gtest_discover_tests flattens list-valued properties: one label only.
    list(GET T_LABELS 0 first)
    set(labels LABELS ${first})
  endif()
  set(qt_properties)
  if(T_QT)
    set(qt_properties ${TARVO_QT_TEST_PROPERTIES})
  endif()
  set(filter)
  if(WIN32 AND T_NOT_UNDER_WINE)
    list(JOIN T_NOT_UNDER_WINE ":" left_out)
    set(filter TEST_FILTER "-${left_out}")
  endif()
  gtest_discover_tests(${name}
    ${filter}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT ${T_TIMEOUT} ${labels} ${qt_properties} ${T_PROPERTIES})
endfunction()
