# dxe_test(<name> LABEL <folder label> SOURCES <files...> [LIBS <libraries...>]
#          [FIXTURES <ctest fixtures...>])
# A GoogleTest binary whose cases carry the ctest label of their subsystem's folder, each case
# after the set-up of the fixtures it requires.
#
# Test names stay the same from build to build: a parameterised case is named by its suite's
# name generator (or its index), never by the printed parameter, which for a struct holds the
# bytes of its pointers (NO_PRETTY_VALUES).
function(dxe_test name)
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS;FIXTURES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(fixtures)
  if(T_FIXTURES)
    set(fixtures FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  gtest_discover_tests(${name} NO_PRETTY_VALUES PROPERTIES LABELS ${T_LABEL} ${fixtures} DISCOVERY_TIMEOUT 60)
endfunction()

# Fails when a test of this build is named after a printed parameter value.
add_test(NAME DxeTests.NamesAreTheSameFromBuildToBuild COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${CMAKE_BINARY_DIR} -N)
set_tests_properties(DxeTests.NamesAreTheSameFromBuildToBuild PROPERTIES LABELS sim
  FAIL_REGULAR_EXPRESSION "GetParam\\(\\) =")
