// host/base: what every part of the stand-in shares: its error type (here),
// small text helpers (text.h), files by UTF-8 name (files.h) and the
// progress of long work (progress.h). Uses the standard library and the
// system only.
#pragma once

#include <stdexcept>
#include <string>

#include "host/base/text.h"

namespace gaugehost {

// Bad input to the stand-in: a missing file, a library that is not a gauge
// module, a malformed option. Reported as one line, exit status 2. The text
// is made one line of UTF-8 when the error is made, so that a NUL or a control
// byte quoted from a file can neither cut the message short nor reach the
// terminal.
struct HostError : std::runtime_error {
  explicit HostError(const std::string& what) : std::runtime_error(message_line(what)) {}
};

}  // namespace gaugehost
