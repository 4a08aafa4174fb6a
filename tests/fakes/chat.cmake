# The fake chat-completions service: a library for tests and a standalone program for the
# end-to-end run.
if(NOT TARGET PkgConfig::HTTPLIB)
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
add_library(fake_chat STATIC ${CMAKE_CURRENT_LIST_DIR}/fake_chat_server.cpp)
target_include_directories(fake_chat PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(fake_chat PUBLIC PkgConfig::HTTPLIB Threads::Threads nlohmann_json::nlohmann_json)

add_executable(fake_chat_server ${CMAKE_CURRENT_LIST_DIR}/fake_chat_server_main.cpp)
target_link_libraries(fake_chat_server PRIVATE fake_chat)
set_target_properties(fake_chat_server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
