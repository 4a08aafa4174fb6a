# The session: from "recognized" to the first typed key (run it inside scripts/test-desktop).
add_executable(utterance_bench ${CMAKE_CURRENT_SOURCE_DIR}/utterance_bench.cpp)
target_link_libraries(utterance_bench PRIVATE speech benchmark::benchmark X11::X11)
target_include_directories(utterance_bench PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
