# zuxa_wayland_protocol(TARGET XML): generates the client code of a Wayland protocol with
# wayland-scanner and adds it to TARGET; its header (<name>-client-protocol.h, from the XML's
# file name) is found through TARGET's include path.
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)

function(zuxa_wayland_protocol target xml)
    get_filename_component(name "${xml}" NAME_WE)
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols")
    set(header "${dir}/${name}-client-protocol.h")
    set(code "${dir}/${name}-protocol.c")
    add_custom_command(OUTPUT "${header}" "${code}"
        COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
        COMMAND ${WAYLAND_SCANNER} client-header "${xml}" "${header}"
        COMMAND ${WAYLAND_SCANNER} private-code "${xml}" "${code}"
        DEPENDS "${xml}"
        VERBATIM)
    target_sources(${target} PRIVATE "${header}" "${code}")
    target_include_directories(${target} PRIVATE "${dir}")
endfunction()
