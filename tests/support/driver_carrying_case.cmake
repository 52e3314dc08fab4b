# cmake -DCASE=<case> -DSOURCE=<repository> -DWORK=<directory> -P driver_carrying_case.cmake
# Configures a throw-away project whose one driver declares its carrying as <case> says, with the
# project's own firmware build rules, and prints what configuring said. The test that runs it
# matches the message expected of that case.
set(declarations_misspelt_part [[
firmware_library(fwsupport_a SOURCES a.cpp)
dxe_carrying(CaseDriver fwsupport_a fwsupport_b)
]])
set(declarations_plain_library [[
add_library(plain INTERFACE)
dxe_carrying(CaseDriver plain)
]])
set(declarations_dependency_left_out [[
firmware_library(fwsupport_a SOURCES a.cpp)
firmware_library(fwsupport_b SOURCES b.cpp DEPENDS fwsupport_a)
dxe_carrying(CaseDriver fwsupport_b)
]])
set(declarations_declared_twice [[
firmware_library(fwsupport_a SOURCES a.cpp)
dxe_carrying(CaseDriver fwsupport_a)
dxe_carrying(CaseDriver fwsupport_a)
]])
set(declarations_row_beside_its_folder [[
firmware_library(fwsupport_a SOURCES a.cpp)
dxe_driver_folder(case_driver CaseDriver CARRIES_UNTIL_BUILT fwsupport_a)
]])
set(declarations_folder_missing [[
firmware_library(fwsupport_a SOURCES a.cpp)
dxe_driver_folder(case_driver CaseDriver CARRIES_UNTIL_BUILT fwsupport_a)
get_property(recorded GLOBAL PROPERTY DXE_CARRYING_CaseDriver)
message(STATUS "recorded carrying: ${recorded}")
]])

if(NOT DEFINED declarations_${CASE})
  message(FATAL_ERROR "no case '${CASE}'")
endif()
set(project ${WORK}/${CASE})
file(REMOVE_RECURSE ${project})
file(MAKE_DIRECTORY ${project})
if(CASE STREQUAL "row_beside_its_folder")
  file(WRITE ${project}/case_driver/CMakeLists.txt "")
endif()
# No languages: the declarations are judged while configuring, before anything is compiled; the
# case ends there so that nothing is generated.
file(WRITE ${project}/CMakeLists.txt "cmake_minimum_required(VERSION 3.20)
project(carrying_case LANGUAGES NONE)
list(APPEND CMAKE_MODULE_PATH [[${SOURCE}/cmake]])
include(FirmwareCode)
${declarations_${CASE}}
message(FATAL_ERROR \"case configured to its end\")
")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${project} -B ${project}/build
  OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
