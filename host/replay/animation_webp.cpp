#include <algorithm>
#include <cstring>

#include <webp/encode.h>

#include "host/base/host_error.h"
#include "host/replay/animation.h"

namespace gaugehost {
namespace {

// What the container's fields hold: 24-bit sizes, offsets and durations.
constexpr std::uint32_t kLongest24 = 0xFFFFFF;
// A RIFF file's size is 32 bits, counted after its first 8 bytes.
constexpr std::uint64_t kLongestRiff = 0xFFFFFFFFull - 8;

WebPConfig lossless_config(int method, int quality) {
  WebPConfig config;
  if (!WebPConfigInit(&config)) throw HostError("libwebp: the encoder's version differs");
  config.lossless = 1;
  config.exact = 1;  // keep the colour under transparent pixels (none: they are all zero)
  config.method = method;
  config.quality = static_cast<float>(quality);
  config.thread_level = 0;  // the same bytes on every run
  if (!WebPValidateConfig(&config)) throw HostError("libwebp: method " + std::to_string(method) + " quality " +
                                                    std::to_string(quality) + " is not a setting");
  return config;
}

int append_bytes(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(picture->custom_ptr);
  out->insert(out->end(), data, data + size);
  return 1;
}

std::uint32_t read_le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Width x height pixels of 0xAARRGGBB words, rows `stride` apart, as one
// lossless VP8L chunk (its header and padding included) in `out`.
void encode_pixels(const WebPConfig& config, std::uint32_t* argb, int width, int height, int stride,
                   std::vector<std::uint8_t>& out) {
  WebPPicture picture;
  if (!WebPPictureInit(&picture)) throw HostError("libwebp: the picture's version differs");
  picture.use_argb = 1;
  picture.width = width;
  picture.height = height;
  picture.argb = argb;  // the caller's memory: nothing to free
  picture.argb_stride = stride;
  out.clear();
  picture.writer = append_bytes;
  picture.custom_ptr = &out;
  if (!WebPEncode(&config, &picture)) {
    throw HostError("libwebp: cannot encode a frame (error " + std::to_string(picture.error_code) + ")");
  }
  // A still holds its VP8L chunk after the 12 bytes of "RIFF" <size> "WEBP";
  // the frame keeps that chunk alone.
  std::size_t at = 12;
  while (at + 8 <= out.size()) {
    std::size_t whole = 8 + ((std::size_t{read_le32(&out[at + 4])} + 1) & ~std::size_t{1});
    if (std::memcmp(&out[at], "VP8L", 4) == 0 && at + whole <= out.size()) {
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(at + whole), out.end());
      out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(at));
      return;
    }
    at += whole;
  }
  throw HostError("libwebp: a lossless frame came out without its VP8L chunk");
}

}  // namespace

void require_animation() {}

// ---- Frames ---------------------------------------------------------------------

FrameEncoder::FrameEncoder(int width, int height, int method, int quality)
    : width_(width), height_(height), method_(method), quality_(quality) {
  lossless_config(method, quality);  // a setting libwebp refuses is refused now
  std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  previous_.resize(pixels);
  current_.resize(pixels);
  rectangle_.resize(pixels);
}

void FrameEncoder::take(const Canvas& frame) {
  if (frame.width != width_ || frame.height != height_) throw HostError("animation frames differ in size");
  // Straight colour, as Canvas::straight_rgba() computes it.
  for (std::size_t i = 0; i < current_.size(); ++i) {
    Rgba p = frame.pixels[i];
    if (p.a != 255 && p.a != 0) {
      auto straight = [a = p.a](std::uint8_t c) { return static_cast<std::uint8_t>((c * 255 + a / 2) / a); };
      p = {straight(p.r), straight(p.g), straight(p.b), p.a};
    }
    current_[i] = p.a == 0 ? 0u : (std::uint32_t{p.a} << 24) | (std::uint32_t{p.r} << 16) | (std::uint32_t{p.g} << 8) | p.b;
  }
}

void FrameEncoder::follow(const Canvas& frame) {
  take(frame);
  previous_.swap(current_);
  started_ = true;
}

void FrameEncoder::encode(const Canvas& frame, EncodedFrame& out) {
  take(frame);
  WebPConfig config = lossless_config(method_, quality_);
  const auto row = [&](std::vector<std::uint32_t>& pixels, int y) { return &pixels[static_cast<std::size_t>(y) * width_]; };
  out.unchanged = false;
  if (!started_) {
    std::copy(current_.begin(), current_.end(), rectangle_.begin());
    out.x = out.y = 0;
    out.width = width_;
    out.height = height_;
    out.blend = false;
    encode_pixels(config, rectangle_.data(), width_, height_, width_, out.bitstream);
    previous_.swap(current_);
    started_ = true;
    return;
  }
  // The box of the pixels that changed.
  const std::size_t row_bytes = static_cast<std::size_t>(width_) * sizeof(std::uint32_t);
  int top = 0, bottom = height_ - 1;
  while (top < height_ && std::memcmp(row(previous_, top), row(current_, top), row_bytes) == 0) ++top;
  if (top == height_) {
    out.unchanged = true;
    out.bitstream.clear();
    return;
  }
  while (std::memcmp(row(previous_, bottom), row(current_, bottom), row_bytes) == 0) --bottom;
  int left = width_, right = -1;
  bool opaque = true;  // every changed pixel opaque: the rest of the box may be left transparent
  for (int y = top; y <= bottom; ++y) {
    const std::uint32_t* before = row(previous_, y);
    const std::uint32_t* now = row(current_, y);
    for (int x = 0; x < width_; ++x) {
      if (before[x] != now[x]) {
        left = std::min(left, x);
        right = std::max(right, x);
        opaque = opaque && (now[x] >> 24) == 0xFF;
      }
    }
  }
  // The container stores offsets halved.
  left &= ~1;
  top &= ~1;
  out.x = left;
  out.y = top;
  out.width = right - left + 1;
  out.height = bottom - top + 1;
  // Alpha-blended, a transparent pixel keeps what the canvas shows and an
  // opaque one replaces it exactly: unchanged pixels become transparent,
  // which encode to next to nothing. A changed pixel that is not opaque
  // would blend with the one before, so then the box replaces the canvas.
  out.blend = opaque;
  for (int y = 0; y < out.height; ++y) {
    const std::uint32_t* before = row(previous_, top + y) + left;
    const std::uint32_t* now = row(current_, top + y) + left;
    std::uint32_t* into = &rectangle_[static_cast<std::size_t>(y) * out.width];
    if (opaque) {
      for (int x = 0; x < out.width; ++x) into[x] = before[x] == now[x] ? 0u : now[x];
    } else {
      std::copy(now, now + out.width, into);
    }
  }
  encode_pixels(config, rectangle_.data(), out.width, out.height, out.width, out.bitstream);
  previous_.swap(current_);
}

std::uint64_t most_frame_bytes(int width, int height) {
  // Lossless at its worst stores a pixel in a little over its four bytes.
  return 8 + 1024 + static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 5;
}

// ---- The container ------------------------------------------------------------------

AnimationFile::AnimationFile(const std::string& path) : file_(path) {}

void AnimationFile::put(std::span<const std::uint8_t> bytes) {
  if (written_ + bytes.size() > kLongestRiff) {
    throw HostError("the animation would pass 4 GiB, the most a WebP file holds: raise --speed, lower --fps or "
                    "shorten --from/--to");
  }
  file_.write(bytes);
  written_ += bytes.size();
}

namespace {

void put_le(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

void AnimationFile::chunk_header(const char* fourcc, std::uint32_t size) {
  std::vector<std::uint8_t> header(fourcc, fourcc + 4);
  put_le(header, size, 4);
  put(header);
}

void AnimationFile::add(EncodedFrame& frame, int milliseconds) {
  if (milliseconds < 0 || static_cast<std::uint32_t>(milliseconds) > kLongest24) {
    throw HostError("an animation frame cannot show for " + std::to_string(milliseconds) + " ms");
  }
  if (width_ == 0) {
    if (frame.unchanged || frame.x != 0 || frame.y != 0 || frame.width < 1 || frame.height < 1 ||
        static_cast<std::uint32_t>(frame.width) > kLongest24 || static_cast<std::uint32_t>(frame.height) > kLongest24) {
      throw HostError("an animation's first frame must cover its canvas");
    }
    width_ = frame.width;
    height_ = frame.height;
    std::vector<std::uint8_t> header{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    put_le(header, 10, 4);
    put_le(header, 0x10 | 0x02, 1);  // alpha, animation
    put_le(header, 0, 3);
    put_le(header, static_cast<std::uint32_t>(width_ - 1), 3);
    put_le(header, static_cast<std::uint32_t>(height_ - 1), 3);
    for (char c : {'A', 'N', 'I', 'M'}) header.push_back(static_cast<std::uint8_t>(c));
    put_le(header, 6, 4);
    put_le(header, 0x00000000, 4);  // background: transparent
    put_le(header, 0, 2);           // loop forever
    put(header);
  }
  if (frame.unchanged) {
    if (!has_pending_) throw HostError("an animation cannot start with an unchanged frame");
    if (pending_milliseconds_ + static_cast<std::uint32_t>(milliseconds) <= kLongest24) {
      pending_milliseconds_ += static_cast<std::uint32_t>(milliseconds);
      return;
    }
    // Longer than a frame can show: one transparent pixel goes on showing it.
    write_pending();
    if (clear_pixel_.empty()) {
      std::uint32_t clear = 0;
      encode_pixels(lossless_config(0, 0), &clear, 1, 1, 1, clear_pixel_);
    }
    pending_.x = pending_.y = 0;
    pending_.width = pending_.height = 1;
    pending_.blend = true;
    pending_.bitstream = clear_pixel_;
    pending_milliseconds_ = static_cast<std::uint32_t>(milliseconds);
    return;
  }
  if (frame.x < 0 || frame.y < 0 || frame.x % 2 != 0 || frame.y % 2 != 0 || frame.width < 1 || frame.height < 1 ||
      frame.x + frame.width > width_ || frame.y + frame.height > height_) {
    throw HostError("an animation frame lies outside its canvas");
  }
  if (frame.bitstream.size() < 8 || frame.bitstream.size() % 2 != 0 || std::memcmp(frame.bitstream.data(), "VP8L", 4) != 0) {
    throw HostError("an animation frame is not a lossless chunk");
  }
  if (has_pending_) write_pending();
  std::swap(pending_, frame);
  pending_milliseconds_ = static_cast<std::uint32_t>(milliseconds);
  has_pending_ = true;
}

void AnimationFile::write_pending() {
  chunk_header("ANMF", static_cast<std::uint32_t>(16 + pending_.bitstream.size()));
  std::vector<std::uint8_t> header;
  put_le(header, static_cast<std::uint32_t>(pending_.x / 2), 3);
  put_le(header, static_cast<std::uint32_t>(pending_.y / 2), 3);
  put_le(header, static_cast<std::uint32_t>(pending_.width - 1), 3);
  put_le(header, static_cast<std::uint32_t>(pending_.height - 1), 3);
  put_le(header, pending_milliseconds_, 3);
  put_le(header, pending_.blend ? 0x00 : 0x02, 1);  // no disposal; blend, or replace
  put(header);
  put(pending_.bitstream);
}

std::uint64_t AnimationFile::finish() {
  if (!has_pending_) throw HostError("an animation needs a frame");
  write_pending();
  has_pending_ = false;
  std::vector<std::uint8_t> size;
  put_le(size, static_cast<std::uint32_t>(written_ - 8), 4);
  file_.write_at(4, size);
  file_.commit();
  return written_;
}

}  // namespace gaugehost
