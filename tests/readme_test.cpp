// The README's commands run as written: each capture line, with DEMO a demo of our own, in an
// empty directory, ends well and leaves the files it names.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/demo.h"

namespace sav {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of the first code block after `heading` that start with `program`.
std::vector<std::string> CommandsUnder(const std::string& readme, const std::string& heading,
                                       const std::string& program) {
  std::vector<std::string> commands;
  std::size_t at = readme.find(heading);
  if (at == std::string::npos) return commands;
  at = readme.find("```", at);
  const std::size_t end = readme.find("```", at + 3);
  std::istringstream block(readme.substr(at + 3, end - at - 3));
  for (std::string line; std::getline(block, line);) {
    if (line.rfind(program + " ", 0) != 0) continue;
    const std::size_t comment = line.find(" #");
    if (comment != std::string::npos) line.resize(comment);
    commands.push_back(line);
  }
  return commands;
}

// The files a render line names: its videos, and its pictures in their directory.
std::vector<fs::path> NamedOutputs(const std::string& command) {
  std::istringstream words(command);
  std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
  std::vector<fs::path> outputs;
  std::string png_dir = ".";
  std::vector<std::string> times;
  for (std::size_t i = 0; i + 1 < w.size(); ++i) {
    if (w[i] == "--video") outputs.emplace_back(w[i + 1]);
    if (w[i] == "--png-dir") png_dir = w[i + 1];
    if (w[i] == "--png-at") {
      std::istringstream list(w[i + 1]);
      for (std::string t; std::getline(list, t, ',');) times.push_back(t);
    }
  }
  for (const std::string& t : times) outputs.push_back(fs::path(png_dir) / ("at-" + t + ".png"));
  return outputs;
}

TEST(Readme, CaptureLinesRunAsWritten) {
  const std::string readme = ReadText(SAVILOMA_SOURCE_DIR "/README.md");
  const std::vector<std::string> commands =
      CommandsUnder(readme, "## Capturing a show", "saviloma-tool");
  ASSERT_GE(commands.size(), 3u);
  // A demo of some 15 s (six scenes of a pattern each, 2.56 s at speed 2): long enough for the
  // pictures the lines ask for.
  testing::TempDir dir;
  const fs::path demo = dir / "demo";
  fs::create_directory(demo);
  WriteS3mFile(demo / "MUSA.S3M", SimpleSong({0, 1, 2, 3, 4, 5, 6, 7}, 2, 125));
  WriteBytes(demo / "KUVA.PCX", MarkedPicture(1));
  WriteBytes(demo / "SL.SEG", writers::SceneFileBytes(
                                  "MUSA.S3M", {writers::Picture("KUVA.PCX", 2), writers::Empty(),
                                               writers::Empty(), writers::Empty(),
                                               writers::Empty(), writers::Empty(),
                                               writers::End()}));
  for (std::string command : commands) {
    SCOPED_TRACE(command);
    const fs::path place = dir / ("run" + std::to_string(&command - &commands[0]));
    fs::create_directory(place);
    const std::vector<fs::path> outputs = NamedOutputs(command);
    command.replace(0, std::string("saviloma-tool").size(), SAVILOMA_TOOL_PATH);
    const std::size_t at = command.find(" DEMO ");
    ASSERT_NE(at, std::string::npos);
    command.replace(at, 6, " '" + demo.string() + "' ");
    const testing::ProgramRun run =
        testing::RunProgram({"/bin/sh", "-c", command + " --quiet"}, place);
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(outputs.empty());
    for (const fs::path& output : outputs) {
      EXPECT_TRUE(fs::is_regular_file(place / output)) << output;
      EXPECT_GT(fs::file_size(place / output), 0u) << output;
    }
  }
}

}  // namespace
}  // namespace sav
