# The folder the default scenario runs from, made at build time in the build tree
# (DXE_DEFAULT_SCENARIO_DIR = <build>/default-scenario): default.toml as examples/ has it, the
# stand-in images of examples/images/, the same images signed by a db key that OpenSSL makes
# for this build (its private key deleted once they are signed), the db and dbx that trust and
# revoke them, and the capsule its ESP holds, made by the code of `dxesim capsule build`.
# dxesim embeds these files with the scenario's text; `make run-default-file` runs the folder's
# default.toml as a file. Nothing of it goes into the source tree.
set(DXE_DEFAULT_SCENARIO_DIR ${CMAKE_BINARY_DIR}/default-scenario CACHE INTERNAL "the folder the default scenario runs from")
# The files the scenario names, relative to its folder.
set(DXE_DEFAULT_SCENARIO_FILES
  images/loader.efi images/rom-driver.efi
  signed/loader.efi signed/rom-driver.efi signed/old-rom-driver.efi
  keys/db.esl keys/dbx.esl
  capsules/update.cap)

add_executable(dxe_capsule_build capsule_build_tool.cpp ${PROJECT_SOURCE_DIR}/tools/dxesim/capsule_build.cpp)
target_compile_options(dxe_capsule_build PRIVATE -Wall -Wextra)
target_include_directories(dxe_capsule_build PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(dxe_capsule_build PRIVATE dxesim_sim CLI11::CLI11)

set(outputs ${DXE_DEFAULT_SCENARIO_DIR}/complete ${DXE_DEFAULT_SCENARIO_DIR}/default.toml)
foreach(file ${DXE_DEFAULT_SCENARIO_FILES})
  list(APPEND outputs ${DXE_DEFAULT_SCENARIO_DIR}/${file})
endforeach()
add_custom_command(OUTPUT ${outputs}
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/make_default_scenario_files.sh ${DXE_DEFAULT_SCENARIO_DIR}
    ${PROJECT_SOURCE_DIR}/examples $<TARGET_FILE:dxe_capsule_build>
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/make_default_scenario_files.sh ${PROJECT_SOURCE_DIR}/examples/default.toml
    ${PROJECT_SOURCE_DIR}/examples/images/loader.efi ${PROJECT_SOURCE_DIR}/examples/images/rom-driver.efi
    dxe_capsule_build
  COMMENT "Making the default scenario's folder: a db key, signed images, db, dbx and the staged capsule"
  VERBATIM)
add_custom_target(dxe_default_scenario_files DEPENDS ${outputs})
