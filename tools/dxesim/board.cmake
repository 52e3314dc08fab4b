# `dxesim board`: what the board driver built into dxesim publishes for a board and its silicon.
target_sources(dxesim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/board_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_machine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_publication.cpp
  ${CMAKE_CURRENT_LIST_DIR}/board_report.cpp)
target_link_libraries(dxesim PRIVATE dxesim_default_platform dxesim_sim)
