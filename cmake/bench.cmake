# The end-to-end throughput driver. Built with the benchmarks, or on request (for the Windows build
# to run under Wine): cmake --build <dir> --target rooted_throughput
find_package(Threads REQUIRED)
add_executable(rooted_throughput bench/throughput/driver.cpp bench/throughput/system_${ROOTED_OS}.cpp)
target_link_libraries(rooted_throughput PRIVATE rooted_core Threads::Threads)
rooted_target_options(rooted_throughput)
target_compile_definitions(rooted_throughput PRIVATE ROOTED_BINARY="$<TARGET_FILE:rooted>")
add_dependencies(rooted_throughput rooted)
if(NOT ROOTED_BENCH)
    set_target_properties(rooted_throughput PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
if(MINGW)
    target_link_options(rooted_throughput PRIVATE -static)
endif()
if(WIN32)
    target_link_libraries(rooted_throughput PRIVATE psapi)
endif()

# The same program without the second wall, only for "scripts/bench" to show what the wall costs.
add_executable(rooted_unwalled service/main.cpp)
target_link_libraries(rooted_unwalled PRIVATE rooted_core)
rooted_target_options(rooted_unwalled)
target_compile_definitions(rooted_unwalled PRIVATE ROOTED_BENCH_WITHOUT_WALL)
if(ROOTED_STATIC_LINUX)
    target_link_options(rooted_unwalled PRIVATE -static)
endif()
if(NOT ROOTED_BENCH)
    set_target_properties(rooted_unwalled PROPERTIES EXCLUDE_FROM_ALL ON)
endif()

# bench/wall_profile.sh runs the program without its wall behind the least filter there is (the
# test helper's, which refuses only Landlock's calls) to tell the cost of having a filter at all
# from the cost of the program's own rules.
if(NOT WIN32 AND NOT TARGET rooted_wall_helper)
    add_executable(rooted_wall_helper tests/tools/wall_helper.cpp)
    rooted_target_options(rooted_wall_helper)
    target_include_directories(rooted_wall_helper PRIVATE ${ROOTED_SECCOMP_INCLUDE})
    target_link_libraries(rooted_wall_helper PRIVATE ${ROOTED_SECCOMP_LIBRARY})
    if(NOT ROOTED_BENCH)
        set_target_properties(rooted_wall_helper PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
endif()
