# Cross-building the engine, the command-line tool and their tests for ARM64
# Linux from Debian (packages g++-aarch64-linux-gnu, qemu-user); the tests run
# under qemu-aarch64:
#   cmake -S . -B build-arm64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
#   cmake --build build-arm64 && ctest --test-dir build-arm64
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(corvane_arm64_triple aarch64-linux-gnu)
find_program(CMAKE_C_COMPILER NAMES ${corvane_arm64_triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${corvane_arm64_triple}-g++ REQUIRED)
find_program(corvane_qemu_aarch64 NAMES qemu-aarch64 qemu-aarch64-static)
if(corvane_qemu_aarch64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${corvane_qemu_aarch64} -L /usr/${corvane_arm64_triple})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${corvane_arm64_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
