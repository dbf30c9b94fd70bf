# The downloader's libraries for the mingw-w64 cross build, from TARVO_WINDOWS_PREFIX (made by
# scripts/setup_windows.sh): static libcurl with Schannel and zlib, GoogleTest, and the
# header-only nlohmann/json and cpp-httplib.
include_guard(GLOBAL)
if(NOT TARVO_WINDOWS_PREFIX)
  message(FATAL_ERROR "Set TARVO_WINDOWS_PREFIX to the folder scripts/setup_windows.sh prints")
endif()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${TARVO_WINDOWS_PREFIX}/include)

# Test peers only: cpp-httplib's single header, declarations and definitions.
add_library(httplib::httplib INTERFACE IMPORTED GLOBAL)
target_include_directories(httplib::httplib SYSTEM INTERFACE ${TARVO_WINDOWS_PREFIX}/include)
target_compile_definitions(httplib::httplib INTERFACE _WIN32_WINNT=0x0A00)
target_link_libraries(httplib::httplib INTERFACE ws2_32 crypt32)

find_package(CURL 7.84 REQUIRED)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
set_property(TARGET CURL::libcurl APPEND PROPERTY INTERFACE_LINK_LIBRARIES
  z ws2_32 crypt32 bcrypt wldap32 secur32 normaliz iphlpapi advapi32)

# The tests run under wine in a prefix of this build tree's own: they write the Internet
# settings of their Windows user, which must never be the developer's ~/.wine. Their output goes
# through a file (testing/wine_run.sh).
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(TARVO_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "wine prefix of the tests")
  set(CMAKE_CROSSCOMPILING_EMULATOR
    bash ${PROJECT_SOURCE_DIR}/testing/wine_run.sh
    env WINEPREFIX=${TARVO_WINEPREFIX} WINEDEBUG=-all ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
