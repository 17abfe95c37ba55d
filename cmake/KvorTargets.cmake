# kvor_library(NAME DIR DEPS...): one static library per subsystem directory.
# Sources are every .cpp directly in DIR; the include root is compiler/src, so code
# includes "frontend/lexer.h". Dependencies point one way (see docs/ARCHITECTURE.md).
function(kvor_library name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  list(FILTER _srcs EXCLUDE REGEX "/main\\.cpp$")
  if(_srcs)
    add_library(${name} STATIC ${_srcs})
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
  # Run from the build directory: a compiler cache may record source paths (and so
  # __FILE__) relative to it.
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
