# `dxesim capsule`: inspect decides with the capsule driver's own checks (its logic library,
# linked as the devpath command links the text code); build uses the simulator's capsule
# builder; report reads a state directory.
target_sources(dxesim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/capsule_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capsule_inspect.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capsule_build.cpp
  ${CMAKE_CURRENT_LIST_DIR}/capsule_report.cpp)
target_link_libraries(dxesim PRIVATE capsule_update_logic dxesim_sim)
