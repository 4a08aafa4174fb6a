# The store's benchmark: save_speech and the records tab's paged read at 10k, 100k and 1M rows.
add_executable(store_bench ${CMAKE_CURRENT_LIST_DIR}/store_bench.cpp)
target_link_libraries(store_bench PRIVATE store benchmark::benchmark)
