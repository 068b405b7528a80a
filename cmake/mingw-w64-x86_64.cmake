# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (the POSIX
# threads flavour, which std::thread and std::mutex need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BEACON_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BEACON_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BEACON_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BEACON_MINGW_PREFIX}-windres)

# The prefixes given in CMAKE_PREFIX_PATH (a Qt for MinGW-w64, such as
# /opt/qt6.4.2-mingw64) are roots of their own, so that their packages are
# found where they are rather than below the MinGW-w64 sysroot.
set(CMAKE_FIND_ROOT_PATH /usr/${BEACON_MINGW_PREFIX} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run through Wine (wine64 from Debian's wine64 package).
find_program(BEACON_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(BEACON_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${BEACON_WINE})
endif()
