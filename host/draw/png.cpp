#include "host/draw/png.h"

#include <zlib.h>

#include <array>
#include <cstring>
#include <limits>
#include <mutex>
#include <string_view>

#include "host/base/files.h"
#include "host/base/host_error.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace gaugehost {
namespace {

HostError cannot_encode(const Canvas& canvas) {
  return HostError("cannot encode a " + std::to_string(canvas.width) + "x" + std::to_string(canvas.height) +
                   " picture as PNG");
}

std::uint8_t* put32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24), out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8), out[3] = static_cast<std::uint8_t>(value);
  return out + 4;
}

// A chunk's type and data already stand at `start` (size bytes of data after
// the four of the type): its length before them, its CRC after.
std::uint8_t* close_chunk(std::uint8_t* start, std::size_t size) {
  put32(start - 4, static_cast<std::uint32_t>(size));
  uLong crc = crc32(0L, start, static_cast<uInt>(size + 4));
  return put32(start + 4 + size, static_cast<std::uint32_t>(crc));
}

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Signature, IHDR (13 bytes of data), and IDAT's length and type.
constexpr std::size_t kBeforeData = 8 + (4 + 4 + 13 + 4) + 4 + 4;
// IDAT's CRC and the IEND chunk.
constexpr std::size_t kAfterData = 4 + (4 + 4 + 4);

}  // namespace

std::vector<std::uint8_t> encode_png(const Canvas& canvas) {
  std::vector<std::uint8_t> rgba = canvas.straight_rgba();
  std::vector<std::uint8_t> out;
  auto append = [](void* context, void* data, int size) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    static_cast<std::vector<std::uint8_t>*>(context)->insert(static_cast<std::vector<std::uint8_t>*>(context)->end(),
                                                              bytes, bytes + size);
  };
  if (canvas.width <= 0 || canvas.height <= 0 ||
      !stbi_write_png_to_func(append, &out, canvas.width, canvas.height, 4, rgba.data(), canvas.width * 4)) {
    throw cannot_encode(canvas);
  }
  return out;
}

void write_png(const Canvas& canvas, const std::string& path) { write_file(path, encode_png(canvas)); }

struct PngEncoder::State {
  z_stream stream{};
  bool used = false;
  // Grown as pictures need, never shrunk and never cleared: every byte
  // read is written first.
  std::unique_ptr<std::uint8_t[]> out, row;
  std::size_t out_capacity = 0, row_capacity = 0;

  // Room for `size` bytes of output, keeping the first `keep`.
  void reserve_out(std::size_t size, std::size_t keep) {
    if (size <= out_capacity) return;
    std::size_t capacity = std::max(size, out_capacity * 2);
    auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    if (keep) std::memcpy(bigger.get(), out.get(), keep);
    out = std::move(bigger);
    out_capacity = capacity;
  }
};

PngEncoder::PngEncoder() : state_(std::make_unique<State>()) {
  if (deflateInit2(&state_->stream, Z_BEST_SPEED, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw HostError("cannot start a PNG encoder: out of memory");
  }
}

PngEncoder::~PngEncoder() { deflateEnd(&state_->stream); }

std::span<const std::uint8_t> PngEncoder::encode(const Canvas& canvas) {
  // A row with its filter byte must fit zlib's 32-bit counts, as must the picture.
  constexpr std::size_t kMostBytes = std::numeric_limits<std::uint32_t>::max() / 2;
  const std::size_t row_bytes = static_cast<std::size_t>(canvas.width) * 4 + 1;
  if (canvas.width <= 0 || canvas.height <= 0 || row_bytes > kMostBytes / static_cast<std::size_t>(canvas.height) ||
      canvas.pixels.size() != static_cast<std::size_t>(canvas.width) * canvas.height) {
    throw cannot_encode(canvas);
  }
  State& s = *state_;
  z_stream& z = s.stream;
  if (s.used && deflateReset(&z) != Z_OK) throw cannot_encode(canvas);
  s.used = true;
  const std::size_t data_bound = deflateBound(&z, static_cast<uLong>(row_bytes * canvas.height));
  s.reserve_out(kBeforeData + data_bound + kAfterData, 0);
  if (row_bytes > s.row_capacity) {
    s.row = std::make_unique_for_overwrite<std::uint8_t[]>(row_bytes);
    s.row_capacity = row_bytes;
  }

  std::uint8_t* out = s.out.get();
  std::memcpy(out, kSignature.data(), kSignature.size());
  std::uint8_t* header = out + 8 + 4;
  std::memcpy(header, "IHDR", 4);
  std::uint8_t* at = put32(header + 4, static_cast<std::uint32_t>(canvas.width));
  at = put32(at, static_cast<std::uint32_t>(canvas.height));
  const std::uint8_t kind[5] = {8, 6, 0, 0, 0};  // 8 bits, RGBA, deflate, adaptive filtering, no interlace
  std::memcpy(at, kind, sizeof kind);
  close_chunk(header, 13);
  std::memcpy(out + kBeforeData - 4, "IDAT", 4);

  z.next_out = out + kBeforeData;
  z.avail_out = static_cast<uInt>(s.out_capacity - kBeforeData - kAfterData);
  // Row by row, each unfiltered (filter byte 0): the gauges' flat areas
  // compress well as they are. zlib's output does not depend on how its
  // input is handed over, so this is the stream of the whole picture at once.
  s.row[0] = 0;
  for (int y = 0; y < canvas.height; ++y) {
    straight_rgba_row(&canvas.pixels[static_cast<std::size_t>(y) * canvas.width],
                      static_cast<std::size_t>(canvas.width), s.row.get() + 1);
    z.next_in = s.row.get();
    z.avail_in = static_cast<uInt>(row_bytes);
    const int flush = y + 1 == canvas.height ? Z_FINISH : Z_NO_FLUSH;
    for (;;) {
      int status = deflate(&z, flush);
      if (status == Z_STREAM_END) break;
      if (status != Z_OK && status != Z_BUF_ERROR) throw cannot_encode(canvas);
      if (z.avail_in == 0 && flush == Z_NO_FLUSH) break;
      if (status == Z_BUF_ERROR && z.avail_out != 0) throw cannot_encode(canvas);  // no progress
      if (z.avail_out == 0) {  // past deflate's bound: never, but not to be trusted blindly
        std::size_t written = static_cast<std::size_t>(z.next_out - s.out.get());
        s.reserve_out(s.out_capacity * 2, written);
        z.next_out = s.out.get() + written;
        z.avail_out = static_cast<uInt>(s.out_capacity - written - kAfterData);
      }
    }
  }
  out = s.out.get();
  const std::size_t data_size = z.total_out;
  at = close_chunk(out + kBeforeData - 4, data_size);
  std::uint8_t* end = put32(at, 0);
  std::memcpy(end, "IEND", 4);
  end = close_chunk(end, 0);
  return {out, static_cast<std::size_t>(end - out)};
}

namespace {
// The encoders not in use, as many as ever encoded at once. Not one per
// thread: a thread_local encoder's destructor runs after the MinGW runtime
// has freed the thread's storage (gaugehost.exe crashed in deflateEnd as it
// ended). Never destroyed, so that no encoder ends while a thread still
// encodes at the process's end.
struct SpareEncoders {
  std::mutex mutex;
  std::vector<std::unique_ptr<PngEncoder>> spare;
};
SpareEncoders& spare_encoders() {
  static SpareEncoders& spares = *new SpareEncoders;
  return spares;
}
}  // namespace

std::vector<std::uint8_t> encode_fast_png(const Canvas& canvas) {
  SpareEncoders& spares = spare_encoders();
  std::unique_ptr<PngEncoder> encoder;
  {
    std::lock_guard<std::mutex> lock(spares.mutex);
    if (!spares.spare.empty()) {
      encoder = std::move(spares.spare.back());
      spares.spare.pop_back();
    }
  }
  if (!encoder) encoder = std::make_unique<PngEncoder>();
  std::vector<std::uint8_t> bytes;
  {
    std::span<const std::uint8_t> png = encoder->encode(canvas);
    bytes.assign(png.begin(), png.end());
  }
  std::lock_guard<std::mutex> lock(spares.mutex);
  spares.spare.push_back(std::move(encoder));
  return bytes;
}

}  // namespace gaugehost
