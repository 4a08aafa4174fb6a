# The Windows variants, cross-built with mingw-w64 as part of this build and run under Wine inside
# scripts/test-desktop. One Wine prefix per run (fixture win32_wine), in the run's own folder.
include(ExternalProject)

find_program(ZUXA_MINGW_CXX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
if(NOT ZUXA_MINGW_CXX)
    message(FATAL_ERROR "mingw-w64 is missing (g++-mingw-w64-x86-64); scripts/install-deps --test installs it")
endif()

set(WIN32_BUILD_DIR ${CMAKE_BINARY_DIR}/win32)
set(WIN32_PROGRAMS win32_platform_test win32_shell_test win32_helper powershell typing_target)
set(WIN32_BYPRODUCTS)
foreach(program ${WIN32_PROGRAMS})
    list(APPEND WIN32_BYPRODUCTS ${WIN32_BUILD_DIR}/${program}.exe)
endforeach()
# A nested build of its own: two jobs beside the outer build's.
ExternalProject_Add(win32_tests
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/tests/win32
    BINARY_DIR ${WIN32_BUILD_DIR}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64.cmake
               -DCMAKE_BUILD_TYPE=Release -DZUXA_WERROR=ON
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j 2
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${WIN32_BYPRODUCTS}
)

set(WINE_TEST ${CMAKE_SOURCE_DIR}/tests/win32/wine-test)
add_test(NAME win32_wine_setup COMMAND ${WINE_TEST} setup)
add_test(NAME win32_wine_cleanup COMMAND ${WINE_TEST} cleanup)
# Making the prefix shows windows on the shared display for a moment.
set_tests_properties(win32_wine_setup PROPERTIES FIXTURES_SETUP win32_wine TIMEOUT 120
                                                 SKIP_RETURN_CODE 77 RESOURCE_LOCK desktop)
set_tests_properties(win32_wine_cleanup PROPERTIES FIXTURES_CLEANUP win32_wine TIMEOUT 60
                                                   SKIP_RETURN_CODE 77)

# zuxa_add_wine_test(NAME PROGRAM FILTER [DESKTOP])
function(zuxa_add_wine_test name program filter)
    cmake_parse_arguments(T "DESKTOP" "" "" ${ARGN})
    add_test(NAME ${name}
        COMMAND ${WINE_TEST} run ${WIN32_BUILD_DIR}/${program}.exe --gtest_filter=${filter})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED win32_wine TIMEOUT 300
                                            SKIP_RETURN_CODE 77)
    if(T_DESKTOP)
        set_tests_properties(${name} PROPERTIES RESOURCE_LOCK desktop)
    endif()
endfunction()

# Keys, focus, the pointer, the clipboard and the windows on it are the shared display's. Every
# Wine program shares the run's wineserver and display, and one starting beside the hotkey test
# was seen to split a combination, so none runs beside another desktop test.
zuxa_add_wine_test(win32_input_test win32_platform_test "Win32/TypingBehaviour.*" DESKTOP)
zuxa_add_wine_test(win32_hotkeys_test win32_platform_test "Win32/HotkeyBehaviour.*" DESKTOP)
zuxa_add_wine_test(win32_clipboard_test win32_platform_test "Win32PowerShellClipboardTest.*" DESKTOP)
zuxa_add_wine_test(win32_app_tracker_test win32_platform_test "Win32AppTrackerTest.*" DESKTOP)
zuxa_add_wine_test(win32_process_test win32_platform_test "Win32ProcessRunnerTest.*" DESKTOP)
zuxa_add_wine_test(win32_autostart_test win32_platform_test "Win32RunKeyAutostartTest.*" DESKTOP)
zuxa_add_wine_test(win32_runtime_folder_test win32_platform_test "Win32RuntimeFolderTest.*" DESKTOP)
zuxa_add_wine_test(win32_local_channel_test win32_platform_test "Win32LocalChannelTest.*" DESKTOP)
zuxa_add_wine_test(win32_credential_store_test win32_platform_test "Win32CredentialStoreTest.*:Win32OsKeychainTest.*" DESKTOP)
zuxa_add_wine_test(win32_user_input_test win32_platform_test "Win32UserInputWatcherTest.*:Win32OwnInput.*" DESKTOP)
# With the AI layer's clock and time texts, in a zone away from UTC with a half hour, so that a
# clock that gave UTC or dropped the half hour would show.
zuxa_add_wine_test(win32_shell_test win32_shell_test "*" DESKTOP)
set_tests_properties(win32_shell_test PROPERTIES ENVIRONMENT "TZ=Asia/Kolkata")
