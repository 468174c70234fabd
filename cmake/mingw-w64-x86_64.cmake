# Cross-builds the Windows target with mingw-w64 and runs its tests under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The Wine that runs the Windows programs; scripts/lib/wine.sh names the same one for the scripts.
set(ROOTED_WINE /usr/lib/wine/wine64 CACHE FILEPATH "Wine program that runs the Windows build's tests")
set(CMAKE_CROSSCOMPILING_EMULATOR ${ROOTED_WINE})
