# Installs the build tree into a prefix of its own, then, against that prefix
# only, as a new user reading docs/getting-started.md would:
#  - checks what is installed: the headers of each component, ol-backend and
#    its usage as the page shows it;
#  - builds the page's two projects (the smallest host, and a host's CI tests,
#    which it runs) from the page's own snippets;
#  - builds the host of tests/package (find_package with its components, every
#    installed header on its own, the page's other snippets) and runs its tests:
#    the installed ol-backend and backend library, the testing kit's life cycle
#    and a campaign's deep link, and the page's smallest host against ol-backend;
#  - builds and runs small hosts through pkg-config (handed no flag of the web
#    engine, a module loaded at run time).
# Run by CTest (see CMakeLists.txt).
#
# Variables: BUILD_DIR, WORK_DIR, HOST_DIR, DOCS_DIR, CONFIG, CXX, GENERATOR,
# and the installed headers (paths in the source tree): SDK_HEADERS,
# VIEW_HEADERS, PLATFORM_HEADERS, TESTING_HEADERS, TESTING_PLATFORM_HEADERS,
# BACKEND_HEADERS.

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

# Configures and builds the CMake project in `dir` against the prefix.
function(build_project what dir build)
  run("${what} configure" ${CMAKE_COMMAND} -S ${dir} -B ${build} -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=${CONFIG} ${ARGN})
  run("${what} build" ${CMAKE_COMMAND} --build ${build})
endfunction()

# Writes every fenced block of `page` that follows a "<!-- file: PATH -->"
# line to OUT/PATH, and every block that follows "<!-- output: COMMAND -->" to
# OUT/output/NAME (NAME: COMMAND made an identifier). A C++ or CMake block
# without such a line is an error: every snippet of the page is built.
function(extract_page page out)
  file(READ ${page} text)
  # A CMake list cannot hold these characters as they are: out of the way
  # while the text is split into lines, back when a file is written.
  string(REPLACE "\\" "<OL-BSL>" text "${text}")
  string(REPLACE ";" "<OL-SEMI>" text "${text}")
  string(REPLACE "[" "<OL-LSQ>" text "${text}")
  string(REPLACE "]" "<OL-RSQ>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(state outside)
  set(target "")
  set(count 0)
  foreach(line IN LISTS lines)
    if(state STREQUAL "inside" OR state STREQUAL "skipped")
      if(line STREQUAL "```")
        if(state STREQUAL "inside")
          string(REPLACE "<OL-BSL>" "\\" body "${body}")
          string(REPLACE "<OL-SEMI>" ";" body "${body}")
          string(REPLACE "<OL-LSQ>" "[" body "${body}")
          string(REPLACE "<OL-RSQ>" "]" body "${body}")
          file(WRITE ${out}/${target} "${body}")
          math(EXPR count "${count} + 1")
        endif()
        set(state outside)
        set(target "")
      elseif(state STREQUAL "inside")
        string(APPEND body "${line}\n")
      endif()
    elseif(line MATCHES "^<!-- file: (.+) -->$")
      set(target "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^<!-- output: (.+) -->$")
      string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_1}" name)
      set(target "output/${name}")
    elseif(line MATCHES "^```(.*)$")
      set(language "${CMAKE_MATCH_1}")
      set(body "")
      if(target)
        set(state inside)
      elseif(language STREQUAL "cpp" OR language STREQUAL "cmake")
        message(FATAL_ERROR "${page}: a ${language} block without a file line: every snippet must be built")
      else()
        set(state skipped)
      endif()
    else()
      set(target "")
    endif()
  endforeach()
  if(NOT state STREQUAL "outside")
    message(FATAL_ERROR "${page}: a block is not closed")
  endif()
  message(STATUS "${page}: ${count} files")
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --config ${CONFIG})

# Only the public headers are installed, each component's in its own folder.
set(expected)
foreach(pair "SDK_HEADERS=ostrelsoft/App" "VIEW_HEADERS=ostrelsoft/Views" "PLATFORM_HEADERS=ostrelsoft/Platform"
    "TESTING_HEADERS=ostrelsoft-testing/Platform/testing" "TESTING_PLATFORM_HEADERS=ostrelsoft-testing/Platform"
    "BACKEND_HEADERS=ostrelsoft-backend/backend")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 var)
  list(GET pair 1 folder)
  foreach(h ${${var}})
    get_filename_component(name ${h} NAME)
    list(APPEND expected ${folder}/${name})
  endforeach()
endforeach()
file(GLOB_RECURSE installed RELATIVE ${prefix}/include ${prefix}/include/*)
list(SORT expected)
list(SORT installed)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed headers:\n  ${installed}\nexpected:\n  ${expected}")
endif()

# clang too finds nothing to warn about in the installed headers (the host's
# build below compiles each alone with the test command's compiler).
find_program(CLANGXX clang++)
if(CLANGXX)
  foreach(root ostrelsoft ostrelsoft-testing ostrelsoft-backend)
    file(GLOB_RECURSE headers RELATIVE ${prefix}/include/${root} ${prefix}/include/${root}/*.h)
    set(includes "")
    foreach(h ${headers})
      string(APPEND includes "#include \"${h}\"\n")
    endforeach()
    file(WRITE ${WORK_DIR}/clang/${root}.cpp "${includes}")
    run("clang on ${root}'s headers" ${CLANGXX} -std=c++20 -Wall -Wextra -Werror -fsyntax-only
      -I${prefix}/include/ostrelsoft -I${prefix}/include/ostrelsoft-testing -I${prefix}/include/ostrelsoft-backend
      ${WORK_DIR}/clang/${root}.cpp)
  endforeach()
endif()

# The page's files, and ol-backend's usage as the page shows it.
set(doc ${WORK_DIR}/doc)
extract_page(${DOCS_DIR}/getting-started.md ${doc})
run("ol-backend --help" ${prefix}/bin/ol-backend --help)
file(READ ${doc}/output/ol_backend___help shown)
if(NOT output STREQUAL shown)
  message(FATAL_ERROR "ol-backend --help says:\n${output}\nthe page shows:\n${shown}")
endif()

# The page's smallest host, and its CI tests, built and run.
build_project("quick start host" ${doc}/app ${doc}/app/build)
build_project("quick start tests" ${doc}/app-tests ${doc}/app-tests/build)
run("quick start tests" ${CMAKE_COMMAND} -E chdir ${doc}/app-tests/build ${CMAKE_CTEST_COMMAND} --output-on-failure)

# find_package(Ostrelsoft COMPONENTS testing backend), its targets, the page's
# other snippets, and the host's own tests.
build_project("host" ${HOST_DIR} ${WORK_DIR}/host -DHOST_SNIPPETS=${doc}/snippets
  -DQUICK_START_HOST=${doc}/app/build/shop)
run("host run" ${WORK_DIR}/host/package-host ${WORK_DIR}/sandbox-cmake)
if(NOT output MATCHES "^ostrelsoft [0-9]+\\.[0-9]+\\.[0-9]+")
  message(FATAL_ERROR "unexpected output of the host: ${output}")
endif()
run("host tests" ${CMAKE_COMMAND} -E chdir ${WORK_DIR}/host ${CMAKE_CTEST_COMMAND} --output-on-failure)

# pkg-config: the SDK alone, and the testing kit with the backend's library.
find_program(PKG_CONFIG pkg-config REQUIRED)
file(GLOB pcdir LIST_DIRECTORIES true ${prefix}/lib*/pkgconfig ${prefix}/lib/*/pkgconfig)
foreach(case "ostrelsoft=main.cpp=pc-host" "ostrelsoft-testing ostrelsoft-backend=kit.cpp=pc-kit")
  string(REPLACE "=" ";" case "${case}")
  list(GET case 0 modules)
  list(GET case 1 source)
  list(GET case 2 program)
  separate_arguments(modules UNIX_COMMAND "${modules}")
  run("pkg-config ${modules}" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pcdir} ${PKG_CONFIG} --cflags --libs ${modules})
  string(STRIP "${output}" flags)
  # The web engine is a module loaded at run time: a host is handed none of its flags.
  if(flags MATCHES "webkit|gtk|javascriptcore|cairo")
    message(FATAL_ERROR "pkg-config ${modules} hands the host the web engine's flags: ${flags}")
  endif()
  separate_arguments(flags UNIX_COMMAND "${flags}")
  run("pkg-config build of ${source}" ${CXX} -std=c++20 ${HOST_DIR}/${source} ${flags} -o ${WORK_DIR}/${program})
  run("pkg-config run of ${program}" ${WORK_DIR}/${program} ${WORK_DIR}/sandbox-${program})
  message(STATUS "${program}: ${output}")
endforeach()
