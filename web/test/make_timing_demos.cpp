// Writes the demos on which the page's check is held to the native one (page_check.test.mjs),
// each in a folder of its own under DIR: every effect over quick and slow songs, songs that
// jump back, skip a position, break off their patterns early, stand still on one row or come
// round only after a short position a strobe misses, a missing picture, a module that is not
// S3M, stray commands, a scene file without an end record, and 41 scenes over ten minutes.
//
//   make-timing-demos DIR
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "writers/files.h"
#include "writers/pcx_writer.h"
#include "writers/s3m_writer.h"
#include "writers/scene_writer.h"

namespace {

using namespace sav::writers;
namespace fs = std::filesystem;

// A song of `orders` over patterns whose rows `cells` add to (a jump, a break).
S3mSong Song(std::vector<uint8_t> orders, uint8_t speed, uint8_t tempo,
             const std::vector<std::pair<int, S3mCell>>& cells = {}) {
  S3mSong song = SimpleSong(std::move(orders), speed, tempo);
  for (const auto& [pattern, cell] : cells) {
    song.patterns[static_cast<std::size_t>(pattern)].cells.push_back(cell);
  }
  return song;
}

void Demo(const fs::path& dir, const S3mSong* song, const std::vector<SceneRecord>& scenes,
          std::vector<std::string> pictures = {"KUVA.PCX"}) {
  fs::create_directories(dir);
  if (song != nullptr) WriteS3mFile(dir / "MUSA.S3M", *song);
  for (std::size_t k = 0; k < pictures.size(); ++k) {
    WriteBytes(dir / pictures[k], MarkedPicture(static_cast<int>(k)));
  }
  WriteBytes(dir / "SL.SEG", SceneFileBytes("MUSA.S3M", scenes));
}

std::vector<SceneRecord> EveryEffect() {
  std::vector<SceneRecord> scenes;
  for (uint8_t effect = 0; effect < 8; ++effect) scenes.push_back(Picture("KUVA.PCX", effect));
  scenes.push_back(Empty());
  scenes.push_back(Picture("KUVA.PCX", 200));
  scenes.push_back(Picture("KUVA.PCX", 1));
  scenes.push_back(End());
  return scenes;
}

std::vector<SceneRecord> Repeated(uint8_t effect, int count) {
  std::vector<SceneRecord> scenes(static_cast<std::size_t>(count), Picture("KUVA.PCX", effect));
  scenes.push_back(End());
  return scenes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-timing-demos DIR\n");
    return 2;
  }
  const fs::path dir = argv[1];
  std::vector<uint8_t> ten;
  for (uint8_t i = 0; i < 12; ++i) ten.push_back(i);

  const S3mSong quick = Song(ten, 2, 250);
  const S3mSong slow = Song(ten, 6, 125);
  const S3mSong odd = Song(ten, 3, 97);
  Demo(dir / "quick", &quick, EveryEffect());
  Demo(dir / "slow", &slow, EveryEffect());
  Demo(dir / "odd-tempo", &odd, EveryEffect());
  for (uint8_t effect = 0; effect < 7; ++effect) {
    Demo(dir / ("only-" + std::to_string(effect)), &odd, Repeated(effect, 11));
  }
  // Back to position 0 from position 2: a scene waiting for 3 never ends.
  const S3mSong back = Song({0, 1, 2}, 3, 150, {{2, PositionJumpCell(63, 1, 0)}});
  Demo(dir / "jump-back", &back, Repeated(2, 4));
  // Position 2 jumps over 3: scenes 3 and on wait in vain.
  const S3mSong skip = Song({0, 1, 2, 3, 4, 5}, 3, 150, {{2, PositionJumpCell(20, 1, 4)}});
  Demo(dir / "jump-over", &skip, Repeated(0, 5));
  // Every pattern broken off at row 40: the fade's wait for row 52 never ends.
  std::vector<std::pair<int, S3mCell>> breaks;
  for (int p = 0; p < 12; ++p) breaks.push_back({p, PatternBreakCell(40, 1, 0)});
  const S3mSong broken = Song(ten, 2, 200, breaks);
  Demo(dir / "fade-never-row-52", &broken, {Picture("KUVA.PCX", 0), Picture("KUVA.PCX", 6), End()});
  Demo(dir / "smear-row-32", &broken, Repeated(4, 5));
  // Position 2 lasts four quick rows and the song comes round: the strobe polls past it.
  const S3mSong short_position =
      Song({0, 1, 2, 3}, 1, 250, {{2, PatternBreakCell(3, 1, 0)}, {3, PositionJumpCell(0, 1, 0)}});
  Demo(dir / "strobe-misses", &short_position,
       {Picture("KUVA.PCX", 0), Picture("KUVA.PCX", 1), End()});
  // One row that jumps to itself: the song stands still.
  const S3mSong still = Song({0}, 6, 125, {{0, PositionJumpCell(0, 1, 0)}});
  Demo(dir / "stands-still", &still, Repeated(0, 2));
  // Four orders: scene 4 waits for position 4. Five: scene 5 does (the Make view's test).
  const S3mSong four = Song({0, 1, 2, 3}, 3, 150);
  Demo(dir / "four-orders", &four, Repeated(3, 5));
  const S3mSong five = Song({0, 1, 2, 3, 4}, 3, 150);
  Demo(dir / "five-orders", &five, Repeated(0, 4));
  Demo(dir / "missing-picture", &quick,
       {Picture("KUVA.PCX", 0), Picture("POIS.PCX", 0), Picture("KUVA.PCX", 0), End()});
  Demo(dir / "not-a-module", nullptr, Repeated(0, 2));
  WriteBytes(dir / "not-a-module" / "MUSA.S3M", MarkedPicture(0));
  Demo(dir / "no-module", nullptr, Repeated(0, 2));
  std::vector<SceneRecord> strays = {
      Picture("KUVA.PCX", 3), {7, "", 0}, {0x41, "ABC", 9}, Picture("kuva.pcx", 5), End()};
  Demo(dir / "strays", &quick, strays);
  std::vector<SceneRecord> full(41, Picture("KUVA.PCX", 0));
  Demo(dir / "no-end-record", &odd, full);

  // 41 scenes of every effect over ten minutes, as bench/check_time.sh times check on.
  std::vector<uint8_t> orders;
  for (int i = 0; i <= 41; ++i) orders.push_back(static_cast<uint8_t>(i % 4));
  const S3mSong long_song = SimpleSong(orders, 6, 67);
  std::vector<SceneRecord> long_scenes;
  std::vector<std::string> pictures;
  for (int k = 0; k < 4; ++k) pictures.push_back("KUVA" + std::to_string(k) + ".PCX");
  for (int s = 0; s < 41; ++s) {
    long_scenes.push_back(
        Picture(pictures[static_cast<std::size_t>(s % 4)], static_cast<uint8_t>(s % 7)));
  }
  long_scenes.push_back(End());
  Demo(dir / "ten-minutes", &long_song, long_scenes, pictures);
  return 0;
}
