# `dxesim capsule stage`: a library of its own, so that tests can stage into a state of theirs;
# the `capsule` command adds it as a subcommand (AddCapsuleStageCommand).
add_library(dxesim_capsule_stage STATIC ${CMAKE_CURRENT_LIST_DIR}/capsule_stage_command.cpp)
target_compile_options(dxesim_capsule_stage PRIVATE -Wall -Wextra)
target_link_libraries(dxesim_capsule_stage PUBLIC dxesim_run_command)
target_link_libraries(dxesim PRIVATE dxesim_capsule_stage)
