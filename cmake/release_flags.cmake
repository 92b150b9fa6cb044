# Compiler and linker flags of the shipped programs, for every target of the tree.
#
# Hardening (LUMAXEL_HARDENING, on by default; the sanitizer and fuzz presets turn it off,
# their instrumentation checks more and does not mix with fortified libc calls):
# - Linux: the flags Debian builds its packages with, all hardening features on: stack
#   protector, fortified libc calls, stack clash protection, control-flow protection, format
#   checks, a position-independent executable, and full RELRO (relro plus immediate binding).
# - Windows: the stack protector, linked statically from libssp (no runtime DLL, like the rest
#   of the MinGW runtime), and the PE header's ASLR, DEP and (x86-64) high-entropy ASLR bits
#   with the relocation section that ASLR needs.
#
# Reproducibility (always): the build does not depend on the folders it is built in, nor on
# the clock. The source and build folders are mapped away in debug information and macros,
# and a PE gets no link time stamp. The packages' time stamps, owners and permissions are
# fixed when they are packed (cmake/normalize_staging.cmake).

option(LUMAXEL_HARDENING "Build with the hardening flags of the release builds" ON)

# The last matching map wins: the build folder may lie inside the source folder.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
                    "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
if(WIN32)
  add_link_options(LINKER:--no-insert-timestamp)
endif()

if(NOT LUMAXEL_HARDENING)
  return()
endif()

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
if(WIN32)
  # Given to the link as well, GCC links libssp (statically, with -static).
  add_link_options(-fstack-protector-strong LINKER:--dynamicbase LINKER:--nxcompat)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
    add_link_options(LINKER:--high-entropy-va)
  endif()
else()
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_compile_options(-fstack-clash-protection -fcf-protection)
  # The fortified calls need optimisation; a Debug build has none.
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
