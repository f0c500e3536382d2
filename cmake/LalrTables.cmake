# Generates LALR(1) tables from a grammar description at build time (tools/lalr/lalr_gen.py)
# and compiles them into a target. The generated header is found as <HEADER> through the
# target's public include path.
#
#   lalr_tables(<target> GRAMMAR <file> NAME <prefix> NAMESPACE <c++ namespace> HEADER <path>)
function(lalr_tables target)
  cmake_parse_arguments(A "" "GRAMMAR;NAME;NAMESPACE;HEADER" "" ${ARGN})
  set(gen_dir "${CMAKE_CURRENT_BINARY_DIR}/generated")
  set(header "${gen_dir}/${A_HEADER}")
  get_filename_component(header_dir "${header}" DIRECTORY)
  set(source "${gen_dir}/${A_NAME}_tables.cpp")
  set(grammar "${CMAKE_CURRENT_SOURCE_DIR}/${A_GRAMMAR}")
  set(tool "${PROJECT_SOURCE_DIR}/tools/lalr/lalr_gen.py")
  add_custom_command(
    OUTPUT "${header}" "${source}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${header_dir}"
    COMMAND "${Python3_EXECUTABLE}" "${tool}" "${grammar}"
            --header "${header}" --source "${source}" --header-include "${A_HEADER}"
            --namespace "${A_NAMESPACE}" --name "${A_NAME}"
            --report "${gen_dir}/${A_NAME}_states.txt"
    DEPENDS "${tool}" "${grammar}"
    COMMENT "Generating LALR(1) tables from ${A_GRAMMAR}"
    VERBATIM)
  target_sources(${target} PRIVATE "${source}" "${header}")
  target_include_directories(${target} PUBLIC "$<BUILD_INTERFACE:${gen_dir}>")
endfunction()

# The generator's own tests, on small grammars with known answers.
if(VESTRIN_BUILD_TESTS)
  add_test(NAME lalr_gen_self_test
           COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/tools/lalr/test_lalr_gen.py")
  set_tests_properties(lalr_gen_self_test PROPERTIES LABELS orvane-grammar)
endif()
