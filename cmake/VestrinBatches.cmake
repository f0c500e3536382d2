# Batched compilation: a target's source files compile a few to one compiler run. Most of a file's
# compile time goes to the headers it reads and the templates they instantiate (the data model's
# variants above all), the same for every file of an area: a batch pays for them once.
# tools/batches.py plans the batches from the files' text: no file of a batch uses a name that
# another declares for itself (unnamed namespace, `static`, constants, class definitions, aliases,
# using-declarations), each file makes at least the using-directives of those before it, and a file
# that defines macros or file-local operators compiles on its own. A batch is a generated file that
# includes its members by their path from the source root, so its text, and the compiler cache's
# key, are the same in every clone; a member's edit rebuilds its batch, and any source edit re-runs
# the plan.
#
#   vestrin_batch(<target> [SIZE <n>] [WRAP])   register a target (areas do it for theirs)
#   vestrin_make_batches()               once, after every target is defined
#
# WRAP lets the planner compile a file whose declarations are all its own (nothing in a named
# namespace, of another scope, or that another file may declare) inside a namespace of its own,
# after its headers are read at global scope: its local names then clash with no other file's,
# so it joins any batch. Test files are written that way; library files define what headers
# declare and are not wrapped.
# A file named in the target's VESTRIN_BATCH_ALONE property compiles on its own.
# Release builds, where benchmark figures come from, compile file by file: inlining across a batch's
# files would move the figures.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  option(VESTRIN_BATCH "Compile each target's source files in batches" OFF)
else()
  option(VESTRIN_BATCH "Compile each target's source files in batches" ON)
endif()

function(vestrin_batch target)
  cmake_parse_arguments(A "WRAP" "SIZE" "" ${ARGN})
  if(NOT A_SIZE)
    set(A_SIZE 8)
  endif()
  set_property(TARGET ${target} PROPERTY VESTRIN_BATCH_SIZE ${A_SIZE})
  set_property(TARGET ${target} PROPERTY VESTRIN_BATCH_WRAP ${A_WRAP})
  set_property(GLOBAL APPEND PROPERTY VESTRIN_BATCHED_TARGETS ${target})
endfunction()

function(vestrin_make_batches)
  if(NOT VESTRIN_BATCH)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY VESTRIN_BATCHED_TARGETS)
  set(manifest "")
  set(all_members)
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(alone ${target} VESTRIN_BATCH_ALONE)
    get_target_property(size ${target} VESTRIN_BATCH_SIZE)
    get_target_property(wrap ${target} VESTRIN_BATCH_WRAP)
    set(members)
    set(rest)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${dir}" NORMALIZE OUTPUT_VARIABLE path)
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE in_tree)
      cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE generated)
      cmake_path(GET path FILENAME name)
      if(path MATCHES "\\.cpp$" AND in_tree AND NOT generated AND NOT name IN_LIST alone)
        list(APPEND members "${path}")
      else()
        list(APPEND rest "${source}")
      endif()
    endforeach()
    list(LENGTH members count)
    if(count GREATER 1)
      string(JOIN ";" joined ${members})
      if(wrap)
        string(APPEND manifest "${target}\t${size}\t${joined}\twrap\n")
      else()
        string(APPEND manifest "${target}\t${size}\t${joined}\n")
      endif()
      set_property(TARGET ${target} PROPERTY VESTRIN_BATCH_REST ${rest})
      list(APPEND all_members ${members})
    endif()
  endforeach()
  set(out "${CMAKE_BINARY_DIR}/batches")
  file(CONFIGURE OUTPUT "${out}/manifest.txt" CONTENT "${manifest}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "CXX=${CMAKE_CXX_COMPILER}"
            "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/tools/batches.py" "${out}/manifest.txt" "${out}"
            "${PROJECT_SOURCE_DIR}"
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "tools/batches.py failed")
  endif()
  include("${out}/plan.cmake")
  foreach(target IN LISTS targets)
    if(DEFINED VESTRIN_BATCHED_${target})
      get_target_property(rest ${target} VESTRIN_BATCH_REST)
      if(NOT rest)
        set(rest)
      endif()
      set_property(TARGET ${target} PROPERTY SOURCES ${rest} ${VESTRIN_BATCHED_${target}})
      target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
    endif()
  endforeach()
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${all_members} "${PROJECT_SOURCE_DIR}/tools/batches.py")
endfunction()

# The planner's own tests, on small files with known answers.
if(VESTRIN_BUILD_TESTS)
  add_test(NAME batches_self_test COMMAND "${Python3_EXECUTABLE}" "${PROJECT_SOURCE_DIR}/tools/test_batches.py")
  set_tests_properties(batches_self_test PROPERTIES LABELS build)
endif()
