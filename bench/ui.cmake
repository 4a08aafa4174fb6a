# details_bench: page loads of the details window's three tabs over a large store.
add_executable(details_bench ${CMAKE_CURRENT_LIST_DIR}/details_bench.cpp)
target_include_directories(details_bench PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(details_bench PRIVATE ui_details store SQLite::SQLite3 Qt6::Widgets
    benchmark::benchmark)
target_compile_definitions(details_bench PRIVATE ${ZUXA_QT_DEFINES})

# long_text_bench: a 1 MB and a 20 MB task text in the details window.
add_executable(long_text_bench ${CMAKE_CURRENT_LIST_DIR}/long_text_bench.cpp)
target_include_directories(long_text_bench PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(long_text_bench PRIVATE ui_details store SQLite::SQLite3 Qt6::Widgets
    benchmark::benchmark)
target_compile_definitions(long_text_bench PRIVATE ${ZUXA_QT_DEFINES})
