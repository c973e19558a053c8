// Progress of long work, told as it goes: the work calls a ProgressCallback
// with how far it is; a TerminalProgress shows that as one line on a
// terminal. Every command that shows progress uses this one line.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace gaugehost {

// `done` of `total` steps are done; empty when nobody watches.
using ProgressCallback = std::function<void(long long done, long long total)>;

// A progress bar on `out` (standard error), shown only when it is a
// terminal, never in piped or redirected output, and only once the work has
// run for `delay` (a second): short work shows none. Redrawn in place when
// the percentage changes; the line ends when the work is done, or when the
// bar goes (a failure on the way leaves no half line for the error after).
class TerminalProgress {
 public:
  // `what` names the work ("replay"), `unit` what it counts ("frames").
  TerminalProgress(std::string what, std::string unit, std::FILE* out = stderr,
                   std::chrono::milliseconds delay = std::chrono::seconds(1));
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  void operator()(long long done, long long total);
  // This bar as the work's callback; empty when `out` is no terminal.
  ProgressCallback callback();

 private:
  std::string what_, unit_;
  std::FILE* out_;
  bool terminal_;
  std::chrono::steady_clock::time_point shown_from_;
  int shown_ = -1;  // the percentage on the line; -1: no line yet
  bool open_ = false;
};

}  // namespace gaugehost
