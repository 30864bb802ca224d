// Linked before saviloma-tool-node (--pre-js): makes Emscripten's node file layer (NODERAWFS)
// answer as Linux does where the player's file rules depend on it.
// - Its open drops O_NONBLOCK and O_PATH and opens for reading, so that opening a FIFO waits
//   for a writer before the player can look at what it opened and refuse it. Here either
//   flag opens without waiting, as on Linux.
// - It holds every standard stream for a terminal (isatty says yes when the output is a file
//   or a pipe); node tells which are.
// - Its getenv sees none of node's environment (NO_COLOR among it); node's is added.
Module['preRun'] = [].concat(Module['preRun'] || [], () => {
  const O_NONBLOCK = 0o4000, O_PATH = 0o10000000;  // the C library's values
  const flagsForNode = NODEFS.flagsForNode;
  NODEFS.flagsForNode = (flags) => flagsForNode(flags) |
    (flags & (O_NONBLOCK | O_PATH) ? require('fs').constants.O_NONBLOCK : 0);
  const createStandardStreams = FS.createStandardStreams;
  FS.createStandardStreams = () => {
    createStandardStreams();
    for (let fd = 0; fd < 3; fd++) FS.streams[fd].tty = require('tty').isatty(fd);
  };
  Object.assign(ENV, process.env);
});
