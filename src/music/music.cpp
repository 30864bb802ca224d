#include "music/music.h"

#include <array>

#include "music/sound_system.h"

namespace sav {

namespace {

constexpr std::size_t kMusicNameLength = 12;

struct MusicState {
  ModuleHandle music_module = nullptr;  // MusicModule: empty until StartMusic has loaded it
  std::array<char, kMusicNameLength + 1> name_buffer{};
  Host* host = nullptr;  // the host the sound system was initialised on
};

MusicState Music;

}  // namespace

void SoundSetDefaults() {
  SoundSystemSetDefaults();
}

void SoundInit(Host& host) {
  SoundSystemInit(host);
  Music.host = &host;
}

void SoundClose() {
  Music.host = nullptr;
  SoundSystemClose();
}

void StartMusic(const std::string& music_name) {
  // A scene file's name field holds at most 12 characters; the buffer keeps exactly those and
  // the zero byte that ends them.
  Music.name_buffer.fill(0);
  music_name.copy(Music.name_buffer.data(), kMusicNameLength);
  Music.music_module = SoundSystemLoadModule(Music.name_buffer.data());
  SoundSystemPlayModule(Music.music_module, 0);
}

void StopMusic() {
  if (Music.music_module == nullptr) return;
  ModuleHandle module = Music.music_module;
  Music.music_module = nullptr;
  SoundSystemStopModule(module);
  SoundSystemFreeModule(module);
}

const char* MidasErrorText(MidasErrorCode code) {
  switch (code) {
    case MidasErrorCode::kFileNotFound: return "File does not exist";
    case MidasErrorCode::kUnableToOpen: return "Unable to open file";
    case MidasErrorCode::kUnableToRead: return "Unable to read file";
    case MidasErrorCode::kInvalidModule: return "Invalid module file";
    case MidasErrorCode::kUnexpectedEnd: return "Unexpected end of file";
    case MidasErrorCode::kOutOfMemory: return "Out of conventional memory";
    case MidasErrorCode::kNotInitialized: return "Sound system not initialized";
    case MidasErrorCode::kInvalidHandle: return "Invalid module handle";
    case MidasErrorCode::kAudioCloseFailed: return "Unable to close the audio";
  }
  return "Unknown error";
}

PlayerStatus QueryStatus() {
  const PlayerStatus& status = SoundSystemStatus();
  const PlayerStatus result = status;
  // Between two polls time must move on: the virtual host advances here, the desktop host
  // gives the core away for a moment.
  if (Music.host != nullptr) Music.host->PollPause();
  return result;
}

void ResetMusic() {
  Music = MusicState{};
  ResetSoundSystem();
}

}  // namespace sav
