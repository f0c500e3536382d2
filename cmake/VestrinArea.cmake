# One static library per subsystem area: sources are src/<dir>/*.cpp (not its subfolders, which
# may be areas of their own), public headers live
# under include/, tests are tests/<dir>/*.cpp (one GoogleTest binary per area, labelled with
# the area's name), benchmarks are benches/<dir>/*.cpp.
#
#   vestrin_area(<target> DIR <dir> LABEL <ctest label> [DEPS <targets...>])
function(vestrin_area target)
  cmake_parse_arguments(A "" "DIR;LABEL" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/${A_DIR}/*.cpp")
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                       PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${target} PUBLIC ${A_DEPS})
  vestrin_batch(${target})

  if(VESTRIN_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/${A_DIR}/*.cpp")
    if(tests)
      add_executable(${target}_tests ${tests})
      target_include_directories(${target}_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
                                                         "${CMAKE_CURRENT_SOURCE_DIR}/tests")
      target_link_libraries(${target}_tests PRIVATE ${target} GTest::gtest GTest::gmock GTest::gtest_main)
      # Eight files a batch: two batches of four cost about 1.5 times one of eight, the shared
      # headers being most of the cost. Test files keep that cost low by building a parameterised
      # test's cases in a function handed over with `::testing::ValuesIn(...)` (`Values(a, b, ...)`
      # compiles a tuple type per table, and its expression again where the suite's names are
      # made) and by checking text with hand-written scans rather than regular expressions, which
      # cost each file that uses one seconds of compiling.
      vestrin_batch(${target}_tests SIZE 8 WRAP)
      if(VESTRIN_TEST_PCH)
        target_precompile_headers(${target}_tests REUSE_FROM vestrin_test_pch)
        target_compile_options(${target}_tests PRIVATE -pthread)
      endif()
      if(VESTRIN_SANITIZE)
        target_compile_options(${target}_tests PRIVATE ${VESTRIN_SANITIZE_TEST_OPT} ${VESTRIN_SANITIZE_TEST_CHECKS})
        target_link_options(${target}_tests PRIVATE -no-pie)
      endif()
      vestrin_register_tests(${target}_tests ${A_LABEL})
    endif()
  endif()

  if(VESTRIN_BUILD_BENCHMARKS)
    file(GLOB benches CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/benches/${A_DIR}/*.cpp")
    if(benches)
      add_executable(${target}_bench ${benches})
      target_include_directories(${target}_bench PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
      target_link_libraries(${target}_bench PRIVATE ${target} benchmark::benchmark benchmark::benchmark_main)
    endif()
  endif()
endfunction()

# A test binary runs as one CTest test (VESTRIN_TEST_PER_CASE=OFF, the default): under the sanitizers
# every process start costs a fixed amount, and listing the cases at build time would run each
# binary once more. The log of a failing binary names each failing case with its message
# (--gtest_brief prints failures only). VESTRIN_TEST_PER_CASE=ON registers every case on its own,
# for picking single cases out with `ctest -R`.
option(VESTRIN_TEST_PER_CASE "Register every GoogleTest case as its own CTest test" OFF)
if(VESTRIN_BUILD_TESTS)
  include(GoogleTest)
endif()

# Every test binary reads GoogleTest and most of the standard library; parsing them once, into one
# precompiled header that all test binaries share, saves about a second a test file. The header
# is built by a target of its own with the test files' flags (position-independent executable
# code, the test optimisation level), as reusing it requires. Every test file is compiled with
# -pthread, which the regular expression library brings to some of them: a header precompiled
# without it is refused where it is given. Project headers stay out of it: a larger header costs
# every file more to load than it saves the files that read it.
option(VESTRIN_TEST_PCH "Precompile the headers every test file reads" ON)
if(VESTRIN_BUILD_TESTS AND VESTRIN_TEST_PCH)
  file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/vestrin_test_pch.cpp" CONTENT "")
  add_library(vestrin_test_pch OBJECT "${CMAKE_BINARY_DIR}/vestrin_test_pch.cpp")
  set_target_properties(vestrin_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(vestrin_test_pch PRIVATE -fPIE -pthread)
  if(VESTRIN_SANITIZE)
    target_compile_options(vestrin_test_pch PRIVATE ${VESTRIN_SANITIZE_TEST_OPT} ${VESTRIN_SANITIZE_TEST_CHECKS})
  endif()
  target_link_libraries(vestrin_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(vestrin_test_pch PRIVATE
    <gtest/gtest.h> <algorithm> <cstdint> <expected> <functional> <map> <memory> <optional> <set>
    <span> <string> <string_view> <unordered_map> <unordered_set> <utility> <variant> <vector>)
endif()

# The binaries that run longest under the sanitizers, with their seconds in a cold CI run. CTest
# starts the costliest tests first; a fresh clone has no record of earlier runs, and without these
# the longest binary may start last and run alone while the other cores idle. A later run's record
# of times replaces them.
set(VESTRIN_TEST_COSTS vl_engine_tests=71 opc_authorizer_tests=40 vl_peg_tests=39 opc_cst_to_ast_tests=26
    opc_ast_tests=21 opc_schema_tests=17 vl_lower_tests=17 vl_event_schema_tests=15 vl_interpreter_tests=15
    opc_parser_tests=14 opc_transitive_closure_tests=14 opc_evaluator_tests=13 opc_cst_tests=12
    vl_policy_set_tests=12 vpy_request_tests=9 vl_temporal_tests=9 opc_kernel_tests=7 opc_entities_tests=6
    opc_est_tests=6 vl_builders_tests=6)

# Under the sanitizers much of a test's time is the allocator unwinding each allocation's stack:
# five frames instead of thirty save a seventh of the run and lose nothing a test checks (a report
# still names the allocation's nearest frames). Options the caller sets come after, so they win.
if(VESTRIN_SANITIZE)
  set(VESTRIN_TEST_ENV ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_prepend:malloc_context_size=5:")
else()
  set(VESTRIN_TEST_ENV "")
endif()

function(vestrin_register_tests binary label)
  if(VESTRIN_TEST_PER_CASE)
    gtest_discover_tests(${binary} NO_PRETTY_VALUES PROPERTIES LABELS ${label} ${VESTRIN_TEST_ENV} DISCOVERY_TIMEOUT 60)
  else()
    add_test(NAME ${binary} COMMAND ${binary} --gtest_brief=1 --gtest_color=no)
    set_tests_properties(${binary} PROPERTIES LABELS ${label} ${VESTRIN_TEST_ENV})
    foreach(entry IN LISTS VESTRIN_TEST_COSTS)
      if(entry MATCHES "^${binary}=([0-9]+)$")
        set_tests_properties(${binary} PROPERTIES COST ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endif()
endfunction()
