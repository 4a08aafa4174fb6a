add_executable(ai_bench ${CMAKE_CURRENT_LIST_DIR}/ai_bench.cpp)
target_link_libraries(ai_bench PRIVATE ai ai_openai benchmark::benchmark)
set_target_properties(ai_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
