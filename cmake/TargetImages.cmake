# The target build of the firmware images, made inside a host tree: tests that load the shipped
# `.efi` files (signed, verified, run under the CPU emulator) depend on `dxe_target_images` and
# find them in DXE_TARGET_IMAGE_DIR. It is the same configuration `make efi` builds, in a
# directory of this tree, so a host tree never needs build/efi to exist.
include(ExternalProject)

set(DXE_TARGET_IMAGE_DIR ${CMAKE_BINARY_DIR}/target)
# The images (each with its map file) that targets of this tree read as files it builds, so that
# a rule may depend on them: the shipped drivers, the CPU emulator's test image and the busy-wait
# benchmark's driver.
set(DXE_TARGET_IMAGE_NAMES ImageSecurityDriver CapsuleUpdateDriver BoardConfigDriver NvmeFeaturePolicyDriver
  EmulatorTestGuest ProbeDriver BusyWaitDriver)
set(target_image_files "")
foreach(name ${DXE_TARGET_IMAGE_NAMES})
  list(APPEND target_image_files ${DXE_TARGET_IMAGE_DIR}/${name}.efi ${DXE_TARGET_IMAGE_DIR}/${name}.map)
endforeach()

ExternalProject_Add(dxe_target_images
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${DXE_TARGET_IMAGE_DIR}
  CMAKE_GENERATOR ${CMAKE_GENERATOR}
  CMAKE_ARGS
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/efi-x86_64.cmake
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${target_image_files}
  # Its sources are this tree's: let its own build decide what is out of date.
  BUILD_ALWAYS ON
  USES_TERMINAL_BUILD OFF)

# dxe_target_image_path(<var> <ImageName>): the path of a target image built by this tree.
function(dxe_target_image_path var name)
  set(${var} ${DXE_TARGET_IMAGE_DIR}/${name}.efi PARENT_SCOPE)
endfunction()
