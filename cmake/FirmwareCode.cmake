# Compile and link rules for code that runs as firmware: the platform layer, the support
# library and the drivers. The same sources build for the host (shared objects wrapped in
# PE32+ images) and for the UEFI target.

set(FIRMWARE_COMMON_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics -nostdinc++
  -Wall -Wextra -Wno-unused-parameter)

if(DXE_TARGET_BUILD)
  # Linked into every target image: the section by which the simulator knows it runs the code.
  set(DXE_TARGET_IMAGE_MARK ${PROJECT_SOURCE_DIR}/platform/target/target_image_mark.cpp)
  # Frames holding a 2,996-byte Setup buffer exceed a page: no stack probes (no __chkstk).
  set(FIRMWARE_FLAGS --target=${DXE_TARGET_TRIPLE} ${FIRMWARE_COMMON_FLAGS}
    -mno-red-zone -mno-stack-arg-probe -fno-stack-protector -fshort-wchar)
else()
  # Hidden visibility keeps each image's copy of the support library its own; unwind tables
  # let the simulator end a boot (reset, halt) through driver frames.
  set(FIRMWARE_FLAGS ${FIRMWARE_COMMON_FLAGS}
    -fPIC -fvisibility=hidden -fvisibility-inlines-hidden -funwind-tables)
endif()

include(DriverCarrying)

# firmware_library(<name> SOURCES <files...> [DEPENDS <firmware libraries...>])
# A static library of firmware code; each image that links it gets its own copy. Only these
# libraries can be carried (cmake/DriverCarrying.cmake).
function(firmware_library name)
  cmake_parse_arguments(FW "" "" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${FW_SOURCES})
  target_compile_options(${name} PRIVATE ${FIRMWARE_FLAGS})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC platform_headers ${FW_DEPENDS})
  set_target_properties(${name} PROPERTIES DXE_FIRMWARE_LIBRARY ON)
endfunction()

# dxe_driver(<DriverName> ENTRY <symbol> SOURCES <files...> CARRIES <support parts...>
#            [LIBS <the driver's own firmware libraries...>])
# CARRIES is the one statement of the driver's carrying (cmake/DriverCarrying.cmake); LIBS, the
# driver's logic, is linked the same way but is no part of it.
# Host build: <DriverName>.so wrapped into ${DXE_DRIVER_DIR}/<DriverName>.efi.
# Target build: ${CMAKE_BINARY_DIR}/<DriverName>.efi, a UEFI boot service driver.
function(dxe_driver name)
  cmake_parse_arguments(DRV "" "ENTRY" "SOURCES;CARRIES;LIBS" ${ARGN})
  if(NOT DRV_ENTRY)
    set(DRV_ENTRY DriverEntryPoint)
  endif()
  dxe_carrying(${name} ${DRV_CARRIES})
  foreach(library ${DRV_LIBS})
    dxe_require_firmware_library(${library} "${name} links")
  endforeach()
  if(DXE_TARGET_BUILD)
    add_executable(${name} ${DRV_SOURCES} ${DXE_TARGET_IMAGE_MARK})
    target_compile_options(${name} PRIVATE ${FIRMWARE_FLAGS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ${DRV_LIBS} ${DRV_CARRIES} platform_target)
    # The map file beside the image names a fault in it by function.
    set_target_properties(${name} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR} SUFFIX .efi
      LINK_FLAGS "/entry:${DRV_ENTRY} /map:${CMAKE_BINARY_DIR}/${name}.map")
  else()
    add_library(${name}_image SHARED ${DRV_SOURCES})
    target_compile_options(${name}_image PRIVATE ${FIRMWARE_FLAGS})
    target_include_directories(${name}_image PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name}_image PRIVATE ${DRV_LIBS} ${DRV_CARRIES} platform_host)
    # Local binding and no SONAME: two loads are two images, and no call leaves the image.
    target_link_options(${name}_image PRIVATE -Wl,-Bsymbolic -nostdlib++)
    set_target_properties(${name}_image PROPERTIES NO_SONAME ON PREFIX "" OUTPUT_NAME ${name}
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/driver-objects)
    set(efi ${DXE_DRIVER_DIR}/${name}.efi)
    add_custom_command(OUTPUT ${efi}
      COMMAND dxe-pewrap --entry ${DRV_ENTRY} $<TARGET_FILE:${name}_image> ${efi}
      DEPENDS ${name}_image dxe-pewrap
      COMMENT "Wrapping ${name} as a PE32+ image")
    add_custom_target(${name} ALL DEPENDS ${efi})
  endif()
endfunction()
