// What `saviloma-tool new` decides about a starting demo before it writes one: each scene's
// effect, the script of its scene file, and whether the song reaches every scene's end.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "effects/effects.h"
#include "music/s3m_file.h"

namespace sav {

// The effects the scenes take in turn unless told otherwise: fade in and out, the wave, the
// picture still, the rotozoom and the smear. Strobe and palette cycling are left out: the one
// flashes the screen white four times a second, the other turns a photograph's palette into
// noise.
constexpr std::array<uint8_t, 5> kDefaultEffects = {kEffectFade, kEffectWave, kEffectStill,
                                                    kEffectRotozoom, kEffectSmear};

// A comma-separated list of effects by name or number (0..6), as --effects gives it. nullopt,
// with why in `error`, for an empty list or an effect there is not.
std::optional<std::vector<uint8_t>> ParseEffectList(std::string_view list, std::string* error);

// The effect of scene `index` (from 0): the list taken in turn.
uint8_t SceneEffect(std::span<const uint8_t> effects, std::size_t index);

// The most pictures a scene file holds: its 41 records after the header.
constexpr std::size_t kMaxScenes = 41;

// The scene script of a demo that plays `pictures` in order with the effects in turn, then
// ends (the end record is left to the padding when all 41 records are scenes).
std::string NewDemoScript(const std::string& music, const std::vector<std::string>& pictures,
                          std::span<const uint8_t> effects);

// The song's positions in playing order from its start until it comes round (or settles in a
// loop): scene N ends when the position is N, so a number missing here is a scene that never
// ends. The flow is ReadS3mFlow's.
std::vector<uint16_t> PositionsPlayed(const S3mFlow& flow);

// The first of scenes 1..`scenes` whose number the song never reaches as its position; 0 when
// it reaches them all.
int FirstSceneNeverEnding(const S3mFlow& flow, int scenes);

}  // namespace sav
