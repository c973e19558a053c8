// Builds without libwebp: no animation export (the Windows stand-in; no WebP
// library for Windows is at hand here).
#include "host/base/host_error.h"
#include "host/replay/animation.h"
#include "host/replay/replay.h"

namespace gaugehost {
namespace {

[[noreturn]] void unavailable() {
  throw HostError("this build of the stand-in cannot write animations (no WebP library); use the Linux gaugehost");
}

}  // namespace

bool animation_available() { return false; }

std::unique_ptr<AnimationEncoder> webp_encoder(int, int) { unavailable(); }
std::vector<std::uint8_t> webp_still(const Canvas&) { unavailable(); }
std::vector<std::uint8_t> join_animations(const std::vector<AnimationSegment>&) { unavailable(); }

ExportReport export_animation(Replay&, const ExportOptions&, const std::function<void(int, int)>&) { unavailable(); }

}  // namespace gaugehost
