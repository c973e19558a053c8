#include <webp/encode.h>
#include <webp/mux.h>

#include "host/host_error.h"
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
    encoder_ = WebPAnimEncoderNew(width, height, &options);
    if (!encoder_) throw HostError("libwebp: cannot make an animation of " + std::to_string(width) + "x" +
                                   std::to_string(height));
    if (!WebPConfigInit(&config_)) throw HostError("libwebp: the encoder's version differs");
    config_.lossless = 1;
    config_.exact = 1;        // keep the colour under transparent pixels (none: they are all zero)
    config_.method = 0;       // the fastest: frames differ little, and there are thousands
    config_.quality = 10;     // effort of the lossless search
    config_.thread_level = 0; // the same bytes on every run
  }

  ~WebpEncoder() override { WebPAnimEncoderDelete(encoder_); }

  void add(const Canvas& frame, int milliseconds) override {
    if (frame.width != width_ || frame.height != height_) throw HostError("animation frames differ in size");
    std::vector<std::uint8_t> rgba = frame.straight_rgba();
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) throw HostError("libwebp: the picture's version differs");
    picture.width = width_;
    picture.height = height_;
    picture.use_argb = 1;
    bool ok = WebPPictureImportRGBA(&picture, rgba.data(), width_ * 4) &&
              WebPAnimEncoderAdd(encoder_, &picture, milliseconds, &config_);
    WebPPictureFree(&picture);
    if (!ok) throw HostError(std::string("libwebp: cannot add a frame: ") + WebPAnimEncoderGetError(encoder_));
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
};

}  // namespace

bool animation_available() { return true; }

std::unique_ptr<AnimationEncoder> webp_encoder(int width, int height) {
  return std::make_unique<WebpEncoder>(width, height);
}

}  // namespace gaugehost
