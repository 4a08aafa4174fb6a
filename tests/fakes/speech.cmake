# The fake speech service (recognition WebSocket and text-to-speech REST): a library for tests
# and the standalone fake_speech_server program for the end-to-end run.
if(NOT TARGET PkgConfig::HTTPLIB)
    pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
endif()
add_library(fake_speech STATIC
    ${CMAKE_CURRENT_LIST_DIR}/fake_speech_service.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fake_speech_tts_server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/raw_web_socket.cpp
)
target_include_directories(fake_speech PUBLIC ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(fake_speech PUBLIC speech_azure Qt6::Core Qt6::Network
    PkgConfig::HTTPLIB Threads::Threads nlohmann_json::nlohmann_json)

add_executable(fake_speech_server ${CMAKE_CURRENT_LIST_DIR}/fake_speech_server_main.cpp)
target_link_libraries(fake_speech_server PRIVATE fake_speech)
set_target_properties(fake_speech_server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
