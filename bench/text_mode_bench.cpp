// A host showing text mode redraws the 720x400 picture whenever the console's screen changes,
// and asks for a copy of the screen at every frame it presents. These measure the drawing of a
// full screen of every glyph in varied colours (with the cursor), and the copy when the screen
// did not change (the usual case: the texts come a line at a time) and when it did (a change
// of colour and the copy).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/console.h"
#include "host/text_mode.h"

namespace sav {
namespace {

TextScreen FullScreen() {
  TextScreen screen;
  for (int i = 0; i < kTextColumns * kTextRows; ++i) {
    SetTextAttribute(screen, static_cast<uint8_t>(i * 37 + i / 256));
    PutTextGlyph(screen, static_cast<uint8_t>(i));
  }
  screen.cursor_row = 12;
  screen.cursor_column = 40;
  return screen;
}

void BM_DrawTextScreen(benchmark::State& state) {
  const TextScreen screen = FullScreen();
  std::vector<uint8_t> picture(kTextPictureBytes);
  for (auto _ : state) {
    DrawTextScreen(screen, TextCursor::kUnderline, std::span<uint8_t, kTextPictureBytes>(picture));
    benchmark::DoNotOptimize(picture.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextPictureBytes));
}
BENCHMARK(BM_DrawTextScreen);

void BM_CopyTextScreen(benchmark::State& state) {
  const bool changed = state.range(0) != 0;
  std::FILE* null = std::fopen("/dev/null", "w");
  {
    Console con(null, false);
    for (int row = 0; row < kTextRows; ++row) con.Write(std::string(kTextColumns, 'x'));
    TextScreen copy;
    int colour = 0;
    for (auto _ : state) {
      // A change of colour is the cheapest change there is; with it each copy is a whole one.
      if (changed) con.SetForeground(++colour & 15);
      benchmark::DoNotOptimize(con.CopyTextScreen(copy));
    }
  }
  std::fclose(null);
}
BENCHMARK(BM_CopyTextScreen)->ArgName("changed")->Arg(0)->Arg(1);

}  // namespace
}  // namespace sav

BENCHMARK_MAIN();
