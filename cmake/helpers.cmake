# Source sets shared by the two targets. Each folder's files are picked up by glob so that
# a new file in a subsystem folder joins both builds without editing this list.
function(collect_sources out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${dir}/*.cpp")
    list(APPEND files ${found})
  endforeach()
  list(SORT files)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# A firmware image: PE32+ x86-64, subsystem EFI boot service driver (11) or application (10).
function(add_uefi_image name subsystem entry)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE UEFI_TARGET=1)
  set_target_properties(${name} PROPERTIES LINK_FLAGS "/subsystem:${subsystem} /entry:${entry} /dll")
endfunction()
