# Builds of this project for another system (a toolchain file in
# cmake/toolchains/), made inside the Linux build so that the Linux tests can
# run their programs under Wine or qemu. A cross build is re-entered only when
# a file of the project changed, not on every build of the Linux one.
include(ExternalProject)

option(CORVANE_CROSS_BUILDS "Cross-build the Windows and ARM64 programs for their Wine and qemu tests" ON)

# corvane_cross_build(<name> <binary dir> <toolchain file> TARGETS <targets...> [BYPRODUCTS <files...>])
function(corvane_cross_build name binary_dir toolchain)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "TARGETS;BYPRODUCTS")
  set(args -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/toolchains/${toolchain} -DCMAKE_BUILD_TYPE=Release)
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    list(APPEND args -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  set(patterns ${PROJECT_SOURCE_DIR}/CMakeLists.txt)
  foreach(folder cmake codepage common platform engine cli ui reporter resources packaging tests tools)
    list(APPEND patterns ${PROJECT_SOURCE_DIR}/${folder}/*)
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS LIST_DIRECTORIES false ${patterns})
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${binary_dir}
    CMAKE_ARGS ${args}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${binary_dir} --target ${arg_TARGETS}
    BUILD_BYPRODUCTS ${arg_BYPRODUCTS}
    INSTALL_COMMAND "")
  ExternalProject_Add_StepDependencies(${name} build ${sources})
endfunction()
