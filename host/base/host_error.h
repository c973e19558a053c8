// host/base: what every part of the stand-in shares: its error type (here),
// small text helpers (text.h) and files by UTF-8 name (files.h). Uses the
// standard library and the system only.
#pragma once

#include <stdexcept>

namespace gaugehost {

// Bad input to the stand-in: a missing file, a library that is not a gauge
// module, a malformed option. Reported as one line, exit status 2.
struct HostError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace gaugehost
