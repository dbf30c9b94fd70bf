# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX threads flavour):
#   cmake -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DTARVO_WINDOWS_PREFIX=/var/cache/tarvosync/mingw64/current
# TARVO_WINDOWS_PREFIX holds the cross-built libraries (scripts/setup_windows.sh makes it).
# Programs built here run through wine, so CTest runs the test executables under it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(tarvo_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${tarvo_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${tarvo_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${tarvo_mingw}-windres)

set(TARVO_WINDOWS_PREFIX "" CACHE PATH "Cross-built Windows libraries (curl, Qt, OpenSSL, googletest, headers)")
set(CMAKE_FIND_ROOT_PATH /usr/${tarvo_mingw})
if(TARVO_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH
    ${TARVO_WINDOWS_PREFIX} ${TARVO_WINDOWS_PREFIX}/curl ${TARVO_WINDOWS_PREFIX}/googletest
    ${TARVO_WINDOWS_PREFIX}/qt ${TARVO_WINDOWS_PREFIX}/openssl)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# DWARF 4: wine's DbgHelp (8.0) reads no later version, and gcc 12 writes 5 by default. With it
# the stack traces of the crash reports and exception handlers name their functions under wine.
set(CMAKE_C_FLAGS_RELWITHDEBINFO_INIT "-O2 -g -gdwarf-4 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO_INIT "-O2 -g -gdwarf-4 -DNDEBUG")
set(CMAKE_C_FLAGS_DEBUG_INIT "-g -gdwarf-4")
set(CMAKE_CXX_FLAGS_DEBUG_INIT "-g -gdwarf-4")
# Release (what the installer ships and CI tests) at -O2, as Debian builds its packages, without
# debug information: Windows' own DbgHelp reads no DWARF, and it makes the build a quarter slower.
set(CMAKE_C_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")

# Self-contained executables: no libstdc++/winpthread DLLs to ship or to find under wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

find_program(TARVO_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TARVO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TARVO_WINE})
endif()
