# The Instant network in the resource bundle, converted at build time from the ncnn files that
# scripts/setup.d/20-instant-network.sh fetched into .deps/instant-network.
set(INSTANT_NETWORK_DIR ${CMAKE_SOURCE_DIR}/.deps/instant-network)
set(INSTANT_NETWORK_PARAM ${INSTANT_NETWORK_DIR}/realesr-animevideov3-x4.param)
set(INSTANT_NETWORK_BIN ${INSTANT_NETWORK_DIR}/realesr-animevideov3-x4.bin)
if(EXISTS ${INSTANT_NETWORK_PARAM} AND EXISTS ${INSTANT_NETWORK_BIN})
    set(instant_outputs ${VELMORA_BUNDLE_DIR}/VelmoraRealSRANE.safetensors
        ${VELMORA_BUNDLE_DIR}/VelmoraRealSRANE.json)
    velmora_bundle_files(OUTPUT ${instant_outputs}
        COMMAND convert_instant_network ${INSTANT_NETWORK_PARAM} ${INSTANT_NETWORK_BIN}
            ${VELMORA_BUNDLE_DIR}
        DEPENDS convert_instant_network ${INSTANT_NETWORK_PARAM} ${INSTANT_NETWORK_BIN}
        COMMENT "Converting the Instant network into the resource bundle")
    add_custom_target(instant_network ALL DEPENDS ${instant_outputs})
    add_dependencies(instant_network resource_bundle)
    add_dependencies(velmora instant_network)
else()
    message(WARNING "The Instant network is missing from ${INSTANT_NETWORK_DIR}: run scripts/setup. "
        "Without it the Instant engine reports its network missing.")
endif()
