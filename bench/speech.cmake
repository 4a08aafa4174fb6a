# The session: from "recognized" to the first typed key (run it inside scripts/test-desktop).
add_executable(utterance_bench ${CMAKE_CURRENT_SOURCE_DIR}/utterance_bench.cpp)
target_link_libraries(utterance_bench PRIVATE speech benchmark::benchmark X11::X11)
target_include_directories(utterance_bench PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)

# The speech-service layer: CPU, memory and result delay while listening (fake service in-process).
add_executable(recognizer_bench ${CMAKE_CURRENT_SOURCE_DIR}/recognizer_bench.cpp)
target_link_libraries(recognizer_bench PRIVATE speech_azure fake_speech test_support)
target_include_directories(recognizer_bench PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)

# Endurance of the speech link: real-time audio through the pipe microphone, forced closes
# (run it inside scripts/test-desktop; ZUXA_SOAK_MINUTES sets the length, default 10).
add_executable(speech_soak ${CMAKE_CURRENT_SOURCE_DIR}/speech_soak.cpp)
target_link_libraries(speech_soak PRIVATE speech_azure fake_speech nlohmann_json::nlohmann_json)
target_include_directories(speech_soak PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)

# Start and Stop of the real binary while a phrase types (run it inside scripts/test-desktop).
add_executable(session_toggle_bench ${CMAKE_CURRENT_SOURCE_DIR}/session_toggle_bench.cpp)
target_link_libraries(session_toggle_bench PRIVATE fake_speech X11::X11 X11::Xtst)
target_include_directories(session_toggle_bench PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
target_compile_definitions(session_toggle_bench PRIVATE
    ZUXA_BINARY="$<TARGET_FILE:zuxa>" ZUXA_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
add_dependencies(session_toggle_bench zuxa)
