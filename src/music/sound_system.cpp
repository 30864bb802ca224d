#include "music/sound_system.h"

#include <libopenmpt/libopenmpt.h>
#include <libopenmpt/libopenmpt_ext.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "host/dos_files.h"
#include "music/music.h"
#include "music/s3m_file.h"
#include "music/status_ring.h"

namespace sav {

struct SoundModule {
  openmpt_module_ext* ext = nullptr;
  openmpt_module* mod = nullptr;
  openmpt_module_ext_interface_interactive interactive{};
  bool has_interactive = false;
  bool silent = false;  // its samples emptied and mixed in mono: the timing only
  S3mFlow flow;
  bool played = false;  // rewound to the start when played again
  // While the song is unheard, every channel at volume zero: each channel's own volume (0: not
  // taken), given back when heard. Empty while heard.
  std::vector<double> own_volumes;
  int library_error = 0;  // the last error the library reported through its callback

  ~SoundModule() {
    if (ext != nullptr) openmpt_module_ext_destroy(ext);
  }
};

namespace {

SongRowObserver song_row_observer;
bool song_mixing = true;

struct SoundSettings {
  int mixing_rate = kAudioRate;
  std::size_t chunk_frames = 88;  // 2 ms: how stale a published status may be
};

// The audio thread's side: what it renders and where the song stands. Everything here is
// touched only with `lock` held, which the guest takes only to start or stop a module.
class ModuleRenderer final : public AudioSource {
 public:
  void Configure(const SoundSettings& settings) { settings_ = settings; }
  void Reset();
  void RenderAudio(int16_t* interleaved, std::size_t frames) override;
  int64_t NextChangeAfter(int64_t frame) const override { return ring.FirstChangeAfter(frame); }

  // Guest side, with the audio synced to the present.
  void Start(SoundModule* module);
  void Stop(SoundModule* module);
  // The playing song unheard or heard again (SetSongHeard), from the next tick on.
  void Hear(bool heard);

  StatusRing ring;  // read by the guest without the lock

 private:
  // RenderAudio's work, with the lock held. Kept out of line: in the web build every call that
  // might throw, made while a destructor (the lock's) is pending, goes out to a JavaScript
  // trampoline and back, and the library is called a few times for every 2 ms of the song.
  [[gnu::noinline]] void RenderLocked(int16_t* interleaved, std::size_t frames);
  std::size_t RenderStep(int16_t* out, std::size_t frames, PlayerStatus* point);
  void OnNewRow(PlayerStatus* point);
  void Expect(const S3mFlow& flow);  // where the row at last_ leads, and whether to watch it
  // Every channel of the playing song at volume zero, its own volumes kept. (A move of the
  // song's position leaves the channels' volumes as they are.)
  void Quieten();
  void GiveVolumesBack(SoundModule* module);

  std::mutex lock_;
  SoundSettings settings_;
  SoundModule* playing_ = nullptr;
  int64_t rendered_ = 0;  // frames since the audio opened
  int64_t last_publish_ = 0;
  PlayerStatus published_{};
  PlayerStatus last_{};      // where the library stood after the previous step
  PlayerStatus expected_{};  // where S3M's order says the current row leads
  bool watching_ = false;    // the current row ends in a return to position 0
  bool heard_ = true;        // kept by Reset: it is the program's choice, not the show's
  int32_t speed_before_ = 0, tempo_before_ = 0;
};

void ModuleRenderer::Reset() {
  std::lock_guard<std::mutex> guard(lock_);
  playing_ = nullptr;
  rendered_ = 0;
  last_publish_ = 0;
  published_ = last_ = expected_ = PlayerStatus{};
  watching_ = false;
  ring.Reset();
}

void ModuleRenderer::Start(SoundModule* module) {
  std::lock_guard<std::mutex> guard(lock_);
  if (module->played) openmpt_module_set_position_order_row(module->mod, 0, 0);
  module->played = true;
  playing_ = module;
  last_ = PlayerStatus{};
  Expect(module->flow);
  if (heard_) {
    GiveVolumesBack(module);
  } else {
    Quieten();
  }
}

void ModuleRenderer::Hear(bool heard) {
  std::lock_guard<std::mutex> guard(lock_);
  heard_ = heard;
  if (playing_ == nullptr) return;
  if (heard) {
    GiveVolumesBack(playing_);
  } else {
    Quieten();
  }
}

void ModuleRenderer::Quieten() {
  SoundModule* module = playing_;
  if (!module->has_interactive || module->flow.channel_volumes) return;
  const int32_t channels = openmpt_module_get_num_channels(module->mod);
  module->own_volumes.resize(static_cast<std::size_t>(std::max(channels, 0)), 0.0);
  for (int32_t c = 0; c < channels; ++c) {
    const double volume = module->interactive.get_channel_volume(module->ext, c);
    if (volume == 0.0) continue;
    module->own_volumes[static_cast<std::size_t>(c)] = volume;
    module->interactive.set_channel_volume(module->ext, c, 0.0);
  }
}

void ModuleRenderer::GiveVolumesBack(SoundModule* module) {
  for (std::size_t c = 0; c < module->own_volumes.size(); ++c) {
    const double volume = module->own_volumes[c];
    if (volume != 0.0) {
      module->interactive.set_channel_volume(module->ext, static_cast<int32_t>(c), volume);
    }
  }
  module->own_volumes.clear();
}

void ModuleRenderer::Expect(const S3mFlow& flow) {
  bool wrapped = false;
  expected_ = NextSongRow(flow, last_, &wrapped);
  // A row that leads back to itself cannot be told from its repetition, so it is not watched.
  watching_ = wrapped && expected_ != last_;
}

void ModuleRenderer::Stop(SoundModule* module) {
  std::lock_guard<std::mutex> guard(lock_);
  if (playing_ == module) playing_ = nullptr;
}

// libopenmpt follows S3M's order except in one place: when the song returns to the start
// from beyond an entry 255 (reached by a position jump), it restarts at the first entry after
// that 255, taking it for the start of a second song. Rows that end in such a return are
// rendered a frame at a time, so the library's step is seen one frame after it happens and
// can be put right by moving it to where S3M goes.
void ModuleRenderer::OnNewRow(PlayerStatus* point) {
  if (watching_ && *point != expected_) {
    openmpt_module_set_position_order_row(playing_->mod, expected_.position, expected_.row);
    // The move recomputes speed and tempo from the song's start; a return to the start
    // keeps the ones playing.
    if (playing_->has_interactive) {
      playing_->interactive.set_current_speed(playing_->ext, speed_before_);
      playing_->interactive.set_current_tempo(playing_->ext, tempo_before_);
    }
    *point = expected_;
  }
  last_ = *point;
  Expect(playing_->flow);
  if (song_row_observer) song_row_observer(point->position, point->row);
}

std::size_t ModuleRenderer::RenderStep(int16_t* out, std::size_t frames, PlayerStatus* point) {
  if (playing_ == nullptr) {
    std::fill(out, out + 2 * frames, int16_t{0});
    *point = PlayerStatus{};
    return frames;
  }
  openmpt_module* mod = playing_->mod;
  if (watching_) {
    frames = 1;
    speed_before_ = openmpt_module_get_current_speed(mod);
    tempo_before_ = openmpt_module_get_current_tempo(mod);
  }
  // Mono costs the library half the work of its mix buffer and output. Switching between the
  // two sets up its output stage again, which leaves every channel where it stands.
  const bool unmixed = playing_->silent || !playing_->own_volumes.empty();
  auto read = [&]() {
    return unmixed
               ? openmpt_module_read_mono(mod, settings_.mixing_rate, frames, out)
               : openmpt_module_read_interleaved_stereo(mod, settings_.mixing_rate, frames, out);
  };
  std::size_t got = read();
  // Looping forever, the library should never reach an end; if it does, it starts over.
  if (got == 0) got = read();
  // An unmixed song's mono frames are silence (but for an unheard song's first tick, fading
  // out); so are the stereo frames they stand for.
  std::fill(out + (unmixed ? 0 : 2 * got), out + 2 * frames, int16_t{0});
  const int32_t order = openmpt_module_get_current_order(mod);
  const int32_t row = openmpt_module_get_current_row(mod);
  *point = PlayerStatus{static_cast<uint16_t>(std::max(order, 0)),
                        static_cast<uint16_t>(std::max(row, 0))};
  if (*point != last_) OnNewRow(point);
  return frames;
}

void ModuleRenderer::RenderAudio(int16_t* interleaved, std::size_t frames) {
  std::lock_guard<std::mutex> guard(lock_);
  RenderLocked(interleaved, frames);
}

void ModuleRenderer::RenderLocked(int16_t* interleaved, std::size_t frames) {
  std::size_t done = 0;
  while (done < frames) {
    PlayerStatus point;
    const std::size_t step = std::min(frames - done, settings_.chunk_frames);
    const std::size_t n = RenderStep(interleaved + 2 * done, step, &point);
    done += n;
    rendered_ += static_cast<int64_t>(n);
    // A frame-by-frame row still publishes only every chunk, so the ring keeps covering the
    // same stretch of time.
    if (point != published_ ||
        rendered_ - last_publish_ >= static_cast<int64_t>(settings_.chunk_frames) ||
        done == frames) {
      ring.Publish(rendered_, point);
      published_ = point;
      last_publish_ = rendered_;
    }
  }
}

// The sound system's state, in one place.
struct SoundSystemState {
  SoundSettings settings;
  Host* host = nullptr;  // from init to close
  std::vector<std::unique_ptr<SoundModule>> modules;
  SoundModule* playing = nullptr;
  PlayerStatus status;
  ModuleRenderer renderer;
};

SoundSystemState& Sound() {
  static SoundSystemState state;
  return state;
}

[[noreturn]] void Fail(MidasErrorCode code) {
  throw MidasError{code, MidasErrorText(code), false};
}

// Reads on to [have, want) of the file into `bytes`, stopping early at its end. Throws
// DosError.
void ReadRange(DosFile& file, std::vector<uint8_t>& bytes, std::size_t want) {
  const std::size_t have = bytes.size();
  bytes.resize(want);
  // Fewer at the end, as when the file shrinks while being read: what is there is checked later.
  bytes.resize(have + file.Read(bytes.data() + have, want - have));
}

// The module's bytes, as far as its header's parts reach and no further, so that whatever
// follows them (however large) is never read.
std::vector<uint8_t> ReadModuleFile(const char* name) {
  const std::string_view demo_name(name != nullptr ? name : "");
  if (demo_name.empty()) Fail(MidasErrorCode::kFileNotFound);
  std::optional<DosFile> file;
  try {
    file.emplace(demo_name);
  } catch (const DosError& e) {
    // A FIFO, device or directory is refused as access denied: the sound system's line for
    // a file that is there but cannot be opened.
    if (e.code == kFileNotFound || e.code == kPathNotFound) Fail(MidasErrorCode::kFileNotFound);
    Fail(MidasErrorCode::kUnableToOpen);
  }
  std::vector<uint8_t> bytes;
  try {
    const uint64_t size = file->Size();
    ReadRange(*file, bytes, static_cast<std::size_t>(std::min<uint64_t>(size, kS3mHeadReach)));
    const uint64_t reach = S3mReach(bytes);
    if (reach > kS3mAddressable) Fail(MidasErrorCode::kInvalidModule);
    // The library holds every instrument's sample data apart, so instruments that claim the
    // same bytes multiply them. Both refusals come before the samples are read. Claims that
    // add up to more than the stretch of file the parts span overlap, which no tracker writes:
    // a bad file. Claims that fit it but pass the sound system's sample memory are a module
    // too large for the machine, as the DOS player would have found: out of memory.
    const uint64_t samples = S3mSampleTotal(bytes);
    if (samples > reach) Fail(MidasErrorCode::kInvalidModule);
    if (samples > kS3mSampleMemory) Fail(MidasErrorCode::kOutOfMemory);
    if (reach < bytes.size()) {
      bytes.resize(static_cast<std::size_t>(reach));
    } else if (reach > bytes.size() && size > bytes.size()) {
      ReadRange(*file, bytes, static_cast<std::size_t>(std::min(reach, size)));
    }
  } catch (const DosError& e) {
    Fail(e.operation == "size" ? MidasErrorCode::kUnableToOpen : MidasErrorCode::kUnableToRead);
  }
  return bytes;
}

int RecordLibraryError(int error, void* user) {
  *static_cast<int*>(user) = error;
  return OPENMPT_ERROR_FUNC_RESULT_NONE;
}

std::unique_ptr<SoundModule> CreateModule(std::vector<uint8_t>& bytes) {
  switch (CheckS3m(bytes)) {
    case S3mCheck::kNotS3m: Fail(MidasErrorCode::kInvalidModule);
    case S3mCheck::kTruncated: Fail(MidasErrorCode::kUnexpectedEnd);
    case S3mCheck::kOk: break;
  }
  FixPatternBreakRows(bytes);
  auto module = std::make_unique<SoundModule>();
  if (!song_mixing) {
    EmptySamples(bytes);
    module->silent = true;
  }
  module->flow = ReadS3mFlow(bytes);
  // Dither draws on a random generator: off, so that every render is the same.
  const openmpt_module_initial_ctl ctls[] = {{"dither", "0"}, {nullptr, nullptr}};
  // The library reports running out of memory through its error callback, not by throwing;
  // it is the sound system's own out-of-memory failure, not a bad file.
  int create_error = 0;
  module->ext = openmpt_module_ext_create_from_memory(
      bytes.data(), bytes.size(), openmpt_log_func_silent, nullptr, RecordLibraryError,
      &module->library_error, &create_error, nullptr, ctls);
  auto fail_invalid = [&module, &create_error]() {
    if (create_error == OPENMPT_ERROR_OUT_OF_MEMORY ||
        module->library_error == OPENMPT_ERROR_OUT_OF_MEMORY) {
      Fail(MidasErrorCode::kOutOfMemory);
    }
    Fail(MidasErrorCode::kInvalidModule);
  };
  if (module->ext == nullptr) fail_invalid();
  module->mod = openmpt_module_ext_get_module(module->ext);
  const char* type = openmpt_module_get_metadata(module->mod, "type");
  const bool is_s3m = type != nullptr && std::strcmp(type, "s3m") == 0;
  openmpt_free_string(type);
  if (!is_s3m) fail_invalid();
  openmpt_module_set_repeat_count(module->mod, -1);
  openmpt_module_ctl_set_integer(module->mod, "dither", 0);
  module->has_interactive =
      openmpt_module_ext_get_interface(module->ext, LIBOPENMPT_EXT_C_INTERFACE_INTERACTIVE,
                                       &module->interactive, sizeof module->interactive) != 0;
  return module;
}

bool IsLoaded(SoundModule* module) {
  const auto& all = Sound().modules;
  return module != nullptr &&
         std::any_of(all.begin(), all.end(), [module](const auto& m) { return m.get() == module; });
}

}  // namespace

void SoundSystemSetDefaults() {
  Sound().settings = SoundSettings{};
}

void SoundSystemInit(Host& host) {
  SoundSystemState& s = Sound();
  if (s.host != nullptr) return;
  s.renderer.Reset();
  s.renderer.Configure(s.settings);
  s.status = PlayerStatus{};
  host.OpenAudio(s.renderer);
  s.host = &host;
}

ModuleHandle SoundSystemLoadModule(const char* name) {
  try {
    std::vector<uint8_t> bytes = ReadModuleFile(name);
    std::unique_ptr<SoundModule> module = CreateModule(bytes);
    Sound().modules.push_back(std::move(module));
    return Sound().modules.back().get();
  } catch (const std::bad_alloc&) {
    Fail(MidasErrorCode::kOutOfMemory);
  }
}

void SoundSystemPlayModule(ModuleHandle module, int /*extra_channels*/) {
  SoundSystemState& s = Sound();
  if (s.host == nullptr) Fail(MidasErrorCode::kNotInitialized);
  if (!IsLoaded(module)) Fail(MidasErrorCode::kInvalidHandle);
  if (s.playing != nullptr) SoundSystemStopModule(s.playing);
  // The song starts at the present frame, not at whatever the host last rendered up to.
  s.host->SyncAudio();
  s.renderer.Start(module);
  s.playing = module;
}

const PlayerStatus& SoundSystemStatus() {
  SoundSystemState& s = Sound();
  if (s.host == nullptr || s.playing == nullptr) {
    s.status = PlayerStatus{};
    return s.status;
  }
  s.host->SyncAudio();
  const PlayerStatus point = s.renderer.ring.Read(s.host->AudibleFrames());
  s.status.position = point.position;
  s.status.row = point.row;
  return s.status;
}

void SoundSystemStopModule(ModuleHandle module) {
  SoundSystemState& s = Sound();
  if (module == nullptr || s.playing != module) return;
  // Render up to the present first: what was heard until the stop stays what it was.
  if (s.host != nullptr) s.host->SyncAudio();
  s.renderer.Stop(module);
  s.playing = nullptr;
  s.status = PlayerStatus{};
}

void SoundSystemFreeModule(ModuleHandle module) {
  if (!IsLoaded(module)) return;
  SoundSystemStopModule(module);
  auto& all = Sound().modules;
  all.erase(
      std::remove_if(all.begin(), all.end(), [module](const auto& m) { return m.get() == module; }),
      all.end());
}

void SoundSystemClose() {
  SoundSystemState& s = Sound();
  if (s.host == nullptr) return;
  if (s.playing != nullptr) SoundSystemStopModule(s.playing);
  Host* host = s.host;
  s.host = nullptr;  // a second close does nothing, whatever happens below
  try {
    host->CloseAudio();
  } catch (const HostFailure& failure) {
    throw MidasError{MidasErrorCode::kAudioCloseFailed, failure.message, true};
  }
  s.modules.clear();
  s.status = PlayerStatus{};
}

void SetSongRowObserver(SongRowObserver observer) {
  song_row_observer = std::move(observer);
}

void SetSongMixing(bool mixed) {
  song_mixing = mixed;
}

void SetSongHeard(bool heard) {
  Sound().renderer.Hear(heard);
}

void ResetSoundSystem() {
  SoundSystemState& s = Sound();
  s.host = nullptr;
  s.playing = nullptr;
  s.renderer.Reset();
  s.modules.clear();
  s.status = PlayerStatus{};
  s.settings = SoundSettings{};
}

}  // namespace sav
