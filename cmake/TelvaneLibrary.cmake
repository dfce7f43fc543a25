# Each library is an OBJECT library: every object file is linked into every
# program that uses it, so registrations made by static objects before main
# are never dropped by the linker.
function(telvane_object_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  add_library(${name} OBJECT ${sources})
  telvane_library_folder(${name} ${dir})
endfunction()

# The include path of library `name` holds its own folder of src/ (`dir`,
# e.g. Platform or PlatformBackends/ArborMedia) and nothing else: a folder of
# the build tree with one link to it, so that includes keep their spelling
# from src/ ("Platform/Registry/ZRegistryKey.h"). The folder is public, so a
# library or program sees exactly the folders of what it links: an include
# of a library it does not link, above it or beside it, fails to compile.
function(telvane_library_folder name dir)
  set(view "${CMAKE_BINARY_DIR}/include/${name}")
  get_filename_component(parent "${view}/${dir}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(REMOVE "${view}/${dir}")
  file(CREATE_LINK "${PROJECT_SOURCE_DIR}/src/${dir}" "${view}/${dir}" SYMBOLIC)
  target_include_directories(${name} PUBLIC "${view}")
endfunction()

# One GoogleTest program per library, from every *Test.cpp under dir (less
# those matching TELVANE_TEST_EXCLUDE, a regular expression, when it is set).
function(telvane_test_program name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(TELVANE_TEST_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${TELVANE_TEST_EXCLUDE}")
  endif()
  add_executable(${name} ${sources} "${PROJECT_SOURCE_DIR}/tests/Support/TestMain.cpp")
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
  telvane_discover_tests(${name})
endfunction()

# The CTest entries of a test program: one per test, or one per test suite
# with TELVANE_TEST_SUITES (see TelvaneTestSuites.cmake).
function(telvane_discover_tests name)
  set(environment "TELVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR};TZ=UTC;LANG=C.UTF-8")
  if(TELVANE_TEST_SUITES)
    telvane_test_suites(${name} WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" ENVIRONMENT ${environment})
  else()
    # Listing the tests of a large sanitized program takes longer than the
    # default 5 s on a loaded machine, and a listing that times out ends the
    # whole CTest run.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      PROPERTIES ENVIRONMENT "${environment}")
  endif()
endfunction()
