# Project-wide helpers: warnings, module discovery, tests, benchmarks and fuzz targets.

set(ITULVEX_WARNINGS -Wall -Wextra -Wpedantic)
if(ITULVEX_WERROR)
  list(APPEND ITULVEX_WARNINGS -Werror)
endif()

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

# itulvex_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library whose include root is the project root, so headers are
# included as "engine/services/impl/NgnEngine.h".
function(itulvex_library name)
  cmake_parse_arguments(L "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${ITULVEX_WARNINGS})
  target_link_libraries(${name} PUBLIC ${L_PUBLIC_LIBS} Threads::Threads PRIVATE ${L_PRIVATE_LIBS})
endfunction()

# itulvex_test(name LABEL unit|peer SOURCES ... [LIBS ...] [TIMEOUT s] [WHOLE])
# A GoogleTest executable. Each test case becomes its own CTest test unless
# WHOLE is given (then the executable is one CTest test, for suites that share
# an expensive server across cases).
function(itulvex_test name)
  cmake_parse_arguments(T "WHOLE" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    if(T_LABEL STREQUAL "peer")
      set(T_TIMEOUT 300)
    else()
      set(T_TIMEOUT 120)
    endif()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${ITULVEX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    ITULVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ITULVEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(T_WHOLE)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()

# itulvex_bench(name SOURCES ... [LIBS ...]): a Google Benchmark executable,
# labelled "bench" so the default test run leaves it out.
function(itulvex_bench name)
  if(NOT ITULVEX_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_compile_options(${name} PRIVATE ${ITULVEX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE ITULVEX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name} --benchmark_min_time=0.05)
  set_tests_properties(${name} PROPERTIES LABELS bench TIMEOUT 900)
endfunction()

# itulvex_fuzz(name SOURCES ... [LIBS ...] CORPUS dir)
# With ITULVEX_FUZZ (clang) this is a libFuzzer binary. Otherwise the same
# entry point is linked with a replay driver and the committed corpus runs as
# a unit test, so every build exercises the parser on its corpus.
function(itulvex_fuzz name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(ITULVEX_FUZZ)
    add_executable(${name} ${F_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${F_LIBS})
  else()
    add_executable(${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/FuzzReplayMain.cpp)
    target_compile_options(${name} PRIVATE ${ITULVEX_WARNINGS})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    add_test(NAME ${name}_corpus COMMAND ${name} ${F_CORPUS})
    set_tests_properties(${name}_corpus PROPERTIES LABELS unit TIMEOUT 300)
  endif()
endfunction()
