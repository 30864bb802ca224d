/*
 * Turns the choices for a new demo into the text of its scene file and checks a song's course
 * against the number of scenes. ParseEffectList reads effect names or numbers into a list, which
 * SceneEffect deals out in rotation as NewDemoScript writes one line for each picture.
 * PositionsPlayed walks the song row by row, and FirstSceneNeverEnding looks for each scene's
 * number among the positions it gathered. The functions share no state.
 */
#include "tool/make/new_demo.h"

#include <algorithm>
#include <set>

namespace sav {

std::optional<std::vector<uint8_t>> ParseEffectList(std::string_view list, std::string* error) {
  std::vector<uint8_t> effects;
  std::size_t start = 0;
  // Runs while start equals the size too, so an empty list or a trailing comma yields an empty
  // item, which is looked up and refused like an unknown name.
  while (start <= list.size()) {
    const std::size_t comma = std::min(list.find(',', start), list.size());
    std::string item(list.substr(start, comma - start));
    std::transform(item.begin(), item.end(), item.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    std::optional<uint8_t> effect;
    for (int e = 0; e < kEffectCount; ++e) {
      if (item == kEffectNames[e] || item == std::to_string(e)) effect = static_cast<uint8_t>(e);
    }
    if (!effect) {
      std::string names;
      for (const char* name : kEffectNames) names += std::string(names.empty() ? "" : ", ") + name;
      *error = "no effect '" + item + "' (the effects: " + names + ", or 0..6)";
      return std::nullopt;
    }
    effects.push_back(*effect);
    start = comma + 1;
  }
  return effects;
}

uint8_t SceneEffect(std::span<const uint8_t> effects, std::size_t index) {
  // With five effects, index 5 takes the first again. The list must hold at least one effect, as
  // the remainder by zero is undefined.
  return effects[index % effects.size()];
}

namespace {

// A name as the script writes it: bare, or quoted when it holds the comment sign.
std::string ScriptName(const std::string& name) {
  return name.find('#') == std::string::npos ? name : "\"" + name + "\"";
}

}  // namespace

std::string NewDemoScript(const std::string& music, const std::vector<std::string>& pictures,
                          std::span<const uint8_t> effects) {
  std::string script =
      "# The scene file of this demo: edit it, then write SL.SEG again with\n"
      "#   saviloma-tool seg build show.txt\n"
      "# Scene N ends when the song reaches order position N.\n"
      "music " +
      ScriptName(music) + "\n";
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    script +=
        "picture " + ScriptName(pictures[i]) + " " + EffectName(SceneEffect(effects, i)) + "\n";
  }
  if (pictures.size() < kMaxScenes) script += "end\n";
  return script;
}

std::vector<uint16_t> PositionsPlayed(const S3mFlow& flow) {
  std::vector<uint16_t> positions;
  std::set<std::pair<uint16_t, uint16_t>> seen;
  PlayerStatus at{};
  // From order 0 row 0, as the sound system starts the song, to the first return to the start.
  while (seen.insert({at.position, at.row}).second) {
    // Rows of one position in a row count once; a position the song jumps back to later is listed
    // again.
    if (positions.empty() || positions.back() != at.position) positions.push_back(at.position);
    bool wrapped = false;
    at = NextSongRow(flow, at, &wrapped);
    if (wrapped) break;
  }
  return positions;
}

int FirstSceneNeverEnding(const S3mFlow& flow, int scenes) {
  const std::vector<uint16_t> played = PositionsPlayed(flow);
  for (int scene = 1; scene <= scenes; ++scene) {
    if (std::find(played.begin(), played.end(), scene) == played.end()) return scene;
  }
  return 0;
}

}  // namespace sav
