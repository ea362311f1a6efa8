# Configures the source tree as the README's install command does, without a
# build type, and checks that the tree is a release build. Run by CTest (see
# CMakeLists.txt). Variables: SOURCE_DIR, WORK_DIR, GENERATOR.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=CMAKE_BUILD_TYPE ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR}
    -DOL_BUILD_TESTS=OFF -DOL_BUILD_BENCH=OFF -DOL_BUILD_EXAMPLES=OFF
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configure failed (${rc}):\n${out}\n${err}")
endif()
file(STRINGS ${WORK_DIR}/CMakeCache.txt type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT type STREQUAL "CMAKE_BUILD_TYPE:STRING=Release")
  message(FATAL_ERROR "a build without a build type is not a release build: ${type}")
endif()
# Release flags carry no debug information.
file(STRINGS ${WORK_DIR}/CMakeCache.txt flags REGEX "^CMAKE_CXX_FLAGS_RELEASE:")
if(flags MATCHES "(^|[ =])-g")
  message(FATAL_ERROR "release flags ask for debug information: ${flags}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
message(STATUS "no build type: ${type}")
