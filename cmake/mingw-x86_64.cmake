set(MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
# Tests run under Wine's 64-bit loader, in a prefix of the build tree's own; making the
# prefix asks for nothing and no display is needed for console programs.
#
# Wine runs with the address space laid out without randomization (setarch -R), as every Wine
# program of the tests does (tests/CMakeLists.txt). Debian's Wine has no preloader: the kernel
# puts the loader's heap anywhere in the gigabyte above the loader (0x7d000000), and now and
# then (about one start in two thousand) that heap covers 0x7ffe0000, where Wine must map the
# shared user data; the program then ends with status 1 before it runs ("failed to map the
# shared user data: c0000018"). Without randomization the heap always follows the loader.
set(CMAKE_CROSSCOMPILING_EMULATOR
    setarch -R env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all
    "WINEDLLOVERRIDES=mscoree,mshtml=" /usr/lib/wine/wine64)
