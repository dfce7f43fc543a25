# CTest entries of one GoogleTest program, one per test suite rather than one
# per test: each entry runs the suite's tests in one process
# ("--gtest_filter=Suite.*"). Starting a sanitized test program costs one to
# several seconds of a core (the sanitizers' shadow of static data, their
# leak scan at exit, loading a large program), more than most unit tests
# take: with thousands of tests, starting them one by one takes most of a
# CI run. The suites are listed when CTest runs, as gtest_discover_tests
# does, and kept until the program changes.
#
# Included twice: by CMake for telvane_test_suites(), and by CTest, through
# the file that function writes, for telvane_test_suites_list().

# Writes the CTest include file that lists the suites of `target` when CTest
# runs; the suites' names go to the CTest variable <target>_TESTS.
function(telvane_test_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "WORKING_DIRECTORY" "ENVIRONMENT")
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  set(script "${PROJECT_SOURCE_DIR}/cmake/TelvaneTestSuites.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(EXISTS [==[$<TARGET_FILE:${target}>]==])
  if(NOT EXISTS [==[${list_file}]==] OR
     NOT [==[${list_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${target}>]==] OR
     NOT [==[${list_file}]==] IS_NEWER_THAN [==[${script}]==])
    include([==[${script}]==])
    telvane_test_suites_list(
      [==[$<TARGET_FILE:${target}>]==] [==[${arg_WORKING_DIRECTORY}]==]
      [==[${arg_ENVIRONMENT}]==] [==[${target}_TESTS]==] [==[${list_file}]==])
  endif()
  include([==[${list_file}]==])
else()
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# Runs the program with --gtest_list_tests and writes one add_test per suite
# that has a test to run. Each suite gets 300 s and 120 s more per further
# test: a hung test is still caught while a long suite of end-to-end tests
# runs whole, and the slowest suites, of windows on a private desktop, keep
# more than three times what they take on a loaded two-core machine.
function(telvane_test_suites_list program directory environment list_variable list_file)
  execute_process(COMMAND "${program}" --gtest_list_tests
    WORKING_DIRECTORY "${directory}"
    TIMEOUT 120
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Cannot list the tests of ${program} (${result}):\n${listing}\n${errors}")
  endif()
  # Lines: "Suite." (with an optional "  # TypeParam = ..."), then
  # "  Test" (with an optional "  # GetParam() = ...") for each test.
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites)
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      if(NOT suite MATCHES "^DISABLED_" AND NOT suite MATCHES "/DISABLED_")
        list(APPEND suites "${suite}")
        set(count_${suite} 0)
      else()
        set(suite "")
      endif()
    elseif(line MATCHES "^  ([^ #]+)" AND NOT suite STREQUAL "")
      if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
        math(EXPR count_${suite} "${count_${suite}} + 1")
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  set(text "")
  set(names)
  foreach(suite IN LISTS suites)
    if(count_${suite} EQUAL 0)
      continue()
    endif()
    math(EXPR timeout "300 + 120 * (${count_${suite}} - 1)")
    string(APPEND text
      "add_test([==[${suite}]==] [==[${program}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${directory}]==]"
      " TIMEOUT ${timeout} ENVIRONMENT [==[${environment}]==])\n")
    list(APPEND names "${suite}")
  endforeach()
  string(APPEND text "set([==[${list_variable}]==] [==[${names}]==])\n")
  file(WRITE "${list_file}" "${text}")
endfunction()
