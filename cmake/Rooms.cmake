# The rooms of src/, from the top down. Code in a room includes only headers of its own room
# and of the rooms below it, and its library links only libraries of rooms below it. The test
# Rooms.IncludesRunDownOnly (cmake/CheckRooms.cmake) holds every include to this order.
#
#   programs      the mains: the player, the tool, the web page, the node render (wiring only)
#   tool          saviloma-tool's commands: render, check, seg
#   host/desktop  the SDL2 host
#   host/web      the web page's host (Emscripten)
#   output        what the programs write: PNG, staged files, the capture sinks
#   driver        start-up and shut-down, the scene file, the sequencer
#   effects       the scene waits and fades, and the seven effects
#   screen        buffers, frame buffer and DAC, the PCX loader, the tables
#   keyboard      the keyboard handler and the abort polls
#   music         music control over a sound-system interface; the libopenmpt sound system
#   host          the host interface and its core, the console, the demo's files, virtual time
#   writers       the writers of demos: scene files, PCX, S3M
#   formats       the on-disk layouts and the text screen's model
set(SAVILOMA_ROOMS programs tool host/desktop host/web output driver effects screen keyboard
  music host writers formats)
