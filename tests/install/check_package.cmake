# Installs the build into a fresh prefix, then builds the consumer program twice outside the tree,
# once with find_package(halyx CONFIG) and once with pkg-config, and runs both.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DSOURCE_DIR=... -DCXX=... -DCXX_FLAGS=... -DGENERATOR=...
#         [-DTOOLCHAIN_FILE=...] [-DEMULATOR=...] -P check_package.cmake
cmake_minimum_required(VERSION 3.25)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${command}\n${out}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# find_package
set(toolchain "")
if(TOOLCHAIN_FILE)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
# The build's flags go along: a program that uses sanitized libraries is built with the sanitizers too.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/with-cmake -G ${GENERATOR} ${toolchain}
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/with-cmake)
run(${EMULATOR} ${WORK_DIR}/with-cmake/consumer)
message(STATUS "find_package: ${last_output}")

# pkg-config
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
run(pkg-config --cflags --libs halyx_chrono halyx_timer halyx_container halyx_atomic halyx_math_c99
  halyx_stacktrace_windbg halyx_random halyx_type_erasure)
string(STRIP "${last_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS}")
run(${CXX} ${cxx_flags} -std=c++20 ${SOURCE_DIR}/main.cpp ${flags} -Wl,-rpath,${prefix}/lib
  -o ${WORK_DIR}/consumer-pkg-config)
run(${EMULATOR} ${WORK_DIR}/consumer-pkg-config)
message(STATUS "pkg-config: ${last_output}")
