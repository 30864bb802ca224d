# The guest's sources, for every build of it (native and web): the player's procedures and
# the host-neutral pieces of src/host. Sets GUEST_SOURCES.
file(GLOB GUEST_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/driver/*.cpp ${CMAKE_SOURCE_DIR}/src/keyboard/*.cpp
  ${CMAKE_SOURCE_DIR}/src/screen/*.cpp ${CMAKE_SOURCE_DIR}/src/effects/*.cpp
  ${CMAKE_SOURCE_DIR}/src/music/*.cpp
  ${CMAKE_SOURCE_DIR}/src/host/host.cpp ${CMAKE_SOURCE_DIR}/src/host/console.cpp
  ${CMAKE_SOURCE_DIR}/src/host/dos_files.cpp ${CMAKE_SOURCE_DIR}/src/host/scanout.cpp
  ${CMAKE_SOURCE_DIR}/src/host/virtual_host.cpp ${CMAKE_SOURCE_DIR}/src/host/flashes.cpp)
list(FILTER GUEST_SOURCES EXCLUDE REGEX "src/driver/main\\.cpp$")
