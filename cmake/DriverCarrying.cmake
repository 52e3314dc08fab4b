# A driver's carrying: the support parts its image links, each in the variant that driver
# carries (fwsupport_services_<folder>, for one). It is declared once, by the CARRIES of the
# driver's dxe_driver call in its own folder; everything that needs it reads what that call
# recorded here:
#   - the image links it (dxe_driver);
#   - host build: SupportSymbols.<DriverName>CarryingResolvesWithinItself (tests/support) checks
#     that its archives need nothing from outside themselves and the platform layer;
#   - target build: carrying_checks/<DriverName>CarryingCheck.efi links every object of it
#     (/wholearchive), so a symbol that any of its objects needs from outside fails the build,
#     not only one that the objects the driver calls today need.
# A driver whose folder does not exist yet has its carrying in its row of the top-level
# CMakeLists.txt (dxe_driver_folder ... CARRIES_UNTIL_BUILT), so that its checks run before the
# driver does; once the folder exists that row must drop it, leaving the dxe_driver call the one
# statement.
#
# A global property keeps the declarations because the host checks are made at the end of the
# configuration (deferred), when every driver folder has been read.

# dxe_require_firmware_library(<name> <what names it>)
# A configure error unless <name> is a library made by firmware_library.
function(dxe_require_firmware_library library context)
  if(NOT TARGET ${library})
    message(FATAL_ERROR "${context} '${library}', which is no library of this build (a misspelt name?).")
  endif()
  get_target_property(firmware ${library} DXE_FIRMWARE_LIBRARY)
  if(NOT firmware)
    message(FATAL_ERROR "${context} '${library}', which is no firmware library (firmware_library).")
  endif()
endfunction()

# dxe_carrying(<DriverName> <firmware libraries...>)
# Records the carrying of <DriverName> and, in the target build, adds its link check. A name that
# is no firmware library (a misspelt one), or a part whose own firmware dependencies are not in
# the carrying, is a configure error: the declaration states everything the image links.
function(dxe_carrying name)
  get_property(known GLOBAL PROPERTY DXE_CARRYING_DRIVERS)
  if(name IN_LIST known)
    message(FATAL_ERROR "The carrying of ${name} is declared twice.")
  endif()
  set(carrying ${ARGN})
  foreach(part ${carrying})
    dxe_require_firmware_library(${part} "${name} carries")
    get_target_property(needs ${part} INTERFACE_LINK_LIBRARIES)
    foreach(need ${needs})
      if(TARGET ${need})
        get_target_property(need_firmware ${need} DXE_FIRMWARE_LIBRARY)
        if(need_firmware AND NOT need IN_LIST carrying)
          message(FATAL_ERROR "${name} carries ${part}, which needs ${need}: add ${need} to the carrying.")
        endif()
      endif()
    endforeach()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY DXE_CARRYING_DRIVERS ${name})
  set_property(GLOBAL PROPERTY DXE_CARRYING_${name} ${carrying})

  if(DXE_TARGET_BUILD AND carrying)
    set(check ${name}CarryingCheck)
    add_executable(${check} ${PROJECT_SOURCE_DIR}/support/link_check/carrying_check.cpp)
    target_compile_options(${check} PRIVATE ${FIRMWARE_FLAGS})
    target_link_libraries(${check} PRIVATE platform_target)
    foreach(part ${carrying})
      # Every member of the archive, whether the entry reaches it or not.
      target_link_options(${check} PRIVATE "/wholearchive:$<TARGET_FILE:${part}>")
      set_property(TARGET ${check} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${part}>)
    endforeach()
    add_dependencies(${check} ${carrying})
    set_target_properties(${check} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/carrying_checks SUFFIX .efi
      LINK_FLAGS "/entry:CarryingCheckEntry")
  endif()
endfunction()

# dxe_driver_folder(<folder> <DriverName> [CARRIES_UNTIL_BUILT <firmware libraries...>])
# Names one of the product's drivers (global property DXE_DRIVERS) and adds its folder, whose
# CMakeLists.txt must build <DriverName> with dxe_driver. A folder that does not exist yet is
# named in the configure output, and the carrying its driver will declare, given here until
# then, is recorded so that its checks already run.
function(dxe_driver_folder folder name)
  cmake_parse_arguments(ROW "" "" "CARRIES_UNTIL_BUILT" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY DXE_DRIVERS ${name})
  if(EXISTS ${PROJECT_SOURCE_DIR}/${folder}/CMakeLists.txt)
    if(ROW_CARRIES_UNTIL_BUILT)
      message(FATAL_ERROR "${folder}/CMakeLists.txt builds ${name} now, and its dxe_driver call declares the "
        "carrying: delete CARRIES_UNTIL_BUILT from the ${folder} row of ${PROJECT_SOURCE_DIR}/CMakeLists.txt.")
    endif()
    add_subdirectory(${PROJECT_SOURCE_DIR}/${folder} ${CMAKE_BINARY_DIR}/${folder})
    if(NOT TARGET ${name})
      message(FATAL_ERROR "${folder}/CMakeLists.txt does not build ${name} (dxe_driver(${name} ...)).")
    endif()
  else()
    if(ROW_CARRIES_UNTIL_BUILT)
      message(STATUS "Driver folder ${folder}/ not found: ${name} is not built (its carrying is checked)")
      dxe_carrying(${name} ${ROW_CARRIES_UNTIL_BUILT})
    else()
      message(STATUS "Driver folder ${folder}/ not found: ${name} is not built")
    endif()
  endif()
endfunction()
