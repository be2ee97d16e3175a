# How a library, a test and a benchmark are declared. Every library is one halyx_component call,
# so all of them share one set of flags, one export rule, one way of making the debug twin and one
# way of being installed.

set(HALYX_CXX_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wcast-align -Wformat=2 -Wundef)
if(HALYX_WARNINGS_AS_ERRORS)
  list(APPEND HALYX_CXX_WARNINGS -Werror)
endif()

# Sanitizers for every library and program of the build, as -fsanitize= takes them
# ("address,undefined", "thread"); the sanitizer presets set it. The flags go into
# CMAKE_<LANG>_FLAGS, so that they reach every link line and the programs of the installed-package
# test too. The first report ends the program. Under clang the libraries, which link with
# --no-undefined, take the shared sanitizer run-time.
#
# HALYX_ASAN is ON under AddressSanitizer, and HALYX_ASAN_UNCHECKED_ACCESS then holds the compile
# options for a source that works inside memory it has poisoned for its users (the heap, and the
# tests that read its chunks as it does): its own accesses are not checked, while the sanitizer's
# feature macro, which switches the heap's poisoning on, stays defined.
set(HALYX_SANITIZE "" CACHE STRING "Sanitizers to build everything with, as a -fsanitize= list")
set(HALYX_ASAN_UNCHECKED_ACCESS "")
set(HALYX_ASAN OFF)
if(HALYX_SANITIZE)
  set(sanitize_flags "-fsanitize=${HALYX_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # The shared run-time lies in clang's own directory, which the loader does not search.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir OUTPUT_VARIABLE clang_runtime_dir
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(APPEND sanitize_flags " -shared-libsan")
    string(APPEND CMAKE_EXE_LINKER_FLAGS " -Wl,-rpath,${clang_runtime_dir}")
    string(APPEND CMAKE_SHARED_LINKER_FLAGS " -Wl,-rpath,${clang_runtime_dir}")
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis sees uninitialised reads in the sanitizers' instrumented code that are not
    # there (std::regex's automaton, for one); the plain lanes keep the warning.
    string(APPEND sanitize_flags " -Wno-maybe-uninitialized")
  endif()
  string(APPEND CMAKE_C_FLAGS " ${sanitize_flags}")
  string(APPEND CMAKE_CXX_FLAGS " ${sanitize_flags}")
  if(HALYX_SANITIZE MATCHES "(^|,)address(,|$)")
    set(HALYX_ASAN ON)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      set(HALYX_ASAN_UNCHECKED_ACCESS -fsanitize-ignorelist=${PROJECT_SOURCE_DIR}/cmake/asan-unchecked.txt)
    else()
      set(HALYX_ASAN_UNCHECKED_ACCESS --param=asan-instrument-reads=0 --param=asan-instrument-writes=0
        --param=asan-memintrin=0)
    endif()
  endif()
endif()

# The lane this build is for, from the word size: per-lane sources are picked by it.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(HALYX_LANE i386)
else()
  set(HALYX_LANE x86-64)
endif()

# Flags every target of ours gets: C++20, our warnings on C++ sources, hidden symbols (the
# interface is exported name by name through HALYX_EXPORT).
function(halyx_target_defaults target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  set_target_properties(${target} PROPERTIES
    CXX_EXTENSIONS OFF
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${HALYX_CXX_WARNINGS}>
    # Assertion reports name files relative to the repository ("libs/atomic/src/lock_pool.cpp").
    -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
endfunction()

# A dependency named by a component's short name ("platform", "system") is that component's
# target; in the debug twin, a module that has a debug flavour is linked in that flavour. Anything
# else (an imported target, a library name) is taken as it stands.
function(_halyx_resolve_deps out flavour)
  set(resolved "")
  foreach(dep IN LISTS ARGN)
    if(TARGET halyx_${dep})
      set(dep halyx_${dep})
    endif()
    if(flavour STREQUAL "debug" AND TARGET ${dep}_d)
      get_target_property(kind ${dep} HALYX_KIND)
      if(kind STREQUAL "module")
        set(dep ${dep}_d)
      endif()
    endif()
    list(APPEND resolved ${dep})
  endforeach()
  set(${out} ${resolved} PARENT_SCOPE)
endfunction()

# The public headers are included as <halyx/...> from the repository root in the build and from
# include/ once installed.
function(_halyx_public_includes target)
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()

# The version script of a shared library, from cmake/version-script.map.in: it hides the
# instances of standard-library templates and the LOCAL_SYMBOLS patterns (demangled names, as
# the exports list has them, with * for any rest), and gives the SYMBOL_VERSION node to the
# VERSIONED_SYMBOLS. A linker takes either one anonymous version node or named ones, so all of
# this is one script.
function(_halyx_version_script target out)
  cmake_parse_arguments(arg "" "SYMBOL_VERSION" "VERSIONED_SYMBOLS;LOCAL_SYMBOLS" ${ARGN})
  set(HALYX_VERSION_NODE "")
  set(HALYX_VERSION_GLOBALS "")
  if(arg_SYMBOL_VERSION)
    set(HALYX_VERSION_NODE "${arg_SYMBOL_VERSION} ")
    list(JOIN arg_VERSIONED_SYMBOLS "; " names)
    set(HALYX_VERSION_GLOBALS "  global: ${names};\n")
  endif()
  set(HALYX_VERSION_LOCALS "")
  foreach(pattern IN LISTS arg_LOCAL_SYMBOLS)
    string(APPEND HALYX_VERSION_LOCALS "      ${pattern};\n")
  endforeach()
  set(${out} ${CMAKE_CURRENT_BINARY_DIR}/${target}.map PARENT_SCOPE)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version-script.map.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.map @ONLY)
endfunction()

# One build of a component's sources: `target` is a shared library, a static module or the object
# library that a shared library and its white-box test are made from.
function(_halyx_build target kind flavour)
  cmake_parse_arguments(arg "" "SYMBOL_VERSION"
    "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS;DEFINITIONS;OPTIONS;INCLUDE_DIRS;VERSIONED_SYMBOLS;LOCAL_SYMBOLS" ${ARGN})
  if(kind STREQUAL "module")
    add_library(${target} STATIC ${arg_SOURCES})
  elseif(kind STREQUAL "objects")
    add_library(${target} OBJECT ${arg_SOURCES})
  else()
    add_library(${target} SHARED ${arg_SOURCES})
  endif()
  halyx_target_defaults(${target})
  set_target_properties(${target} PROPERTIES HALYX_KIND ${kind})
  foreach(dir IN LISTS arg_INCLUDE_DIRS)
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${dir}>)
  endforeach()
  target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
  _halyx_resolve_deps(public_deps ${flavour} ${arg_PUBLIC_DEPS})
  _halyx_resolve_deps(private_deps ${flavour} ${arg_PRIVATE_DEPS})
  if(flavour STREQUAL "debug")
    # Release builds check nothing; the _d flavour raises the run-time's assertion report.
    target_compile_definitions(${target} PRIVATE HALYX_ENABLE_ASSERTS=1)
  endif()
  if(kind STREQUAL "objects")
    # What the white-box test that links these objects needs as well: the private headers, every
    # dependency and the options the sources were compiled with.
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${public_deps} ${private_deps})
    target_compile_options(${target} PUBLIC ${arg_OPTIONS})
    _halyx_public_includes(${target})
    return()
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${public_deps} PRIVATE ${private_deps})
  target_compile_options(${target} PRIVATE ${arg_OPTIONS})
  _halyx_public_includes(${target})
  if(kind STREQUAL "shared")
    set_target_properties(${target} PROPERTIES
      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
      # Installed side by side, each library finds the others in its own directory.
      INSTALL_RPATH "$ORIGIN")
    # A missing symbol is a link error here, not a surprise when the library loads.
    _halyx_version_script(${target} version_script SYMBOL_VERSION ${arg_SYMBOL_VERSION}
      VERSIONED_SYMBOLS ${arg_VERSIONED_SYMBOLS} LOCAL_SYMBOLS ${arg_LOCAL_SYMBOLS})
    target_link_options(${target} PRIVATE -Wl,--no-undefined -Wl,--version-script=${version_script})
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${version_script})
  endif()
endfunction()

# halyx_component(NAME <name>
#   [MODULE]                   a static module compiled into each library that depends on it
#                              (and into programs that use it), rather than a shared library
#   [INTERNAL]                 for this project's own use (compiled into its libraries, or built
#                              for its tests); never installed
#   SOURCES <files...>         C++ and assembler (.S) sources
#   [I386_SOURCES <files...>] [X86_64_SOURCES <files...>]   sources of one lane only
#   [PUBLIC_DEPS <deps...>]    components (short names) or targets that the public headers use
#   [PRIVATE_DEPS <deps...>]   what only the sources use
#   [DEFINITIONS <defs...>] [OPTIONS <compile options...>]
#   [DEBUG_TWIN]               also halyx_<name>_d, the same sources with assertions on
#   [HEADERS <dirs...>]        public header directories (under halyx/) that this component installs
#   [INCLUDE_DIRS <dirs...>]   further header directories for the build only, never installed
#   [EXPORTS <names...>]       the dynamic symbol table, demangled and without parameter lists
#   [SYMBOL_VERSION <node> VERSIONED_SYMBOLS <names...>]   a symbol version for these exported
#                              names (C names: make_fcontext); the other exports stay unversioned
#   [LOCAL_SYMBOLS <patterns...>]   demangled names (* for any rest) that the library defines but
#                              keeps out of its dynamic symbol table, whatever their visibility
#   [TESTS <files...>]         <name>_test: a white-box test on the release objects, which sees
#                              the private headers under src/
#   [TEST_DEPS <deps...>])     what that test links besides
#
# Makes halyx_<name> (lib halyx_<name>.so, or .a for a module) with the alias halyx::<name>; public
# headers are the repository's halyx/ directory, private ones src/ beside the CMakeLists.txt.
function(halyx_component)
  cmake_parse_arguments(arg "MODULE;INTERNAL;DEBUG_TWIN" "NAME;SYMBOL_VERSION"
    "SOURCES;I386_SOURCES;X86_64_SOURCES;PUBLIC_DEPS;PRIVATE_DEPS;DEFINITIONS;OPTIONS;HEADERS;INCLUDE_DIRS;EXPORTS;TESTS;TEST_DEPS;VERSIONED_SYMBOLS;LOCAL_SYMBOLS"
    ${ARGN})
  set(name halyx_${arg_NAME})
  if(NOT arg_MODULE AND NOT arg_INTERNAL AND NOT DEFINED arg_EXPORTS)
    message(FATAL_ERROR "${name}: a shipped library declares its EXPORTS, which the exports test checks")
  endif()
  set(sources ${arg_SOURCES})
  if(HALYX_LANE STREQUAL "i386")
    list(APPEND sources ${arg_I386_SOURCES})
  else()
    list(APPEND sources ${arg_X86_64_SOURCES})
  endif()
  set(symbol_args SYMBOL_VERSION ${arg_SYMBOL_VERSION} VERSIONED_SYMBOLS ${arg_VERSIONED_SYMBOLS}
    LOCAL_SYMBOLS ${arg_LOCAL_SYMBOLS})
  set(build_args SOURCES ${sources} PUBLIC_DEPS ${arg_PUBLIC_DEPS} PRIVATE_DEPS ${arg_PRIVATE_DEPS}
    DEFINITIONS ${arg_DEFINITIONS} OPTIONS ${arg_OPTIONS} INCLUDE_DIRS ${arg_INCLUDE_DIRS} ${symbol_args})

  if(arg_MODULE)
    set(kind module)
    _halyx_build(${name} module release ${build_args})
    set(test_links ${name} ${name}_private_headers)
  else()
    # Compiled once: the release library and the white-box test are both made from these objects.
    set(kind shared)
    _halyx_build(${name}_objects objects release ${build_args})
    _halyx_build(${name} shared release SOURCES $<TARGET_OBJECTS:${name}_objects>
      PUBLIC_DEPS ${arg_PUBLIC_DEPS} PRIVATE_DEPS ${arg_PRIVATE_DEPS} INCLUDE_DIRS ${arg_INCLUDE_DIRS} ${symbol_args})
    set(test_links ${name}_objects)
  endif()
  set(made ${name})
  if(arg_DEBUG_TWIN)
    _halyx_build(${name}_d ${kind} debug ${build_args})
    list(APPEND made ${name}_d)
  endif()
  add_library(halyx::${arg_NAME} ALIAS ${name})

  # Private headers for tests and benchmarks that look inside the shipped library.
  add_library(${name}_private_headers INTERFACE)
  target_include_directories(${name}_private_headers INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/src)

  if(DEFINED arg_EXPORTS)
    foreach(target IN LISTS made)
      set_target_properties(${target} PROPERTIES HALYX_EXPORTS "${arg_EXPORTS}")
      set_property(GLOBAL APPEND PROPERTY HALYX_EXPORTING_LIBRARIES ${target})
    endforeach()
  endif()

  if(NOT arg_INTERNAL)
    set_target_properties(${name} PROPERTIES EXPORT_NAME ${arg_NAME})
    if(arg_DEBUG_TWIN)
      set_target_properties(${name}_d PROPERTIES EXPORT_NAME ${arg_NAME}_d)
    endif()
    install(TARGETS ${made} EXPORT halyxTargets
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
    foreach(dir IN LISTS arg_HEADERS)
      install(DIRECTORY ${PROJECT_SOURCE_DIR}/${dir} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/halyx)
    endforeach()
    foreach(target IN LISTS made)
      _halyx_pkg_config(${target} "${arg_PUBLIC_DEPS}" "${arg_PRIVATE_DEPS}" ${kind})
    endforeach()
  endif()

  if(arg_TESTS AND HALYX_BUILD_TESTS)
    halyx_test(${arg_NAME}_test SOURCES ${arg_TESTS} LINKS ${test_links} ${arg_TEST_DEPS})
  endif()
endfunction()

# A pkg-config file for an installed library: its public dependencies are required with it, and a
# module's private ones too, since a static archive leaves their symbols to the final link.
function(_halyx_pkg_config target public_deps private_deps kind)
  set(requires "")
  set(deps ${public_deps})
  if(kind STREQUAL "module")
    list(APPEND deps ${private_deps})
  endif()
  foreach(dep IN LISTS deps)
    if(TARGET halyx_${dep})
      list(APPEND requires halyx_${dep})
    endif()
  endforeach()
  list(JOIN requires " " HALYX_PC_REQUIRES)
  set(HALYX_PC_NAME ${target})
  # The file finds its prefix from where it lies, so an installation can be moved.
  file(RELATIVE_PATH HALYX_PC_PREFIX /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
  string(REGEX REPLACE "/$" "" HALYX_PC_PREFIX ${HALYX_PC_PREFIX})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/halyx.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${target}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${target}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# halyx_test(<name> SOURCES <files...> [LINKS <targets...>])
# One googletest program, run by ctest as one test (under qemu-i386 in the i386 lane).
function(halyx_test name)
  cmake_parse_arguments(arg "" "" "SOURCES;LINKS" ${ARGN})
  _halyx_resolve_deps(links release ${arg_LINKS})
  add_executable(${name} ${arg_SOURCES})
  halyx_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${links} GTest::gtest GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
endfunction()

# halyx_benchmark(<name> SOURCES <files...> [LINKS <targets...>] [OWN_MAIN])
# Benchmarks run in the x86-64 lane only, where Debian's Google Benchmark is installed. With
# OWN_MAIN the benchmark defines main() itself, to prepare the process before measuring.
function(halyx_benchmark name)
  cmake_parse_arguments(arg "OWN_MAIN" "" "SOURCES;LINKS" ${ARGN})
  _halyx_resolve_deps(links release ${arg_LINKS})
  add_executable(${name} ${arg_SOURCES})
  halyx_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${links} benchmark::benchmark)
  if(NOT arg_OWN_MAIN)
    target_link_libraries(${name} PRIVATE benchmark::benchmark_main)
  endif()
endfunction()
