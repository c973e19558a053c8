#include <webp/encode.h>
#include <webp/mux.h>

#include "host/base/host_error.h"
#include "host/replay/animation.h"

namespace gaugehost {
namespace {

class WebpEncoder : public AnimationEncoder {
 public:
  WebpEncoder(int width, int height) : width_(width), height_(height) {
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options)) throw HostError("libwebp: the animation encoder's version differs");
    options.anim_params.loop_count = 0;  // forever
    options.anim_params.bgcolor = 0x00000000;
    options.allow_mixed = 0;
    // Every frame a difference to the one before (no key frames after the
    // first): a replay's frames differ in a few needles, and the encoder
    // would otherwise encode each frame twice to choose.
    options.kmin = 0;
    options.kmax = 0;
    encoder_ = WebPAnimEncoderNew(width, height, &options);
    if (!encoder_) throw HostError("libwebp: cannot make an animation of " + std::to_string(width) + "x" +
                                   std::to_string(height));
    if (!WebPConfigInit(&config_)) throw HostError("libwebp: the encoder's version differs");
    config_.lossless = 1;
    config_.exact = 1;        // keep the colour under transparent pixels (none: they are all zero)
    // The least effort that still finds the panel's few colours: method 0
    // makes files five times larger, higher methods and efforts gain little
    // on frames that differ in a few needles, at twice the time.
    config_.method = 1;
    config_.quality = 0;
    config_.thread_level = 0; // the same bytes on every run
    // One picture for every frame, its pixels rewritten each time.
    if (!WebPPictureInit(&picture_)) throw HostError("libwebp: the picture's version differs");
    picture_.width = width;
    picture_.height = height;
    picture_.use_argb = 1;
    if (!WebPPictureAlloc(&picture_)) throw HostError("libwebp: out of memory");
  }

  ~WebpEncoder() override {
    WebPPictureFree(&picture_);
    WebPAnimEncoderDelete(encoder_);
  }

  void add(const Canvas& frame, int milliseconds) override {
    if (frame.width != width_ || frame.height != height_) throw HostError("animation frames differ in size");
    // Straight colour as 0xAARRGGBB words, as Canvas::straight_rgba() computes it.
    for (int y = 0; y < height_; ++y) {
      const Rgba* source = &frame.pixels[static_cast<std::size_t>(y) * width_];
      std::uint32_t* row = &picture_.argb[static_cast<std::size_t>(y) * picture_.argb_stride];
      for (int x = 0; x < width_; ++x) {
        Rgba p = source[x];
        if (p.a != 255 && p.a != 0) {
          auto straight = [a = p.a](std::uint8_t c) { return static_cast<std::uint8_t>((c * 255 + a / 2) / a); };
          p = {straight(p.r), straight(p.g), straight(p.b), p.a};
        }
        row[x] = p.a == 0 ? 0u : (std::uint32_t{p.a} << 24) | (std::uint32_t{p.r} << 16) | (std::uint32_t{p.g} << 8) | p.b;
      }
    }
    if (!WebPAnimEncoderAdd(encoder_, &picture_, milliseconds, &config_)) {
      throw HostError(std::string("libwebp: cannot add a frame: ") + WebPAnimEncoderGetError(encoder_));
    }
  }

  std::vector<std::uint8_t> finish(int end_milliseconds) override {
    WebPData data;
    WebPDataInit(&data);
    bool ok = WebPAnimEncoderAdd(encoder_, nullptr, end_milliseconds, nullptr) &&
              WebPAnimEncoderAssemble(encoder_, &data);
    if (!ok) throw HostError(std::string("libwebp: cannot assemble the animation: ") + WebPAnimEncoderGetError(encoder_));
    std::vector<std::uint8_t> bytes(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    return bytes;
  }

 private:
  int width_;
  int height_;
  WebPAnimEncoder* encoder_ = nullptr;
  WebPConfig config_;
  WebPPicture picture_;
};

}  // namespace

bool animation_available() { return true; }

std::unique_ptr<AnimationEncoder> webp_encoder(int width, int height) {
  return std::make_unique<WebpEncoder>(width, height);
}

}  // namespace gaugehost
