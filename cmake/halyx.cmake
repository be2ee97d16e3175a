# How a deliverable, a test and a benchmark are declared. Every library goes through
# halyx_add_library so that all of them share one set of flags, one export rule and one way of
# making the debug twin.

set(HALYX_CXX_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wformat=2 -Wundef)
if(HALYX_WARNINGS_AS_ERRORS)
  list(APPEND HALYX_CXX_WARNINGS -Werror)
endif()

# Flags every target of ours gets: C++20, our warnings, hidden symbols (the interface is exported
# name by name through HALYX_EXPORT), and the repository root on the include path.
function(halyx_target_defaults target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  set_target_properties(${target} PROPERTIES
    CXX_EXTENSIONS OFF
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE ${HALYX_CXX_WARNINGS}
    # Assertion reports name files relative to the repository ("libs/atomic/src/lock_pool.cpp").
    -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/platform/include>)
endfunction()

function(_halyx_shared_library name with_assertions sources links)
  add_library(${name} SHARED ${sources})
  halyx_target_defaults(${name})
  target_link_libraries(${name} PUBLIC ${links})
  # Release builds check nothing; the _d twin raises the run-time's assertion report.
  if(with_assertions)
    target_compile_definitions(${name} PRIVATE HALYX_ENABLE_ASSERTS=1)
  endif()
  # A missing symbol is a link error here, not a surprise when the library loads.
  target_link_options(${name} PRIVATE -Wl,--no-undefined
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/hide-std.map)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/hide-std.map)
endfunction()

# halyx_add_library(<name> SOURCES <files...> [LINKS <targets...>] [DEBUG_TWIN] [TEST_ONLY])
# Makes lib<name>.so and, with DEBUG_TWIN, lib<name>_d.so from the same sources with assertions on.
# Both are installed unless the library exists only for tests.
function(halyx_add_library name)
  cmake_parse_arguments(arg "DEBUG_TWIN;TEST_ONLY" "" "SOURCES;LINKS" ${ARGN})
  _halyx_shared_library(${name} OFF "${arg_SOURCES}" "${arg_LINKS}")
  set(made ${name})
  if(arg_DEBUG_TWIN)
    _halyx_shared_library(${name}_d ON "${arg_SOURCES}" "${arg_LINKS}")
    list(APPEND made ${name}_d)
  endif()
  if(NOT arg_TEST_ONLY)
    install(TARGETS ${made} LIBRARY DESTINATION lib)
  endif()
endfunction()

# halyx_add_test(<name> SOURCES <files...> [LINKS <targets...>])
# One googletest program, run by ctest as one test (under qemu-i386 in the i386 lane).
function(halyx_add_test name)
  cmake_parse_arguments(arg "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  halyx_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${arg_LINKS} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
endfunction()

# halyx_add_benchmark(<name> SOURCES <files...> [LINKS <targets...>] [OWN_MAIN])
# Benchmarks run in the x86-64 lane only, where Debian's Google Benchmark is installed. With
# OWN_MAIN the benchmark defines main() itself, to prepare the process before measuring.
function(halyx_add_benchmark name)
  if(NOT HALYX_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(arg "OWN_MAIN" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  halyx_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${arg_LINKS} benchmark::benchmark)
  if(NOT arg_OWN_MAIN)
    target_link_libraries(${name} PRIVATE benchmark::benchmark_main)
  endif()
endfunction()
