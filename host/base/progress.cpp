/*
 * Draws the bar by returning to the start of the line and printing over it. Whether the stream is
 * a terminal is settled once, at construction; each call then turns its count into a percentage
 * and draws only if needed. The destructor ends a line left unfinished.
 */
#include "host/base/progress.h"

#include <algorithm>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace gaugehost {
namespace {

bool is_terminal(std::FILE* out) {
#if defined(_WIN32)
  return _isatty(_fileno(out)) != 0;
#else
  return isatty(fileno(out)) != 0;
#endif
}

}  // namespace

TerminalProgress::TerminalProgress(std::string what, std::string unit, std::FILE* out, std::chrono::milliseconds delay)
    : what_(std::move(what)),
      unit_(std::move(unit)),
      out_(out),
      terminal_(is_terminal(out)),
      shown_from_(std::chrono::steady_clock::now() + delay) {}

TerminalProgress::~TerminalProgress() {
  if (open_) {
    std::fputc('\n', out_);
    std::fflush(out_);
  }
}

void TerminalProgress::operator()(long long done, long long total) {
  if (!terminal_ || total <= 0) return;
  done = std::clamp(done, 0LL, total);
  // In double, since 100 * done could overflow; the cast cuts down, so 999 of 1000 shows 99%.
  int percent = static_cast<int>(100 * static_cast<double>(done) / static_cast<double>(total));
  // The last step passes even at an unchanged percentage, or its newline would be missing.
  if (percent == shown_ && done != total) return;
  if (shown_ < 0 && std::chrono::steady_clock::now() < shown_from_) return;  // short work shows no bar
  shown_ = percent;
  constexpr int kWidth = 40;
  // At 37%, 40 * 37 / 100 gives 14 '#' and leaves 26 dots.
  int filled = kWidth * percent / 100;
  std::fprintf(out_, "\r%s [%s%s] %3d%% %lld/%lld %s", what_.c_str(), std::string(filled, '#').c_str(),
               std::string(kWidth - filled, '.').c_str(), percent, done, total, unit_.c_str());
  open_ = done != total;
  if (!open_) std::fputc('\n', out_);
  std::fflush(out_);
}

ProgressCallback TerminalProgress::callback() {
  if (!terminal_) return {};
  // Holds a bare pointer to this bar, so the callback must not be called once the bar is gone.
  return [this](long long done, long long total) { (*this)(done, total); };
}

}  // namespace gaugehost
