/*
 * Encodes a canvas as PNG in memory through stb_image_write, then hands the finished bytes to
 * write_file.
 */
#include "host/draw/png.h"

#include "host/base/files.h"
#include "host/base/host_error.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace gaugehost {

std::vector<std::uint8_t> encode_png(const Canvas& canvas) {
  std::vector<std::uint8_t> rgba = canvas.straight_rgba();
  std::vector<std::uint8_t> out;
  // Captures nothing, so it converts to the plain function pointer stb expects; the output vector
  // travels as the context.
  auto append = [](void* context, void* data, int size) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    static_cast<std::vector<std::uint8_t>*>(context)->insert(static_cast<std::vector<std::uint8_t>*>(context)->end(),
                                                              bytes, bytes + size);
  };
  // The size test comes first, so an empty canvas throws without reaching the encoder.
  if (canvas.width <= 0 || canvas.height <= 0 ||
      !stbi_write_png_to_func(append, &out, canvas.width, canvas.height, 4, rgba.data(), canvas.width * 4)) {
    throw HostError("cannot encode a " + std::to_string(canvas.width) + "x" + std::to_string(canvas.height) +
                    " picture as PNG");
  }
  return out;
}

void write_png(const Canvas& canvas, const std::string& path) { write_file(path, encode_png(canvas)); }

}  // namespace gaugehost
