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


void require_animation() { unavailable(); }

ExportReport export_animation(Replay&, const ExportOptions&, const ProgressCallback&) { unavailable(); }

}  // namespace gaugehost
