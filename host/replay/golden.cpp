/*
 * Compares a drawn canvas with a PNG kept on disk, or stores the canvas as that PNG, and leaves
 * pictures behind for a mismatch. compare_with_golden tries its outcomes in order (recorded,
 * missing, same, differs) and returns at the first that applies. decode_png yields straight RGBA
 * bytes, the form the canvas is converted to as well, so equality is exact, with no tolerance.
 */
#include "host/replay/golden.h"

#include "host/base/files.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "host/base/host_error.h"
#include "host/draw/png.h"
#include "host/replay/replay.h"

// Only PNG, and private to this file: the tests link their own copy.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace gaugehost {
namespace fs = std::filesystem;

const char* golden_result_name(GoldenResult result) {
  switch (result) {
    case GoldenResult::same:
      return "same";
    case GoldenResult::differs:
      return "differs";
    case GoldenResult::missing:
      return "missing";
    case GoldenResult::recorded:
      return "recorded";
  }
  return "?";
}

std::optional<DecodedPng> decode_png(const std::string& bytes) {
  int width = 0, height = 0, channels = 0;
  // The last argument asks stb_image for four channels whatever the file holds, so the copy below
  // can rely on width * height * 4 bytes.
  stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()),
                                          &width, &height, &channels, 4);
  if (!pixels) return std::nullopt;
  DecodedPng png{width, height, std::vector<std::uint8_t>(pixels, pixels + static_cast<std::size_t>(width) * height * 4)};
  stbi_image_free(pixels);
  return png;
}

GoldenOutcome compare_with_golden(const Canvas& picture, const std::string& golden, bool record,
                                  const std::string& diffs) {
  GoldenOutcome outcome;
  std::string name = utf8_from_path(path_from_utf8(golden).stem());
  std::string actual_path = file_in(diffs, name + ".actual.png");
  // Recording comes before any read, so an old golden is replaced even when it could not be
  // decoded.
  if (record) {
    write_file(golden, encode_png(picture));
    outcome.result = GoldenResult::recorded;
    return outcome;
  }
  FileRead read = try_read_file(golden);
  if (!read.problem.empty()) {
    make_folders(diffs);
    write_file(actual_path, encode_png(picture));
    outcome.result = GoldenResult::missing;
    outcome.actual_picture = actual_path;
    return outcome;
  }
  std::string bytes(read.bytes.begin(), read.bytes.end());
  std::optional<DecodedPng> expected = decode_png(bytes);
  if (!expected) throw HostError("golden picture " + golden + " is not a PNG file");
  // Compared as the PNG stores them: straight colour.
  const std::vector<std::uint8_t>& want = expected->rgba;
  std::vector<std::uint8_t> got = picture.straight_rgba();
  bool same_size = expected->width == picture.width && expected->height == picture.height;
  // Equal bytes alone are not enough: a 2x3 and a 3x2 picture of one colour hold the same bytes.
  if (same_size && want == got) return outcome;

  outcome.result = GoldenResult::differs;
  Canvas diff(picture.width, picture.height);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      std::size_t i = static_cast<std::size_t>(y) * picture.width + x;
      bool inside = x < expected->width && y < expected->height;
      // The golden has its own row stride, hence a second index. The 0 is only a filler: inside
      // guards each read through j.
      std::size_t j = inside ? static_cast<std::size_t>(y) * expected->width + x : 0;
      bool same = inside && std::equal(&got[i * 4], &got[i * 4 + 4], &want[j * 4]);
      outcome.differing_pixels += !same;
      // The golden's green channel alone gives the grey, so a green of 200 fades to 50.
      auto faded = static_cast<std::uint8_t>(inside ? want[j * 4 + 1] / 4 : 0);
      diff.pixels[i] = same ? Rgba{faded, faded, faded, 255} : Rgba{255, 0, 255, 255};
    }
  }
  // The loop visited only the drawn picture. With a 4x3 golden and a 5x2 picture it counted the 2
  // pixels right of the golden as differing; this adds 12 - 4 * 2 = 4 for the golden's last row.
  if (!same_size) {
    // Pixels of the golden outside the picture drawn differ too.
    outcome.differing_pixels += static_cast<long long>(expected->width) * expected->height -
                                static_cast<long long>(std::min(expected->width, picture.width)) *
                                    std::min(expected->height, picture.height);
  }
  make_folders(diffs);
  std::string diff_path = file_in(diffs, name + ".diff.png");
  write_file(diff_path, encode_png(diff));
  write_file(actual_path, encode_png(picture));
  outcome.diff_picture = diff_path;
  outcome.actual_picture = actual_path;
  return outcome;
}

}  // namespace gaugehost
