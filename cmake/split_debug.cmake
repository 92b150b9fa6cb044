# Run by CPack once a package's files are staged, before they are packed: every ELF or PE
# executable among them is stripped, and its debug information is written beside the
# package as <binary>.debug, linked to the binary by a GNU debuglink (name and checksum),
# so that a crash of the shipped binary can still be read with the debug file.
#
# Reads CPACK_TEMPORARY_DIRECTORY (the staging folder), CPACK_PACKAGE_DIRECTORY (where the
# package is written) and CPACK_SPLIT_DEBUG_OBJCOPY (the target's objcopy).

cmake_policy(VERSION 3.25)

if(NOT CPACK_SPLIT_DEBUG_OBJCOPY)
  message(FATAL_ERROR "No objcopy for splitting the debug information")
endif()

file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(debug_names)
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT (magic STREQUAL "7f454c46" OR magic MATCHES "^4d5a"))  # "\x7fELF" or "MZ"
    continue()
  endif()
  get_filename_component(name "${file}" NAME)
  if(name IN_LIST debug_names)
    message(FATAL_ERROR "Two binaries named ${name}: their debug files would collide")
  endif()
  list(APPEND debug_names "${name}")

  set(debug_file "${CPACK_PACKAGE_DIRECTORY}/${name}.debug")
  execute_process(
    COMMAND "${CPACK_SPLIT_DEBUG_OBJCOPY}" --only-keep-debug "${file}" "${debug_file}"
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(
    COMMAND "${CPACK_SPLIT_DEBUG_OBJCOPY}" --strip-all --remove-section=.comment --remove-section=.note
            "--add-gnu-debuglink=${debug_file}" "${file}"
    COMMAND_ERROR_IS_FATAL ANY)
  file(CHMOD "${debug_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  message(STATUS "Stripped ${name}; debug information in ${debug_file}")
endforeach()
if(NOT debug_names)
  message(FATAL_ERROR "No binary found in ${CPACK_TEMPORARY_DIRECTORY}")
endif()
