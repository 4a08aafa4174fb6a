# Main window: the minimal and the labelled Qt windows that bench/startup.sh compares zuxa with,
# and the log_message flood.
add_executable(bench_minimal_window ${CMAKE_CURRENT_LIST_DIR}/minimal_window.cpp)
target_link_libraries(bench_minimal_window PRIVATE Qt6::Widgets)
set_target_properties(bench_minimal_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

add_executable(log_flood_bench ${CMAKE_CURRENT_LIST_DIR}/log_flood_bench.cpp)
target_link_libraries(log_flood_bench PRIVATE ui_main)
set_target_properties(log_flood_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

add_executable(bench_labelled_window ${CMAKE_CURRENT_LIST_DIR}/labelled_window.cpp)
target_link_libraries(bench_labelled_window PRIVATE Qt6::Widgets)
set_target_properties(bench_labelled_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# A long day of dictation in compressed time: the real window, session and store, resident memory
# every simulated hour (run it inside scripts/test-desktop, or offscreen).
add_executable(dictation_soak ${CMAKE_CURRENT_LIST_DIR}/dictation_soak.cpp)
target_include_directories(dictation_soak PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(dictation_soak PRIVATE app test_support)
target_compile_definitions(dictation_soak PRIVATE ZUXA_ICONS_DIR="${CMAKE_SOURCE_DIR}/icons")
set_target_properties(dictation_soak PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
