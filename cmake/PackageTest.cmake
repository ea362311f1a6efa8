# Installs the build tree into a prefix of its own, then builds and runs a
# tiny host against it: once through find_package and the exported target,
# once through pkg-config. Run by CTest (see CMakeLists.txt).
#
# Variables: BUILD_DIR, WORK_DIR, HOST_DIR, CONFIG, CXX, GENERATOR, and the
# public headers SDK_HEADERS, VIEW_HEADERS and PLATFORM_HEADERS (paths in the source tree).

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})

# Only the public headers are installed.
set(expected)
foreach(h ${SDK_HEADERS})
  get_filename_component(name ${h} NAME)
  list(APPEND expected App/${name})
endforeach()
foreach(h ${VIEW_HEADERS})
  get_filename_component(name ${h} NAME)
  list(APPEND expected Views/${name})
endforeach()
foreach(h ${PLATFORM_HEADERS})
  get_filename_component(name ${h} NAME)
  list(APPEND expected Platform/${name})
endforeach()
file(GLOB_RECURSE installed RELATIVE ${prefix}/include/ostrelsoft ${prefix}/include/*)
list(SORT expected)
list(SORT installed)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed headers:\n  ${installed}\nexpected:\n  ${expected}")
endif()

# find_package(Ostrelsoft) and ostrelsoft::ostrelsoft.
run("host configure" ${CMAKE_COMMAND} -S ${HOST_DIR} -B ${WORK_DIR}/host -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${CONFIG})
run("host build" ${CMAKE_COMMAND} --build ${WORK_DIR}/host)
run("host run" ${WORK_DIR}/host/package-host ${WORK_DIR}/sandbox-cmake)
if(NOT output MATCHES "^ostrelsoft [0-9]+\\.[0-9]+\\.[0-9]+")
  message(FATAL_ERROR "unexpected output of the host: ${output}")
endif()

# pkg-config.
find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB pcdir LIST_DIRECTORIES true ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir}
  ${PKG_CONFIG} --cflags --libs ostrelsoft)
string(STRIP "${output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
run("pkg-config host build" ${CXX} -std=c++20 ${HOST_DIR}/main.cpp ${flags} -o ${WORK_DIR}/pc-host)
run("pkg-config host run" ${WORK_DIR}/pc-host ${WORK_DIR}/sandbox-pc)
message(STATUS "installed package: ${output}")
