# The end-to-end throughput driver. Built with the benchmarks, or on request (for the Windows build
# to run under Wine): cmake --build <dir> --target rooted_throughput
find_package(Threads REQUIRED)
add_executable(rooted_throughput bench/throughput/driver.cpp bench/throughput/system_${ROOTED_OS}.cpp)
target_link_libraries(rooted_throughput PRIVATE rooted_core Threads::Threads)
target_compile_definitions(rooted_throughput PRIVATE ROOTED_BINARY="$<TARGET_FILE:rooted>")
add_dependencies(rooted_throughput rooted)
if(NOT ROOTED_BENCH)
    set_target_properties(rooted_throughput PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
if(MINGW)
    target_link_options(rooted_throughput PRIVATE -static)
endif()
