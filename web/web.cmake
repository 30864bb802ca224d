# The build for web browsers (Emscripten): the guest library, the page's player and two
# node programs, the virtual-time tool and the example demo's generator. Nothing of SDL,
# FFmpeg, the tests or the benchmarks. web/build.sh configures it with libopenmpt compiled
# for WebAssembly in SAVILOMA_WEB_OPENMPT_PREFIX.
set(SAVILOMA_WEB_OPENMPT_PREFIX "" CACHE PATH "libopenmpt built for WebAssembly")
if(NOT EXISTS "${SAVILOMA_WEB_OPENMPT_PREFIX}/lib/libopenmpt.a")
  message(FATAL_ERROR "No libopenmpt for WebAssembly in '${SAVILOMA_WEB_OPENMPT_PREFIX}': "
    "build with web/build.sh")
endif()
add_library(openmpt_wasm STATIC IMPORTED)
set_target_properties(openmpt_wasm PROPERTIES
  IMPORTED_LOCATION "${SAVILOMA_WEB_OPENMPT_PREFIX}/lib/libopenmpt.a"
  INTERFACE_INCLUDE_DIRECTORIES "${SAVILOMA_WEB_OPENMPT_PREFIX}/include")

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
# The guest throws to end a show (ESC, DOS errors, sound failures): exceptions stay on. SIMD:
# the effects' loops are written for the compiler to vectorise, and without it the wave and the
# smear take about three times as long, which a preview's way to a late scene adds up. Bulk
# memory: a block copy (the frame's to the video memory, every retrace) is one instruction the
# browser runs at its own memcpy's speed, where it was a loop of loads and stores.
add_compile_options(-fexceptions -msimd128 -mbulk-memory)
add_link_options(-fexceptions -sALLOW_MEMORY_GROWTH=1)

set(SAVILOMA_THREADS "")
include(cmake/SharedRooms.cmake)
target_link_libraries(saviloma_guest PUBLIC openmpt_wasm)

# The page's player. The guest's waits unwind to the browser's event loop and resume from a
# timer (Asyncify), so its procedures keep their shape.
file(GLOB WEB_HOST_SOURCES CONFIGURE_DEPENDS src/host/web/*.cpp)
# The Make view's part: the tool's scene script builder and check's findings over the page's own
# timeline (src/programs/web_timeline.cpp in place of check's), and the PCX writer.
set(WEB_CHECK_SOURCES src/programs/web_timeline.cpp src/tool/scene_script.cpp
  src/tool/shown_text.cpp src/tool/check/findings.cpp src/tool/check/reports.cpp)
# The flashes of a demo about to play are found as the desktop player finds them (flash_scan).
add_executable(saviloma-web src/programs/web_page.cpp src/programs/web_make.cpp
  ${WEB_HOST_SOURCES} ${WEB_CHECK_SOURCES} src/tool/flash_scan.cpp)
target_link_libraries(saviloma-web PRIVATE saviloma_guest saviloma_writers)
# libopenmpt never calls back into the player, so no wait can unwind through it; left to
# Asyncify's own analysis, every function of it that makes an indirect call or catches an
# exception would be instrumented as if it could, and the music of a preview's way to its scene
# would be mixed that much slower.
target_link_options(saviloma-web PRIVATE -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=65536
  "-sASYNCIFY_REMOVE=['OpenMPT::*','openmpt::*','openmpt_*','mpt::*']"
  -sMODULARIZE=1 -sEXPORT_NAME=createSavilomaPlayer -sEXPORT_ES6=1 -sENVIRONMENT=web -sINVOKE_RUN=0
  -sEXIT_RUNTIME=0 -sFILESYSTEM=1 -sEXPORTED_RUNTIME_METHODS=FS,ccall
)

# The virtual-time render under node, reading and writing the real file system: the native
# render's options that need no video encoder, its console output, dump and WAV.
add_executable(saviloma-tool-node src/programs/node_render.cpp src/tool/show_time.cpp
  src/tool/options.cpp src/tool/render_options.cpp
  src/output/capture/vga_dump.cpp src/output/capture/wav_file.cpp src/output/staged_file.cpp)
target_link_libraries(saviloma-tool-node PRIVATE saviloma_guest)
target_link_options(saviloma-tool-node PRIVATE -sNODERAWFS=1 -sEXIT_RUNTIME=1
  -sENVIRONMENT=node --pre-js ${CMAKE_SOURCE_DIR}/web/node_files.js)
set_target_properties(saviloma-tool-node PROPERTIES
  LINK_DEPENDS ${CMAKE_SOURCE_DIR}/web/node_files.js)

# The page's check under node, for the tests that hold it to the native one.
add_executable(saviloma-page-check-node web/test/page_check.cpp ${WEB_CHECK_SOURCES})
target_link_libraries(saviloma-page-check-node PRIVATE saviloma_guest)
target_link_options(saviloma-page-check-node PRIVATE -sNODERAWFS=1 -sEXIT_RUNTIME=1
  -sENVIRONMENT=node)

# The example demo's generator, a demo that plays every effect code and the demos the page's
# check is held to the native one on, run under node at build time and by the tests.
foreach(tool make-example-demo make-effects-demo make-timing-demos)
  if(tool STREQUAL make-example-demo)
    add_executable(${tool}-node examples/make_example_demo.cpp)
  else()
    string(REPLACE "-" "_" source ${tool})
    add_executable(${tool}-node web/test/${source}.cpp)
  endif()
  target_link_libraries(${tool}-node PRIVATE saviloma_writers saviloma_guest)
  target_link_options(${tool}-node PRIVATE -sNODERAWFS=1 -sEXIT_RUNTIME=1 -sENVIRONMENT=node)
endforeach()
