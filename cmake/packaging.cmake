# Release packaging: the Windows version resource and manifest, install rules and CPack.
# The one version is the project's (project(... VERSION)) and the product names are the ones
# set in CMakeLists.txt; everything here derives from them.

include(GNUInstallDirs)

set(generated_dir "${PROJECT_BINARY_DIR}/generated")
# The program's copyright, for the version resource: the copyright file's first Copyright
# field, which is the program's own ("2026 Quorvane").
file(STRINGS packaging/copyright copyright_field REGEX "^Copyright: " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright: " "" copyright_holder "${copyright_field}")
set(APP_LEGAL_COPYRIGHT "Copyright (C) ${copyright_holder}. All rights reserved.")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/packaging/copyright")
configure_file(res/Lumaxel_Cons.exe.manifest.in "${generated_dir}/Lumaxel_Cons.exe.manifest" @ONLY)
configure_file(res/version_info.h.in "${generated_dir}/version_info.h" @ONLY)
if(WIN32)
  target_sources(Lumaxel_Cons PRIVATE res/version.rc)
  set_source_files_properties(res/version.rc PROPERTIES
    OBJECT_DEPENDS "${generated_dir}/version_info.h")
endif()

# Debian names packages in lower case.
set(package_name lumaxel-cons)
set(package_doc_dir "${CMAKE_INSTALL_DATADIR}/doc/${package_name}")
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(WIN32)
  # A folder holding the program, and the README and the copyright (with the licences of
  # the code compiled in) as texts with Windows line ends.
  foreach(text README.md:README.txt packaging/copyright:COPYRIGHT.txt)
    string(REPLACE ":" ";" text "${text}")
    list(GET text 0 source)
    list(GET text 1 name)
    file(READ "${source}" content)
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE "${generated_dir}/${name}.new" "${content}")
    configure_file("${generated_dir}/${name}.new" "${generated_dir}/${name}" COPYONLY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${source}")
    install(FILES "${generated_dir}/${name}" DESTINATION .)
  endforeach()
  install(TARGETS Lumaxel_Cons RUNTIME DESTINATION .)
else()
  # The manual page and the changelog are installed compressed, as Debian wants them.
  configure_file(man/Lumaxel_Cons.1.in "${generated_dir}/Lumaxel_Cons.1" @ONLY)
  set(compressed)
  foreach(source "${generated_dir}/Lumaxel_Cons.1" "${PROJECT_SOURCE_DIR}/packaging/changelog")
    get_filename_component(name "${source}" NAME)
    set(copy "${generated_dir}/compressed/${name}")
    add_custom_command(OUTPUT "${copy}.gz"
      COMMAND "${CMAKE_COMMAND}" -E copy "${source}" "${copy}"
      COMMAND gzip -9 -n -f "${copy}"
      DEPENDS "${source}"
      COMMENT "Compressing ${name}"
      VERBATIM)
    list(APPEND compressed "${copy}.gz")
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS ${compressed})

  install(TARGETS Lumaxel_Cons RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(FILES "${generated_dir}/compressed/Lumaxel_Cons.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  install(FILES README.md packaging/copyright "${generated_dir}/compressed/changelog.gz"
          DESTINATION "${package_doc_dir}")
  # The sample converter, for trying the program out: in a folder of its own, off PATH.
  set(sample_dir "lib/${package_name}/sample-converter")
  install(TARGETS sample_converter RUNTIME DESTINATION "${sample_dir}")
  install(DIRECTORY tools/sample-converter/sessions/ DESTINATION "${sample_dir}/sessions"
          FILES_MATCHING PATTERN "*.session")
endif()

set(CPACK_PACKAGE_NAME "${package_name}")
set(CPACK_PACKAGE_VENDOR "${APP_VENDOR_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "command line helper for the ${APP_EXE_NAME} converter")
# Lines of at most 79 characters: the Debian description keeps these line breaks.
set(CPACK_PACKAGE_DESCRIPTION "\
${PROJECT_NAME} runs one saved conversion session of the graphical ${APP_EXE_NAME}
converter and shows its steps, errors and progress on the console. Ctrl-C and
the other stop signals become a stop request for the converter, and the
converter's exit code becomes the exit status.

The package holds a sample converter that plays scripted sessions, for trying
the program out without the real converter.")
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_VERBATIM_VARIABLES ON)

# Release binaries are stripped; each binary's debug information is kept beside the
# package as <binary>.debug, linked by a GNU debuglink. Then every staged entry gets the
# source's time stamp and permissions that do not depend on the umask, so that the same
# source packs to the same bytes (SOURCE_DATE_EPOCH: cmake/source_date_epoch.cmake, run by
# CPack before each generator). The archives are packed again in name order
# (cmake/repack_archives.cmake).
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/split_debug.cmake"
                            "${PROJECT_SOURCE_DIR}/cmake/normalize_staging.cmake")
set(CPACK_SPLIT_DEBUG_OBJCOPY "${CMAKE_OBJCOPY}")
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/repack_archives.cmake")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/source_date_epoch.cmake")
set(CPACK_LUMAXEL_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(CPACK_LUMAXEL_PYTHON "${Python3_EXECUTABLE}")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME
      "${PROJECT_NAME}-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR}")
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_PACKAGE_FILE_NAME "${package_name}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
  set(LUMAXEL_PACKAGE_MAINTAINER "${APP_VENDOR_NAME} Release Engineering <release@quorvane.example>"
      CACHE STRING "The Maintainer field of the Debian package")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMAXEL_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# The names and versions that the scripts read from the build tree, as shell assignments.
file(CONFIGURE OUTPUT "${generated_dir}/product.env" CONTENT [[
PROJECT_NAME='@PROJECT_NAME@'
PROJECT_VERSION='@PROJECT_VERSION@'
APP_EXE_NAME='@APP_EXE_NAME@'
APP_DISPLAY_NAME='@APP_DISPLAY_NAME@'
APP_VENDOR_NAME='@APP_VENDOR_NAME@'
APP_LEGAL_COPYRIGHT='@APP_LEGAL_COPYRIGHT@'
PACKAGE_NAME='@CPACK_PACKAGE_NAME@'
PACKAGE_FILE_NAME='@CPACK_PACKAGE_FILE_NAME@'
]] @ONLY)

include(CPack)
