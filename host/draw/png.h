// PNG output of drawn pictures, two ways, each deterministic (the same
// picture gives the same bytes in every build):
// - encode_png and write_png, the files the commands write: stb_image_write,
//   each row filtered as suits it best, for small files.
// - PngEncoder and encode_fast_png, the pictures served again and again (the
//   workbench's live pictures and its /api/gauge pictures, scaled or not):
//   zlib at its fastest setting, rows unfiltered, several times quicker.
// The two agree in every pixel, not in their bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/draw/render.h"

namespace gaugehost {

// The picture encoded as an 8-bit RGBA PNG, as the commands write it.
std::vector<std::uint8_t> encode_png(const Canvas& canvas);

// Writes the picture to `path`, whole or not at all; throws HostError when it cannot.
void write_png(const Canvas& canvas, const std::string& path);

// The quick encoder. It keeps its deflate stream and its buffers from one
// picture to the next, so a picture costs no allocation once the buffers
// have grown to its size. Not to be shared between threads: one per thread
// or per caller (encode_fast_png lends one of its spares to each call).
class PngEncoder {
 public:
  PngEncoder();
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;

  // The picture's PNG, valid until the next call. Throws HostError for a
  // picture without pixels.
  std::span<const std::uint8_t> encode(const Canvas& canvas);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// PngEncoder's bytes, through a spare encoder (one of as many as ever
// encoded at once), so that threads encode side by side.
std::vector<std::uint8_t> encode_fast_png(const Canvas& canvas);

}  // namespace gaugehost
