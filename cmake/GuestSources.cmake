# The guest's sources, for every build of it (native and web): the player's procedures and
# the host-neutral pieces of src/host. Sets GUEST_SOURCES, the console font's header among them.
file(GLOB GUEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/driver/*.cpp ${CMAKE_SOURCE_DIR}/src/keyboard/*.cpp
  ${CMAKE_SOURCE_DIR}/src/screen/*.cpp ${CMAKE_SOURCE_DIR}/src/effects/*.cpp
  ${CMAKE_SOURCE_DIR}/src/music/*.cpp
  ${CMAKE_SOURCE_DIR}/src/host/host.cpp ${CMAKE_SOURCE_DIR}/src/host/console.cpp
  ${CMAKE_SOURCE_DIR}/src/host/dos_files.cpp ${CMAKE_SOURCE_DIR}/src/host/scanout.cpp
  ${CMAKE_SOURCE_DIR}/src/host/virtual_host.cpp ${CMAKE_SOURCE_DIR}/src/host/text_mode.cpp
  ${CMAKE_SOURCE_DIR}/src/formats/text_screen.cpp)
list(FILTER GUEST_SOURCES EXCLUDE REGEX "src/driver/main\\.cpp$")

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
list(APPEND GUEST_SOURCES ${CONSOLE_FONT_HEADER})
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/host/text_mode.cpp PROPERTIES
  INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/generated/font OBJECT_DEPENDS ${CONSOLE_FONT_HEADER})
