# The time stamp of a release build's packages, as SOURCE_DATE_EPOCH (seconds since 1970):
# the one given in the environment, else the time of the source's last commit, else (an
# unpacked source archive, without its history) the date of packaging/changelog's latest
# entry.
#
# CPack includes this file before each generator (CPACK_PROJECT_CONFIG_FILE): it reads
# CPACK_LUMAXEL_SOURCE_DIR and sets SOURCE_DATE_EPOCH in CPack's environment, where the
# generators and cmake/normalize_staging.cmake find it. Run as a script,
#   cmake -D SOURCE_DIR=<folder> -P cmake/source_date_epoch.cmake
# it prints the time stamp that a build of that source folder uses.

cmake_policy(VERSION 3.25)

function(lumaxel_source_date_epoch source_dir out)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(epoch STREQUAL "")
    execute_process(COMMAND git -C "${source_dir}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE git_result ERROR_QUIET)
    if(NOT git_result EQUAL 0)
      set(epoch "")
    endif()
  endif()
  if(epoch STREQUAL "")
    # The trailer line of an entry: " -- Name <address>  Wed, 16 Dec 2026 19:00:00 +0000".
    file(STRINGS "${source_dir}/packaging/changelog" trailer REGEX "^ -- .*>  " LIMIT_COUNT 1)
    string(REGEX REPLACE "^ -- .*>  " "" date "${trailer}")
    execute_process(COMMAND date -u -d "${date}" +%s
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE date_result)
    if(NOT date_result EQUAL 0 OR date STREQUAL "")
      message(FATAL_ERROR "No SOURCE_DATE_EPOCH: no git history and no date in packaging/changelog")
    endif()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: ${epoch}")
  endif()
  set(${out} "${epoch}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  lumaxel_source_date_epoch("${SOURCE_DIR}" epoch)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${epoch}")
else()
  lumaxel_source_date_epoch("${CPACK_LUMAXEL_SOURCE_DIR}" epoch)
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
