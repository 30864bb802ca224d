#include "driver/main.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "driver/scene_file.h"
#include "driver/sequencer.h"
#include "host/console.h"
#include "host/dos_files.h"
#include "host/join_host.h"
#include "keyboard/keyboard.h"
#include "music/music.h"
#include "music/sound_system.h"
#include "screen/tables.h"
#include "screen/vga.h"

namespace sav {

namespace {

constexpr const char* kSceneFileMissing =
    "Virhe: 'SL.SEG' ei l\x94ydy. Etp\x84s n\x84\x84kk\x84\x84n demoa! H\x84 h\x84\x84!";
constexpr const char* kSceneFileBad = "Virhe: 'SL.SEG' on huono. Se ei vaan kelpaa. Kummaa?";
constexpr const char* kWaitMessage = "Odota... laskee...";
constexpr const char* kAbortMessage = "Demo keskeytetty. \x8eh.";

constexpr int kStatusFailure = 1;

std::string PadTo80(std::string text) {
  text.resize(80, ' ');
  return text;
}

void WriteCredits(Console& con) {
  const std::string blank(80, ' ');
  con.SetForeground(14);
  con.SetBackground(3);
  con.Write(blank);
  con.Write(PadTo80("  Demo py\x94rii Saviloma 1.0 -demogeneraattorin soittimella."));
  con.Write(blank);
  // The sound system's credit fills two rows.
  con.Write(
      PadTo80("  \x8e\x84net: MIDAS Sound System 0.32 -\x84\x84nij\x84rjestelm\x84n tapaan."));
  con.Write(PadTo80("  T\x84ss\x84 soittimessa moduulin soittaa libopenmpt."));
  con.Write(blank);
  con.SetForeground(1);
  con.SetBackground(3);
  con.Write(std::string("Saviloma demogeneraattori - jotta sin\x84kin kykenisit.") +
            std::string(28, ' '));
  con.Write(blank);
}

void AllocateWorkBuffers() try {
  Screen.picture_buf = NewBuffer();
  ClearBuffer(PictureBuf());
  Screen.work_buf_a = NewBuffer();
  ClearBuffer(WorkBufA());
  Screen.work_buf_b = NewBuffer();
  ClearBuffer(WorkBufB());
} catch (const std::bad_alloc&) {
  throw DosError{kOutOfMemory, "work buffers", "allocate"};
}

void ReleaseWorkBuffers() {
  Screen.picture_buf.reset();
  Screen.work_buf_a.reset();
  Screen.work_buf_b.reset();
}

// Where the run stands, so that each way out undoes exactly what was done.
struct RunStage {
  bool sound_initialised = false;
  bool in_graphics_mode = false;
  ShowEnd end;  // how it ended, for the caller
};

// Writes the line a failure ends the show with, and keeps it for the caller.
void WriteFailure(RunStage& stage, Console& con, const std::string& line) {
  stage.end.failure_line = line;
  con.WriteLine(line);
}

void LeaveGraphicsMode(RunStage& stage) {
  if (!stage.in_graphics_mode) return;
  stage.in_graphics_mode = false;
  SetVideoMode(3);
}

constexpr const char* kCloseFailure = "FATAL MIDAS uninitialization failure: ";

// Closes the sound system once. Returns the line to report when close fails, else nothing;
// the caller writes it once the display is back in text mode.
std::string CloseSound(RunStage& stage) {
  if (!stage.sound_initialised) return {};
  stage.sound_initialised = false;
  try {
    SoundClose();
    return {};
  } catch (const MidasError& e) {
    return kCloseFailure + e.message;
  }
}

int NormalEnd(RunStage& stage, Console& con) {
  StopMusic();
  LeaveGraphicsMode(stage);
  RestoreKeyboardHandler();
  const std::string close_failure = CloseSound(stage);
  if (!close_failure.empty()) {
    WriteFailure(stage, con, close_failure);
    return kStatusFailure;
  }
  ReleaseWorkBuffers();
  WriteCredits(con);
  return 0;
}

int AbortEnd(RunStage& stage, Console& con) {
  StopMusic();
  LeaveGraphicsMode(stage);
  const std::string close_failure = CloseSound(stage);
  ReleaseWorkBuffers();
  if (close_failure.empty()) {
    con.SetBackground(0);
    con.SetForeground(15);
    con.WriteLine(kAbortMessage);
  } else {
    WriteFailure(stage, con, close_failure);
  }
  RestoreKeyboardHandler();
  return close_failure.empty() ? 0 : kStatusFailure;
}

int RunTimeFailureEnd(RunStage& stage, Console& con, const DosError& e) {
  StopMusic();
  const std::string close_failure = CloseSound(stage);
  RestoreKeyboardHandler();
  LeaveGraphicsMode(stage);
  ReleaseWorkBuffers();
  WriteFailure(stage, con, close_failure.empty() ? DescribeDosError(e) : close_failure);
  return close_failure.empty() ? e.code : kStatusFailure;
}

int SoundFailureEnd(RunStage& stage, Console& con, const MidasError& e) {
  StopMusic();
  // The sound system closes itself before it reports.
  const std::string close_failure = CloseSound(stage);
  LeaveGraphicsMode(stage);
  if (!close_failure.empty()) {
    WriteFailure(stage, con, close_failure);
  } else {
    WriteFailure(stage, con, (e.during_close ? kCloseFailure : "MIDAS Error: ") + e.message);
  }
  RestoreKeyboardHandler();
  ReleaseWorkBuffers();
  return kStatusFailure;
}

int HostFailureEnd(RunStage& stage, Console& con, const HostFailure& e) {
  StopMusic();
  const std::string close_failure = CloseSound(stage);
  RestoreKeyboardHandler();
  LeaveGraphicsMode(stage);
  ReleaseWorkBuffers();
  if (!close_failure.empty()) WriteFailure(stage, con, close_failure);
  con.Reset();
  std::fprintf(stderr, "%s\n", e.message.c_str());
  return kStatusFailure;
}

// A console that could not be written (standard output on a full disk, a closed descriptor)
// lost the player's texts: say so once, after the show has shut down in its own order, and
// fail the run unless it failed already with a status of its own.
int ReportConsoleFailure(const Console& con, int status) {
  if (con.write_error() == 0) return status;
  std::fprintf(stderr, "%s: writing to standard output failed: %s\n", program_invocation_short_name,
               std::strerror(con.write_error()));
  return status == 0 ? kStatusFailure : status;
}

void ResetShowState() {
  ResetScreen();
  ResetKeyboard();
  ResetSequencer();
  ResetMusic();
  SceneFile = SceneFileState{};
}

int Show(RunStage& stage, Console& con) {
  if (!FileExists("SL.SEG")) {
    con.WriteLine(kSceneFileMissing);
    return kStatusFailure;
  }
  if (FileSizeOf("SL.SEG") != kSceneFileSize) {
    con.WriteLine(kSceneFileBad);
    return kStatusFailure;
  }
  con.WriteLine(kWaitMessage);
  AllocateWorkBuffers();
  ReadSceneFile();
  ResetSequencer();
  SceneFile.music_name = ModuleName(SceneData());
  BuildTables();
  SoundSetDefaults();
  stage.sound_initialised = true;
  SoundInit(CurrentHost());
  for (auto& key : Keyboard.key_down) key.store(0, std::memory_order_relaxed);
  InstallKeyboardHandler();
  stage.in_graphics_mode = true;
  SetVideoMode(0x13);
  StartMusic(SceneFile.music_name);
  PlayScenes();
  return NormalEnd(stage, con);
}

}  // namespace

std::string DescribeDosError(const DosError& e) {
  if (e.code == kOutOfMemory) return "Runtime error 203: not enough memory for the " + e.name;
  const char* what = "error";
  switch (e.code) {
    case kFileNotFound: what = "file not found"; break;
    case kPathNotFound: what = "path not found"; break;
    case kTooManyOpenFiles: what = "too many open files"; break;
    case kAccessDenied: what = "file access denied"; break;
    case kReadError: what = "disk read error"; break;
    default: break;
  }
  return "Runtime error " + std::to_string(e.code) + ": " + what + " (" + e.operation + " '" +
         e.name + "')";
}

int RunShow(Host& host, const std::filesystem::path& demo_dir) {
  return RunShow(host, DemoFiles{demo_dir, nullptr}, nullptr);
}

int RunShow(Host& host, const DemoFiles& demo, ShowEnd* end) {
  SetCurrentHost(&host);
  SetDemoFiles(demo);
  ResetShowState();
  Console& con = host.GetConsole();
  RunStage stage;
  int status;
  try {
    status = Show(stage, con);
  } catch (const AbortShow&) {
    stage.end.aborted = true;
    status = AbortEnd(stage, con);
  } catch (const DosError& e) {
    stage.end.dos_error = e;
    status = RunTimeFailureEnd(stage, con, e);
  } catch (const MidasError& e) {
    stage.end.sound_error = e;
    status = SoundFailureEnd(stage, con, e);
  } catch (const HostFailure& e) {
    status = HostFailureEnd(stage, con, e);
  } catch (const std::bad_alloc&) {
    // Memory the show needs on the way (the module's, a host's) ran out: DOS's heap overflow.
    const DosError e{kOutOfMemory, "show", "allocate"};
    stage.end.dos_error = e;
    status = RunTimeFailureEnd(stage, con, e);
  } catch (const std::exception& e) {
    // Nothing the demo holds should get here; if something does, leave as tidily as for a
    // window that would not open.
    status = HostFailureEnd(stage, con, HostFailure{std::string("saviloma: ") + e.what()});
  }
  con.Reset();
  stage.end.status = ReportConsoleFailure(con, status);
  if (end != nullptr) *end = stage.end;
  return stage.end.status;
}

int RunShowFrom(Host& real, const DemoFiles& demo, const ShowJoin& from, ShowEnd* end,
                bool* joined) {
  JoinHostOptions options;
  options.real = &real;
  if (from.scene <= 0) options.join_tick = from.tick;
  options.on_join = [&from](const JoinState& state) {
    SetSongHeard(true);
    if (from.on_join) from.on_join(state);
  };
  JoinHost join(std::move(options));
  if (from.scene > 0) SetSceneObserver(JoinAtScene(join, from.scene));
  SetSongHeard(false);
  const int status = RunShow(join, demo, end);
  SetSongHeard(true);
  SetSceneObserver({});
  if (joined != nullptr) *joined = join.joined();
  return status;
}

}  // namespace sav
