# snapshot_bench: the open-application snapshot's command path against the native path with
# 5, 20 and 50 real xterm windows. typing_bench: typing rates per keyboard layout into a
# recording client and a real xterm. Run both under scripts/test-desktop.
add_executable(snapshot_bench
    ${CMAKE_CURRENT_SOURCE_DIR}/snapshot_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/desktop_helpers.cpp
)
target_include_directories(snapshot_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(snapshot_bench PRIVATE platform X11::X11 test_support)
target_compile_definitions(snapshot_bench PRIVATE
    ZUXA_TYPING_TARGET="$<TARGET_FILE:typing_target>")
add_dependencies(snapshot_bench typing_target)

add_executable(typing_bench
    ${CMAKE_CURRENT_SOURCE_DIR}/typing_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/desktop_helpers.cpp
    ${CMAKE_SOURCE_DIR}/tests/platform/xterm_target.cpp
)
target_include_directories(typing_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(typing_bench PRIVATE platform X11::X11 test_support)
target_compile_definitions(typing_bench PRIVATE
    ZUXA_TYPING_TARGET="$<TARGET_FILE:typing_target>")
add_dependencies(typing_bench typing_target)
