# Cross-building for Windows with Debian's MinGW-w64 (the posix thread model, for std::thread
# and friends), the runtime linked in statically so that the programs need no DLL of it.
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake [-DTORNIVEL_WINDOWS_ARCH=x86_64]
# i686 is the default: the 32-bit target, whose zip and installer run on 32-bit and 64-bit
# Windows alike; x86_64 builds the 64-bit programs.
set(TORNIVEL_WINDOWS_ARCH "i686" CACHE STRING "i686 or x86_64")
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${TORNIVEL_WINDOWS_ARCH})
set(_triple ${TORNIVEL_WINDOWS_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests run under wine, through the script that hides this machine's serial ports from it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-safe)
# Libraries cross-built for the same target (GoogleTest, Qt) live under this prefix.
if(DEFINED TORNIVEL_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${TORNIVEL_WINDOWS_PREFIX})
endif()
