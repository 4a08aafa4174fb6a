# The store's benchmark: save_speech, the queued save and the records tab's paged read at 10k, 100k and 1M rows.
add_executable(store_bench ${CMAKE_CURRENT_LIST_DIR}/store_bench.cpp)
target_link_libraries(store_bench PRIVATE store benchmark::benchmark)

# search_bench: the search index's build and searches over 1M records.
add_executable(search_bench ${CMAKE_CURRENT_LIST_DIR}/search_bench.cpp)
target_link_libraries(search_bench PRIVATE store SQLite::SQLite3)

# export_bench: the zuxa export process over 1M records, per format (time and peak memory).
add_executable(export_bench ${CMAKE_CURRENT_LIST_DIR}/export_bench.cpp)
target_link_libraries(export_bench PRIVATE store SQLite::SQLite3)
add_dependencies(export_bench zuxa)

# deletion_bench: a keeping time's deletion of half of 100k and 1M records, and a writer beside it.
add_executable(deletion_bench ${CMAKE_CURRENT_LIST_DIR}/deletion_bench.cpp)
target_link_libraries(deletion_bench PRIVATE store SQLite::SQLite3)
