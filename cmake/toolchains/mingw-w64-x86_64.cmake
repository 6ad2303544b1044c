# Cross-building the Windows (x86-64) command-line tool from Debian with
# MinGW-w64 (package g++-mingw-w64-x86-64):
#   cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(corvane_mingw_triple x86_64-w64-mingw32)
# The "posix" thread model: std::mutex and std::once_flag need it with GCC 12.
find_program(CMAKE_C_COMPILER NAMES ${corvane_mingw_triple}-gcc-posix ${corvane_mingw_triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${corvane_mingw_triple}-g++-posix ${corvane_mingw_triple}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${corvane_mingw_triple}-windres windres REQUIRED)

set(CMAKE_FIND_ROOT_PATH /usr/${corvane_mingw_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: the C++ runtime, libgcc and winpthreads are
# linked in, so nothing but Windows' own DLLs is needed next to it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
