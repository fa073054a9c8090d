# libFuzzer targets, built with clang, AddressSanitizer and UndefinedBehaviorSanitizer in a build
# folder of their own (scripts/fuzz). Each compiles only the sources it exercises: nothing here
# links MLX, which is prebuilt without the sanitizers.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "VELMORA_FUZZ needs clang (libFuzzer); configure with CMAKE_CXX_COMPILER=clang++")
endif()
set(CMAKE_AUTOMOC OFF)
set(VELMORA_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer -g)

function(velmora_fuzz_flags name)
    target_compile_options(${name} PRIVATE ${VELMORA_FUZZ_FLAGS})
    target_link_options(${name} PRIVATE ${VELMORA_FUZZ_FLAGS})
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tools)
    target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json)
endfunction()

function(velmora_fuzzer name)
    add_executable(${name} ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}.cpp ${ARGN})
    velmora_fuzz_flags(${name})
endfunction()

# The records and image sources that two targets exercise, compiled once for both.
add_library(velmora_records OBJECT ${CMAKE_SOURCE_DIR}/src/velmora/core/records.cpp
    ${CMAKE_SOURCE_DIR}/src/velmora/core/image.cpp ${CMAKE_SOURCE_DIR}/src/velmora/core/png_encoder.cpp
    ${CMAKE_SOURCE_DIR}/src/vantremo/parallel.cpp ${CMAKE_SOURCE_DIR}/src/vantremo/durable_file.cpp
    ${CMAKE_SOURCE_DIR}/src/velmora/platform/remove_on_interrupt.cpp
    ${CMAKE_SOURCE_DIR}/src/velmora/platform/file_url.cpp
    ${CMAKE_SOURCE_DIR}/src/velmora/core/engines/memory_headroom.cpp)
velmora_fuzz_flags(velmora_records)
target_link_libraries(velmora_records PUBLIC Qt6::Core PkgConfig::VIPS ZLIB::ZLIB)

velmora_fuzzer(library_file_fuzz ${CMAKE_SOURCE_DIR}/src/velmora/core/library_file.cpp)
target_link_libraries(library_file_fuzz PRIVATE velmora_records)

velmora_fuzzer(image_fuzz)
target_link_libraries(image_fuzz PRIVATE velmora_records)

velmora_fuzzer(config_fuzz ${CMAKE_SOURCE_DIR}/src/vantremo/config.cpp)

velmora_fuzzer(safetensors_fuzz ${CMAKE_SOURCE_DIR}/src/vantremo/safetensors_check.cpp)

# The reader's header names the network's weight record, whose declaration includes MLX's array
# header; only the header is needed.
velmora_fuzzer(ncnn_fuzz ${CMAKE_SOURCE_DIR}/tools/instant_network/ncnn_model.cpp)
target_include_directories(ncnn_fuzz SYSTEM PRIVATE
    $<TARGET_PROPERTY:mlx,INTERFACE_INCLUDE_DIRECTORIES>)
