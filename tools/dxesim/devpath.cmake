# `dxesim devpath`: the firmware's device-path text over a minimal simulated boot.
target_sources(dxesim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/devpath_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devpath_escape.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devpath_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devpath_text.cpp)
target_link_libraries(dxesim PRIVATE
  fwsupport_device_path_text fwsupport_print fwsupport_device_path fwsupport_services fwsupport_primitives
  dxesim_sim)
