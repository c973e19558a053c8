// Builds without libwebp: no animation export (the Windows stand-in; no WebP
// library for Windows is at hand here).
#include "host/base/host_error.h"
#include "host/replay/animation.h"

namespace gaugehost {

bool animation_available() { return false; }

std::unique_ptr<AnimationEncoder> webp_encoder(int, int) {
  throw HostError("this build of the stand-in cannot write animations (no WebP library); use the Linux gaugehost");
}

}  // namespace gaugehost
