# zuxa.exe itself, cross-built from this tree against the libraries of scripts/build-windows-deps
# (ZUXA_WINDOWS_DEPS, their prefix), then its packages, each checked under Wine inside
# scripts/test-desktop in the run's Wine prefix (fixture win32_wine of win32/wine_tests.cmake).
include(ExternalProject)

set(ZUXA_WINDOWS_DEPS "" CACHE PATH
    "The prefix of scripts/build-windows-deps; empty: zuxa.exe is not built")
if(NOT ZUXA_WINDOWS_DEPS)
    # Listed as skipped in the run's summary, with the reason, rather than left out unseen.
    add_test(NAME windows_program_not_built
        COMMAND sh -c "echo 'zuxa.exe is not built or tested: its Windows libraries are not built (scripts/build-windows-deps, or ZUXA_BUILD_WINDOWS_DEPS=1 ./test)'; exit 77")
    set_tests_properties(windows_program_not_built PROPERTIES SKIP_RETURN_CODE 77)
    return()
endif()
if(NOT EXISTS "${ZUXA_WINDOWS_DEPS}/bin/qt-cmake")
    message(FATAL_ERROR "ZUXA_WINDOWS_DEPS: no Windows Qt in ${ZUXA_WINDOWS_DEPS}")
endif()

set(WINDOWS_BUILD_DIR ${CMAKE_BINARY_DIR}/windows)
set(WINDOWS_LAYOUT ${WINDOWS_BUILD_DIR}/layout)
set(WINDOWS_PACKAGES ${WINDOWS_BUILD_DIR}/packages)
# A nested build of its own, two jobs beside the outer build's; it installs the layout the
# packages hold, so that the tests run what a user unpacks.
ExternalProject_Add(windows_program
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${WINDOWS_BUILD_DIR}
    CONFIGURE_COMMAND ${ZUXA_WINDOWS_DEPS}/bin/qt-cmake -S <SOURCE_DIR> -B <BINARY_DIR> -G Ninja
                      -DCMAKE_BUILD_TYPE=Release -DZUXA_WERROR=ON -DZUXA_BUILD_TESTS=OFF
                      -DZUXA_WINDOWS_TEST_PROGRAMS=ON
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j 2
    BUILD_ALWAYS ON
    INSTALL_COMMAND ${CMAKE_COMMAND} -E rm -rf ${WINDOWS_LAYOUT}
            COMMAND ${CMAKE_COMMAND} --install <BINARY_DIR> --prefix ${WINDOWS_LAYOUT}
    BUILD_BYPRODUCTS ${WINDOWS_LAYOUT}/zuxa.exe
)

set(WINDOWS_TEST ${CMAKE_CURRENT_LIST_DIR}/windows-test)
# The installer and the zip, made once by cpack (it takes a minute; not every build needs them).
add_test(NAME windows_packages_build
    COMMAND ${WINDOWS_TEST} packages ${WINDOWS_BUILD_DIR} ${WINDOWS_PACKAGES})
set_tests_properties(windows_packages_build PROPERTIES FIXTURES_SETUP windows_packages
                                                       TIMEOUT 600)

# zuxa_add_windows_test(NAME CHECK [PACKAGES] [more arguments...])
function(zuxa_add_windows_test name check)
    cmake_parse_arguments(T "PACKAGES" "" "" ${ARGN})
    add_test(NAME ${name} COMMAND ${WINDOWS_TEST} ${check} ${WINDOWS_LAYOUT} ${WINDOWS_PACKAGES}
                                  ${PROJECT_VERSION} ${T_UNPARSED_ARGUMENTS})
    set(fixtures win32_wine)
    if(T_PACKAGES)
        list(APPEND fixtures windows_packages)
    endif()
    # Wine programs share the run's display and wineserver (see win32/wine_tests.cmake).
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "${fixtures}" TIMEOUT 300
                                            SKIP_RETURN_CODE 77 RESOURCE_LOCK desktop)
endfunction()

# zuxa.exe of the layout as one command, for tests written for the Linux binary.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/zuxa-under-wine CONTENT
    "#!/bin/sh\nexec '${CMAKE_SOURCE_DIR}/tests/win32/wine-test' run '${WINDOWS_LAYOUT}/zuxa.exe' \"$@\"\n")
file(CHMOD ${CMAKE_BINARY_DIR}/zuxa-under-wine PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

zuxa_add_windows_test(windows_version_test version)
zuxa_add_windows_test(windows_layout_test layout)
zuxa_add_windows_test(windows_zip_test zip PACKAGES)
zuxa_add_windows_test(windows_installer_test installer PACKAGES)
zuxa_add_windows_test(windows_autostart_test autostart)
# The vendors' modules through the program's own loader (tests/windows/programs).
zuxa_add_windows_test(windows_vendor_modules_test modules
    ${WINDOWS_BUILD_DIR}/test-programs/vendor_module_probe.exe $<TARGET_FILE:fake_chat_server>)
# zuxa.exe without a console of its own: its verbs through pipes and in a console.
zuxa_add_windows_test(windows_console_test console
    ${WINDOWS_BUILD_DIR}/test-programs/console_parent.exe)

# The export verb's own tests, on zuxa.exe: a real SQLite file through sqlite3.dll, hard texts,
# files that are no database.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME windows_export_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/export/round_trip_test.py
            ${CMAKE_BINARY_DIR}/zuxa-under-wine)
set_tests_properties(windows_export_test PROPERTIES FIXTURES_REQUIRED win32_wine TIMEOUT 300
                                                    RESOURCE_LOCK desktop)

# The installed zuxa.exe end to end on the test desktop: installed once per run by its silent
# installer, then each check as a new user of the prefix (tests/windows/wine_e2e_test.py). The
# installer test first: it needs Program Files empty, and its install would first uninstall this
# one (an installer replaces the installation it finds).
set(WINE_E2E ${CMAKE_CURRENT_LIST_DIR}/wine_e2e_test.py)
add_test(NAME windows_e2e_install
    COMMAND ${Python3_EXECUTABLE} ${WINE_E2E} install ${WINDOWS_PACKAGES} ${PROJECT_VERSION})
set_tests_properties(windows_e2e_install PROPERTIES FIXTURES_SETUP windows_installed
    FIXTURES_REQUIRED "win32_wine;windows_packages" DEPENDS windows_installer_test TIMEOUT 300
    SKIP_RETURN_CODE 77 RESOURCE_LOCK desktop)
foreach(check window key dictation)
    add_test(NAME windows_e2e_${check}_test
        COMMAND ${Python3_EXECUTABLE} ${WINE_E2E} ${check} ${CMAKE_BINARY_DIR}
                ${CMAKE_BINARY_DIR}/win32)
    set_tests_properties(windows_e2e_${check}_test PROPERTIES
        FIXTURES_REQUIRED "win32_wine;windows_installed" TIMEOUT 300 SKIP_RETURN_CODE 77
        RESOURCE_LOCK desktop)
endforeach()
