# `dxesim digest`: the Authenticode digest by ImageSecurityDriver's own digest code (its logic
# library, host build) with the simulator's crypto service.
target_sources(dxesim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/digest_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/digest_computer.cpp)
target_link_libraries(dxesim PRIVATE dxesim_verify_inputs
  image_security_logic fwsupport_device_path_text fwsupport_print fwsupport_device_path fwsupport_pcd
  fwsupport_services fwsupport_primitives dxesim_sim)
