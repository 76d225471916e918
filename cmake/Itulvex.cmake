# Project-wide helpers: warnings, module discovery, tests, benchmarks and fuzz targets.

set(ITULVEX_WARNINGS -Wall -Wextra -Wpedantic)
if(ITULVEX_WERROR)
  list(APPEND ITULVEX_WARNINGS -Werror)
endif()

# Options for test programs' own sources only: the sanitizer build compiles
# them unoptimised (half the compile time of the larger test files), while the
# code under test keeps the build's optimisation.
set(ITULVEX_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options for test programs' own sources")

# Test, benchmark and fuzz programs link with lld where it is installed: with
# the sanitizers' debug information the ~200 test links took much of a CI
# build under the default linker. The application keeps the system linker.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld ITULVEX_HAVE_LLD)
function(_itulvex_test_linker target)
  if(ITULVEX_HAVE_LLD)
    target_link_options(${target} PRIVATE -fuse-ld=lld)
  endif()
endfunction()

# Adds every immediate sub-folder of the current source folder that has a
# CMakeLists.txt, in name order.
function(itulvex_add_subdirs)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt
       AND NOT child MATCHES "^(build|\\.)")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# itulvex_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [FILES_ONLY])
# A static library whose include root is the project root, so headers are
# included as "engine/services/impl/NgnEngine.h". It owns the headers of its
# folder and the folders below, down to the next library's folder; only those
# named by itulvex_public_headers may be included by other targets. A library
# carved out of another's folder says FILES_ONLY: it owns its sources, the
# headers named like them and its public headers, and the folder stays the
# other library's.
function(itulvex_library name)
  cmake_parse_arguments(L "FILES_ONLY" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  set_target_properties(${name} PROPERTIES ITULVEX_OWNS_FILES TRUE)
  if(NOT L_FILES_ONLY)
    set_target_properties(${name} PROPERTIES ITULVEX_HEADER_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${ITULVEX_WARNINGS})
  target_link_libraries(${name} PUBLIC ${L_PUBLIC_LIBS} Threads::Threads PRIVATE ${L_PRIVATE_LIBS})
endfunction()

# itulvex_screen_library(target): target is one of the screen libraries
# (iPad/UI/<screen>). A screen library links no other screen library nor the
# shell, and none of its files includes theirs: it asks the navigation
# (iPad/UI/navigation) instead. tests/layers checks both.
function(itulvex_screen_library target)
  set_target_properties(${target} PROPERTIES ITULVEX_SCREEN TRUE)
  set_property(GLOBAL APPEND PROPERTY ITULVEX_SCREEN_LIBRARIES ${target})
endfunction()

# With ITULVEX_UNITY (the asan preset CI builds from a cold cache) a library
# marked by itulvex_unity compiles its sources eight to a file: the shared
# headers are read once per batch instead of once per source. Developers'
# builds keep one object per source, which ccache and a one-file change like.
option(ITULVEX_UNITY "Compile the larger libraries in batches of sources" OFF)

# itulvex_unity(target [SEPARATE source...]): target in unity batches.
# SEPARATE names sources (relative to the current folder) that stay on their
# own: each defines a file-local helper, constant or variable (anonymous
# namespace, static) that another source of the target defines too or takes
# from a header, so that in one batch they would clash or, as overloads, one
# file could call the other's.
function(itulvex_unity target)
  cmake_parse_arguments(U "" "" "SEPARATE" ${ARGN})
  if(NOT ITULVEX_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # GCC takes a class a batched source defines for one in a header and warns when
  # it holds a member of a file-local type; the one-per-source build still checks.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  set(separate)
  foreach(source IN LISTS U_SEPARATE)
    get_filename_component(source ${source} ABSOLUTE)
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "itulvex_unity(${target}): ${source} does not exist")
    endif()
    list(APPEND separate ${source})
  endforeach()
  if(separate)
    set_source_files_properties(${separate} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# itulvex_public_headers(target header...)
# The headers of target (relative to the current folder) that other targets
# may include; its other headers are internal. A target that is no
# itulvex_library (the application) owns its sources and the headers named
# like them from here on, as a FILES_ONLY library does.
# The unit test include_rules_hold checks every include against these sets.
function(itulvex_public_headers target)
  foreach(header IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "Public header ${header} of ${target} does not exist")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES ITULVEX_OWNS_FILES TRUE)
  list(TRANSFORM ARGN PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
  set_property(TARGET ${target} APPEND PROPERTY ITULVEX_PUBLIC_HEADERS ${ARGN})
endfunction()

# Most peer and journey tests spend their time waiting on peers, timers and
# the X server, not on a core: run one per core and a two-core machine idles
# through most of the tests' hour. So each test names the CTest resource it
# takes: "busy" (it keeps a core busy) or "waits" (it mostly waits).
# tools/test hands ctest a resource file with one busy slot per core and more
# waiting slots, so the waiting tests run beside the busy ones without crowding
# them. Without that file the groups are ignored.
# itulvex_test_resource(busy|waits test...) sets it on tests made by add_test.
function(itulvex_test_resource resource)
  set_tests_properties(${ARGN} PROPERTIES RESOURCE_GROUPS "${resource}:1")
endfunction()

# With ITULVEX_WHOLE_UNIT_TESTS (the asan preset CI runs) a unit-test program
# is one CTest test instead of one per case. Under the sanitizers each process
# pays about a second of its own (the runtime's start, the leak check
# symbolizing the stacks of the font libraries' suppressed leaks), which for
# the ~1,700 unit cases was most of CI's test time on two cores. Every case
# still runs, and the leak check still runs once per program; a failing
# program's output names its failing cases. Developers' builds keep one test
# per case, which a one-case rerun likes.
option(ITULVEX_WHOLE_UNIT_TESTS "Run each unit-test program as one CTest test" OFF)

# itulvex_test(name LABEL unit|peer|journey SOURCES ... [LIBS ...] [TIMEOUT s] [WHOLE]
#              [BUSY|WAITS] [UNIT_OF target...])
# A GoogleTest executable. Each test case becomes its own CTest test unless
# WHOLE is given (then the executable is one CTest test, for suites that share
# an expensive server across cases). UNIT_OF names the targets it is the unit
# test of: it may include their internal headers too. Unit tests count as busy,
# peer and journey tests as waiting; BUSY or WAITS says otherwise for a program
# measured to.
function(itulvex_test name)
  cmake_parse_arguments(T "WHOLE;BUSY;WAITS" "LABEL;TIMEOUT" "SOURCES;LIBS;UNIT_OF" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(T_BUSY OR (T_LABEL STREQUAL "unit" AND NOT T_WAITS))
    set(T_RESOURCE busy:1)
  else()
    set(T_RESOURCE waits:1)
  endif()
  if(NOT T_TIMEOUT)
    if(T_LABEL STREQUAL "peer")
      set(T_TIMEOUT 300)
    else()
      set(T_TIMEOUT 120)
    endif()
  endif()
  add_executable(${name} ${T_SOURCES})
  _itulvex_test_linker(${name})
  set_target_properties(${name} PROPERTIES ITULVEX_UNIT_OF "${T_UNIT_OF}")
  target_compile_options(${name} PRIVATE ${ITULVEX_WARNINGS} ${ITULVEX_TEST_COMPILE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    ITULVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ITULVEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(ITULVEX_WHOLE_UNIT_TESTS AND T_LABEL STREQUAL "unit" AND NOT T_WHOLE)
    set(T_WHOLE ON)
    # The cases' time added up, with room for a slow two-core machine.
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 5")
  endif()
  if(T_WHOLE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} RESOURCE_GROUPS ${T_RESOURCE})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} RESOURCE_GROUPS ${T_RESOURCE})
  endif()
endfunction()

# itulvex_bench(name SOURCES ... [LIBS ...] [UNIT_OF target...]): a Google
# Benchmark executable, labelled "bench" so the default test run leaves it out.
function(itulvex_bench name)
  if(NOT ITULVEX_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS;UNIT_OF" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  _itulvex_test_linker(${name})
  set_target_properties(${name} PROPERTIES ITULVEX_UNIT_OF "${B_UNIT_OF}")
  target_compile_options(${name} PRIVATE ${ITULVEX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE ITULVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=0.05)
  set_tests_properties(${name} PROPERTIES LABELS bench TIMEOUT 900)
endfunction()

# itulvex_fuzz(name SOURCES ... [LIBS ...] CORPUS dir [MUTATE_SECONDS n] [UNIT_OF target...])
# With ITULVEX_FUZZ (clang) this is a libFuzzer binary. Otherwise the same
# entry point is linked with a replay driver and the committed corpus runs as
# a unit test, so every build exercises the parser on its corpus; with
# MUTATE_SECONDS the test then runs inputs changed from the corpus's for that
# long (see tests/support/FuzzReplayMain.cpp).
function(itulvex_fuzz name)
  cmake_parse_arguments(F "" "CORPUS;MUTATE_SECONDS" "SOURCES;LIBS;UNIT_OF" ${ARGN})
  if(ITULVEX_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
  else()
    # The replay driver is compiled once (tests/support) and linked into each.
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE ${ITULVEX_WARNINGS})
    target_link_libraries(${name} PRIVATE ${F_LIBS} fuzz_replay_main)
    if(F_MUTATE_SECONDS)
      add_test(NAME ${name}_corpus COMMAND ${name} ${F_CORPUS} --mutate-seconds=${F_MUTATE_SECONDS})
    else()
      add_test(NAME ${name}_corpus COMMAND ${name} ${F_CORPUS})
    endif()
    set_tests_properties(${name}_corpus PROPERTIES LABELS unit TIMEOUT 300 RESOURCE_GROUPS busy:1)
  endif()
  _itulvex_test_linker(${name})
  set_target_properties(${name} PROPERTIES ITULVEX_UNIT_OF "${F_UNIT_OF}")
endfunction()
