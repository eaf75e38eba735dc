# Cross-compiles siftout.exe for the Windows console with MinGW-w64 (Debian:
# g++-mingw-w64-x86-64-posix). Use: cmake -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SIFTOUT_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SIFTOUT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SIFTOUT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${SIFTOUT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SIFTOUT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One file to copy anywhere: the C++ runtime and the thread library are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
