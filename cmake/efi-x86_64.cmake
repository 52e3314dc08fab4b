# Target build: UEFI PE32+ images for x86-64, compiled freestanding with clang and linked
# with lld-link.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
# The target triple is given with the firmware flags (cmake/FirmwareCode.cmake): with it
# set here CMake would treat clang as an MSVC look-alike on an unknown system.
set(DXE_TARGET_TRIPLE x86_64-unknown-windows)
set(CMAKE_AR llvm-ar-14)
set(CMAKE_RANLIB llvm-ranlib-14)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(DXE_LLD_LINK lld-link-14)
set(DXE_TARGET_BUILD ON)

# Images are linked by lld-link directly: no C runtime, no imports, relocations kept (no
# /fixed) so the firmware can load the image anywhere.
set(CMAKE_CXX_LINK_EXECUTABLE
  "${DXE_LLD_LINK} /nologo /machine:x64 /subsystem:efi_boot_service_driver /nodefaultlib /dynamicbase /nxcompat /opt:ref <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES> /out:<TARGET>")
