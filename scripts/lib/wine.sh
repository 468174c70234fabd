# The Wine programs the scripts run, defined once; sourced, never run. The CMake toolchain file
# (cmake/mingw-w64-x86_64.cmake) names the same emulator for ctest.
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
