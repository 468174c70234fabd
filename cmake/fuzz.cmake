# libFuzzer targets, built only with ROOTED_FUZZ=ON and clang, in a build directory of their own.
option(ROOTED_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(ROOTED_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "ROOTED_FUZZ needs clang (CXX=clang++)")
    endif()
    # The code under test carries coverage feedback and both sanitizers; only the targets link the
    # fuzzer's own main.
    set(ROOTED_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
        -fno-omit-frame-pointer -g)
    foreach(layer ${ROOTED_LAYERS} rooted_platform)
        target_compile_options(${layer} PRIVATE ${ROOTED_FUZZ_FLAGS})
    endforeach()
    target_link_options(rooted_core INTERFACE -fsanitize=address,undefined)

    foreach(name decode_request path_acceptance reparse_data service_loop command_line path_entries windows_path)
        add_executable(fuzz_${name} fuzz/${name}.cpp)
        target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined
            -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
        target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_libraries(fuzz_${name} PRIVATE rooted_core)
        rooted_target_options(fuzz_${name})
    endforeach()
    # The service-loop target drives the service through the same in-process runner as the tests.
    target_sources(fuzz_service_loop PRIVATE tests/support/fixture.cpp tests/support/posix/look.cpp)
    target_include_directories(fuzz_service_loop PRIVATE tests)
endif()
