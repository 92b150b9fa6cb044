# Run by CPack once a package's files are staged (after cmake/split_debug.cmake), before they
# are packed. The Debian package gets lintian's overrides (packaging/lintian-overrides); then
# every staged file and folder gets the time stamp SOURCE_DATE_EPOCH and the
# permissions rwxr-xr-x (folders and programs) or rw-r--r-- (everything else), whatever the
# build's clock and umask were. The packers store them as they find them.
#
# Reads CPACK_GENERATOR (the one packing), CPACK_TEMPORARY_DIRECTORY (the staging folder),
# CPACK_PACKAGING_INSTALL_PREFIX, CPACK_PACKAGE_NAME, CPACK_LUMAXEL_SOURCE_DIR and the
# environment's SOURCE_DATE_EPOCH (set by cmake/source_date_epoch.cmake).

cmake_policy(VERSION 3.25)

if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is not set for packing")
endif()
if(CPACK_GENERATOR STREQUAL "DEB")
  set(overrides "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/share/lintian/overrides")
  file(MAKE_DIRECTORY "${overrides}")
  file(COPY_FILE "${CPACK_LUMAXEL_SOURCE_DIR}/packaging/lintian-overrides"
       "${overrides}/${CPACK_PACKAGE_NAME}")
endif()
execute_process(
  COMMAND chmod -R u=rwX,go=rX "${CPACK_TEMPORARY_DIRECTORY}"
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(
  COMMAND find "${CPACK_TEMPORARY_DIRECTORY}" -exec touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" {} +
  COMMAND_ERROR_IS_FATAL ANY)
