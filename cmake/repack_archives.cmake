# Run by CPack after it has made a package: a .tar.gz or .zip is packed again from the staged
# files by cmake/pack_archive.py, in name order and without the packer's clock in it, so that
# the same source gives the same bytes. (CPack's own archives list the files in the order the
# file system returns them and stamp the gzip header with the time of packing.) The Debian
# package is left as CPack makes it: it is already ordered and stamped with SOURCE_DATE_EPOCH.
#
# Reads CPACK_GENERATOR, CPACK_PACKAGE_FILES (the packages just made),
# CPACK_TEMPORARY_DIRECTORY (the staging folder), CPACK_LUMAXEL_PYTHON and
# CPACK_LUMAXEL_SOURCE_DIR.

cmake_policy(VERSION 3.25)

if(NOT CPACK_GENERATOR MATCHES "^(TGZ|ZIP)$")
  return()
endif()
get_filename_component(top "${CPACK_TEMPORARY_DIRECTORY}" NAME)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  execute_process(
    COMMAND "${CPACK_LUMAXEL_PYTHON}" "${CPACK_LUMAXEL_SOURCE_DIR}/cmake/pack_archive.py"
            "${CPACK_TEMPORARY_DIRECTORY}" "${top}" "${package}"
    COMMAND_ERROR_IS_FATAL ANY)
  message(STATUS "Packed ${package} again in name order")
endforeach()
