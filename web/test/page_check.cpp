// The page's check under node: `saviloma-page-check-node DIR...` prints, for each demo, the
// report `saviloma-tool check --json` would print, from the page's timeline (the song
// measured once, src/programs/web_timeline.cpp) instead of a play of the whole show. The web
// tests hold the two to each other.
#include <cstdio>
#include <filesystem>

#include "tool/check/findings.h"
#include "tool/check/reports.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::fputs(sav::FormatCheckJson(sav::CheckDemo(std::filesystem::path(argv[i]))).c_str(),
               stdout);
  }
  return 0;
}
