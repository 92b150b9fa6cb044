# Run by CPack after it has made a package. A .tar.gz or .zip is packed again from the staged
# files by cmake/pack_archive.py, in name order and without the packer's clock in it: CPack's
# own archives list the files in the order the file system returns them and stamp the gzip
# header with the time of packing. The Debian package is ordered and stamped with
# SOURCE_DATE_EPOCH already, but its members keep the modes that the umask gave CPack's files:
# they are set to rw-r--r--. So the same source gives the same bytes.
#
# Reads CPACK_GENERATOR, CPACK_PACKAGE_FILES (the packages just made),
# CPACK_TEMPORARY_DIRECTORY (the staging folder), CPACK_LUMAXEL_PYTHON and
# CPACK_LUMAXEL_SOURCE_DIR.

cmake_policy(VERSION 3.25)

set(pack_archive "${CPACK_LUMAXEL_SOURCE_DIR}/cmake/pack_archive.py")
get_filename_component(top "${CPACK_TEMPORARY_DIRECTORY}" NAME)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(CPACK_GENERATOR STREQUAL "DEB")
    execute_process(COMMAND "${CPACK_LUMAXEL_PYTHON}" "${pack_archive}" --deb-modes "${package}"
                    COMMAND_ERROR_IS_FATAL ANY)
  elseif(CPACK_GENERATOR MATCHES "^(TGZ|ZIP)$")
    execute_process(
      COMMAND "${CPACK_LUMAXEL_PYTHON}" "${pack_archive}" "${CPACK_TEMPORARY_DIRECTORY}" "${top}"
              "${package}"
      COMMAND_ERROR_IS_FATAL ANY)
    message(STATUS "Packed ${package} again in name order")
  endif()
endforeach()
