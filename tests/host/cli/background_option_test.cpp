// --background of `run` and `sheet`: an opaque ground under the picture, and
// the errors of a malformed or pointless one.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <functional>

#include "host/base/host_error.h"
#include "host/cli/command_line.h"
#include "host/cli/commands.h"
#include "tests/support/test_support.h"

#define STBI_ONLY_PNG
#include <stb/stb_image.h>  // the implementation lies in render_test.cpp

namespace background_option_test {
namespace {

namespace fs = std::filesystem;
using gaugehost::HostError;

// Pixels lie row by row, four bytes each in the order red, green, blue, alpha, so `rgba` holds
// width * height * 4 bytes once a file has been read.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  // Nothing checks the bounds: x must lie in 0 to width - 1 and y in 0 to height - 1. In a picture
  // 200 wide, (99, 99) starts at byte (99 * 200 + 99) * 4 = 79596.
  std::array<std::uint8_t, 4> at(int x, int y) const {
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

// The final 4 makes stb deliver four channels whatever the file stores, which `at` relies on. A
// file that cannot be opened records a failure and gives a picture of size 0, so callers check the
// width before they read pixels.
Picture read_png(const fs::path& path) {
  int w = 0, h = 0, channels = 0;
  stbi_uc* data = stbi_load(path.string().c_str(), &w, &h, &channels, 4);
  EXPECT_NE(data, nullptr) << path;
  Picture picture{w, h, {}};
  if (data) picture.rgba.assign(data, data + static_cast<std::size_t>(w) * h * 4);
  stbi_image_free(data);
  return picture;
}

// Turns the outcome into text, so that a call which throws nothing shows up as a mismatch with
// "(accepted)". Exceptions other than HostError pass through and fail the test.
std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const HostError& e) {
    return e.what();
  }
  return "(accepted)";
}

TEST(BackgroundOption, RunReadsItAsTheGroundOfItsPicture) {
  auto options = gaugehost::parse_run({"g.gau", "--png", "g.png", "--background", "3a3A3a"});
  // Hex digits count in either case, even mixed in one value.
  EXPECT_EQ(options.png_ground, 0x3A3A3Au);
  EXPECT_FALSE(gaugehost::parse_run({"g.gau", "--png", "g.png"}).png_ground.has_value()) << "transparent by default";
}

TEST(BackgroundOption, MalformedOrWithoutAPictureIsAnError) {
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  // The malformed values are a word that is no hex number, six digits behind a '#', and five
  // digits. The third case has a well-formed colour and fails only because no picture is asked
  // for.
  const Case cases[] = {
      {{"run", "g.gau", "--png", "g.png", "--background", "grey"},
       "malformed --background 'grey': expected six hex digits RRGGBB"},
      {{"run", "g.gau", "--png", "g.png", "--background", "#3A3A3A"},
       "malformed --background '#3A3A3A': expected six hex digits RRGGBB"},
      {{"run", "g.gau", "--background", "3A3A3A"}, "--background needs --png"},
      {{"sheet", "dir", "--png", "s.png", "--background", "3A3A3"},
       "malformed --background '3A3A3': expected six hex digits RRGGBB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words.back());
    const gaugehost::Command* command = gaugehost::find_command(c.words[0]);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(message_of([&] { command->batch_line(c.words); }), c.message);
  }
}

// Both commands end to end: the corners of the picture, outside every
// round face, are the ground; without the option they stay transparent.
TEST(BackgroundOption, RunAndSheetDrawOnTheGround) {
  // A folder of the oil pressure gauge alone, for the sheet.
  testsupport::TempDir dir;
  fs::create_directories(dir.path() / "gauges");
  // The link's target is made canonical because a relative one would be resolved from the link's
  // own folder, not from the working directory.
  fs::create_symlink(fs::canonical(testsupport::staged_gauge("oilpress")), dir.path() / "gauges/korvan_oilpress.gau");
  std::string oil = (dir.path() / "gauges/korvan_oilpress.gau").string();
  struct Case {
    std::vector<std::string> words;
    std::array<std::uint8_t, 4> corner;
  };
  const std::string png = (dir.path() / "picture.png").string();
  // The option's digits are the bytes in order: 102030 gives red 0x10, green 0x20, blue 0x30, with
  // alpha 255. Without it a corner must be zero in all four bytes, not merely in alpha.
  const Case cases[] = {
      {{"run", oil, "--png", png, "--background", "102030"}, {0x10, 0x20, 0x30, 255}},
      {{"run", oil, "--png", png}, {0, 0, 0, 0}},
      {{"sheet", fs::path(oil).parent_path().string(), "--png", png, "--background", "C0FFEE"},
       {0xC0, 0xFF, 0xEE, 255}},
      {{"sheet", fs::path(oil).parent_path().string(), "--png", png}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + c.words.back());
    // All cases write the same path. Were the old file left, a command that wrote nothing would be
    // judged by the picture of the case before.
    fs::remove(png);
    gaugehost::find_command(c.words[0])->batch_line(c.words);
    Picture picture = read_png(png);
    ASSERT_GT(picture.width, 0);
    // The first pair names its type because the bare braces after it give the compiler nothing to
    // deduce from.
    for (auto [x, y] : {std::pair{0, 0}, {picture.width - 1, 0}, {0, picture.height - 1},
                        {picture.width - 1, picture.height - 1}}) {
      EXPECT_EQ(picture.at(x, y), c.corner) << x << "," << y;
    }
    // The hub is opaque with and without a ground, so a wholly empty picture cannot pass the
    // transparent cases.
    EXPECT_EQ(picture.at(99, 99)[3], 255) << "the needle's hub";
  }
}

}  // namespace
}  // namespace background_option_test
