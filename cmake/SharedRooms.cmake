# The rooms every build of the player shares, native and web, each a library of its own that
# links only the rooms below it (cmake/Rooms.cmake has the order):
#   saviloma_formats  the on-disk layouts and the text screen's model
#   saviloma_writers  the writers of demos
#   saviloma_host     the host interface and its core, the console, the demo's files, virtual time
#   saviloma_guest    the player's procedures: music, keyboard, screen, effects, driver
# The including file links saviloma_guest to its libopenmpt and sets SAVILOMA_THREADS to the
# threads library (the native build), or leaves it empty (the web build).

# A room's library: static, or an interface library while the room has headers only.
function(saviloma_room_library name)
  cmake_parse_arguments(ROOM "" "" "SOURCES;LINKS" ${ARGN})
  if(ROOM_SOURCES)
    add_library(${name} STATIC ${ROOM_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ROOM_LINKS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ROOM_LINKS})
  endif()
endfunction()

file(GLOB FORMATS_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/formats/*.cpp)
saviloma_room_library(saviloma_formats SOURCES ${FORMATS_SOURCES})

file(GLOB WRITERS_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/writers/*.cpp)
saviloma_room_library(saviloma_writers SOURCES ${WRITERS_SOURCES} LINKS saviloma_formats)

# The text screen's font, from Debian's console-data, as a header under the build tree.
set(SAVILOMA_CONSOLE_FONT /usr/share/consolefonts/default8x16.psf.gz CACHE FILEPATH
  "The 8x16 PSF console font the text screen is drawn in")
if(NOT EXISTS "${SAVILOMA_CONSOLE_FONT}")
  message(FATAL_ERROR "No console font '${SAVILOMA_CONSOLE_FONT}': install console-data")
endif()
set(CONSOLE_FONT_HEADER ${CMAKE_BINARY_DIR}/generated/font/console_font.h)
add_custom_command(OUTPUT ${CONSOLE_FONT_HEADER}
  COMMAND ${CMAKE_COMMAND} -DFONT=${SAVILOMA_CONSOLE_FONT} -DOUTPUT=${CONSOLE_FONT_HEADER}
    -P ${CMAKE_SOURCE_DIR}/cmake/ConsoleFont.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/ConsoleFont.cmake ${SAVILOMA_CONSOLE_FONT}
  COMMENT "Console font header")
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/host/text_mode.cpp PROPERTIES
  INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/generated/font OBJECT_DEPENDS ${CONSOLE_FONT_HEADER})

file(GLOB HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/host/*.cpp)
# Zip demos need libzip, which only the native build links (see CMakeLists.txt).
list(FILTER HOST_SOURCES EXCLUDE REGEX "src/host/zip_demo\\.cpp$")
saviloma_room_library(saviloma_host SOURCES ${HOST_SOURCES} ${CONSOLE_FONT_HEADER}
  LINKS saviloma_formats ${SAVILOMA_THREADS})

file(GLOB GUEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/music/*.cpp ${CMAKE_SOURCE_DIR}/src/keyboard/*.cpp
  ${CMAKE_SOURCE_DIR}/src/screen/*.cpp ${CMAKE_SOURCE_DIR}/src/effects/*.cpp
  ${CMAKE_SOURCE_DIR}/src/driver/*.cpp)
saviloma_room_library(saviloma_guest SOURCES ${GUEST_SOURCES} LINKS saviloma_host)
