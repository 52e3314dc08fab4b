# `dxesim verify`: ImageSecurityDriver's verdict on images, on a simulated platform. The readers
# of its inputs are a library of their own, for their unit tests.
add_library(dxesim_verify_inputs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/input_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/signature_database_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/efivars_directory.cpp)
target_compile_options(dxesim_verify_inputs PRIVATE -Wall -Wextra)
target_link_libraries(dxesim_verify_inputs PUBLIC dxesim_sim)
target_sources(dxesim PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/verify_command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/verify_database.cpp
  ${CMAKE_CURRENT_LIST_DIR}/verify_driver_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/verify_machine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/verify_platform.cpp
  ${CMAKE_CURRENT_LIST_DIR}/verify_report.cpp)
target_link_libraries(dxesim PRIVATE dxesim_verify_inputs dxesim_default_platform dxesim_sim)
