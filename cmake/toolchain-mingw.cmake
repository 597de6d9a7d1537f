# What the two toolchain files share: a Windows target cross-compiled with
# Debian's mingw-w64 for ${KORVANE_MINGW_TARGET} (posix thread model, which
# provides std::mutex and std::thread), whose programs run under Wine.
# toolchain-i686.cmake and toolchain-x86_64.cmake set the target and the
# processor, then include this file.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER   ${KORVANE_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KORVANE_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER  ${KORVANE_MINGW_TARGET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KORVANE_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Test executables run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
