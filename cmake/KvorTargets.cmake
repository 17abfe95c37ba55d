# kvor_library(NAME DIR DEPS...): one static library per subsystem directory.
# Sources are every .cpp directly in DIR; the include root is compiler/src, so code
# includes "frontend/lexer.h". Dependencies point one way (see docs/ARCHITECTURE.md).
# Sources compile eight to a translation unit (most of a file's compile time is parsing
# the headers it shares with its neighbours), so names in a source's anonymous namespace
# must not repeat across the directory: shared helpers go in the directory's header.
function(kvor_library name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  # main.cpp belongs to an executable, *_plugin.cpp to a module loaded at run time.
  list(FILTER _srcs EXCLUDE REGEX "/(main|[a-z_]+_plugin)\\.cpp$")
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  else()
    add_library(${name} INTERFACE)
  endif()
  get_target_property(_type ${name} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${name} INTERFACE ${KVOR_SRC_ROOT})
    if(ARGN)
      target_link_libraries(${name} INTERFACE ${ARGN})
    endif()
  else()
    target_include_directories(${name} PUBLIC ${KVOR_SRC_ROOT})
    if(ARGN)
      target_link_libraries(${name} PUBLIC ${ARGN})
    endif()
  endif()
endfunction()

# kvor_unit_test(NAME DIR LIBS...): one GoogleTest executable from every .cpp in DIR.
function(kvor_unit_test name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${KVOR_SRC_ROOT} ${CMAKE_SOURCE_DIR}/tests)
  kvor_test_pch(${name})
  # One test per executable: a process per case cost three times the cases' own work
  # (the start of a large executable, over nine hundred times). --gtest_brief prints the
  # failing cases only, each by name with its messages; a single case runs with
  # --gtest_filter=Suite.Case. Run from the build directory: a compiler cache may record
  # source paths (and so __FILE__) relative to it.
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(${name} PROPERTIES TIMEOUT 1800)
endfunction()

# kvor_test_pch(TARGET): test executables share one precompiled GoogleTest header and
# carry no debug information: parsing gtest.h and writing debug info for its macro
# expansions take most of the suite's build time (-DKVOR_TEST_DEBUG_INFO=ON keeps -g).
option(KVOR_TEST_DEBUG_INFO "Build the test executables with debug information" OFF)
# Test code itself is built without optimisation: optimising the expansions of the test
# macros costs more than all the test programs' own run time, and the code under test
# comes from the libraries, built at the project's level. Test files are compiled eight
# to a translation unit: most of a test file's compile time is parsing the headers under
# test, shared that way. So helpers in a test file's anonymous namespace need names no
# other test file of the directory uses.
function(kvor_test_pch target)
  target_compile_options(${target} PRIVATE -O0)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  if(NOT KVOR_TEST_DEBUG_INFO)
    target_compile_options(${target} PRIVATE -g0)
  endif()
  if(NOT TARGET kvor_test_pch_base)
    file(WRITE ${CMAKE_BINARY_DIR}/kvor_test_pch_base.cpp "int kvorTestPchBase;\n")
    add_library(kvor_test_pch_base STATIC ${CMAKE_BINARY_DIR}/kvor_test_pch_base.cpp)
    target_link_libraries(kvor_test_pch_base PRIVATE GTest::gtest)
    target_compile_options(kvor_test_pch_base PRIVATE -O0)
    if(NOT KVOR_TEST_DEBUG_INFO)
      target_compile_options(kvor_test_pch_base PRIVATE -g0)
    endif()
    target_precompile_headers(kvor_test_pch_base PRIVATE
      <gtest/gtest.h> <string> <vector> <map> <memory> <functional> <sstream> <fstream> <filesystem>)
  endif()
  target_precompile_headers(${target} REUSE_FROM kvor_test_pch_base)
endfunction()
