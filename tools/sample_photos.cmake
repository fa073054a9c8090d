# The sample photos of the resource bundle, made at build time from the source photographs that
# scripts/setup fetches into .deps/sample-photos.
set(VELMORA_SAMPLE_SOURCES ${CMAKE_SOURCE_DIR}/.deps/sample-photos)
if(EXISTS ${VELMORA_SAMPLE_SOURCES}/bridge.jpg AND EXISTS ${VELMORA_SAMPLE_SOURCES}/lamp.jpg)
    set(sample_outputs)
    # The 4x images are made by the Instant engine, so its network must be in the bundle first.
    set(sample_network)
    if(TARGET instant_network)
        set(sample_network ${VELMORA_BUNDLE_DIR}/VelmoraRealSRANE.safetensors)
    endif()
    foreach(name bridge lamp)
        set(one_x ${VELMORA_BUNDLE_DIR}/sample_${name}_1x.jpg)
        set(four_x ${VELMORA_BUNDLE_DIR}/sample_${name}_4x.jpg)
        velmora_bundle_files(OUTPUT ${one_x} ${four_x}
            COMMAND make_sample_photo ${VELMORA_SAMPLE_SOURCES}/${name}.jpg ${one_x} ${four_x}
            DEPENDS make_sample_photo ${VELMORA_SAMPLE_SOURCES}/${name}.jpg ${sample_network}
            COMMENT "Making the ${name} sample photo")
        list(APPEND sample_outputs ${one_x} ${four_x})
    endforeach()
    add_custom_target(sample_photos ALL DEPENDS ${sample_outputs})
    add_dependencies(sample_photos resource_bundle)
    add_dependencies(velmora sample_photos)
else()
    message(WARNING "The sample photos' sources are missing: run scripts/setup")
endif()
