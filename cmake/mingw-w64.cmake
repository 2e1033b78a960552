# Cross-build for the plant computers' Windows with Debian's mingw-w64 (posix threads):
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# Debian packages no Qt for Windows, so this build has no desktop windows (web mode, plantctl
# and the tests); the full tevo.exe is built on Windows itself (docs/windows.md).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TEVO_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TEVO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TEVO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TEVO_MINGW_TRIPLET}-windres)

# Libraries (zlib) come from the mingw-w64 tree only; header-only libraries are taken from the
# host's /usr/include one by one (cmake/mingw-host-headers.cmake), never the whole folder.
set(CMAKE_FIND_ROOT_PATH /usr/${TEVO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Build steps and ctest run the Windows programs under Wine, in the build's own prefix.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
