# quintor_package(NAME <target> [DEPS <targets>...] [TEST_DEPS <targets>...])
#
# Builds every *.cpp of the calling folder except *_test.cpp into a static
# library <target>, and every *_test.cpp into one test binary <target>_test
# registered with CTest. Sources are picked up by glob so that adding a file
# needs no edit here (CONFIGURE_DEPENDS re-globs on each build).
function(quintor_package)
  cmake_parse_arguments(P "" "NAME" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  list(REMOVE_ITEM srcs ${tests} "")
  if(srcs)
    add_library(${P_NAME} STATIC ${srcs})
    target_include_directories(${P_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${P_NAME} PUBLIC ${P_DEPS})
  else()
    add_library(${P_NAME} INTERFACE)
    target_include_directories(${P_NAME} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${P_NAME} INTERFACE ${P_DEPS})
  endif()
  if(QUINTOR_TESTS AND tests)
    add_executable(${P_NAME}_test ${tests})
    target_link_libraries(${P_NAME}_test PRIVATE ${P_NAME} ${P_TEST_DEPS} GTest::gmock GTest::gtest_main)
    target_compile_definitions(${P_NAME}_test PRIVATE
      QUINTOR_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QUINTOR_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(${P_NAME}_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  endif()
endfunction()
