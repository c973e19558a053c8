// The workbench's recorder: a session (the variables set, the clicks and the
// held buttons, with their times) written as it happens into a flight file of
// the replay's format, so that replaying it gives the session's pictures.
//
// Every column steps (the session's values jump, they do not glide), the
// first row holds every variable of the panel at time 0, and each later row
// only the variables that changed. A click is a `# click:` line; a held button
// is a `# hold: ... times N` line once it is let go, N the runs of its action
// (the press and each repeat). Times are seconds from the start, to the
// millisecond; a row that follows a press is stamped after it, so that the
// replay sees them in the session's order; a last row of empty cells marks
// when the recording stopped, so that the flight lasts past its last press.
// The file grows on disk, not in memory, up to kRecordingLimit bytes; the
// recording stops there, ended as a stop ends it (its held buttons and its
// last row fit in the last kClosingRoom bytes). It is written as every file
// of the stand-in is (FileWriter), taking its name when the recording ends; a
// write that fails ends the recording, and leaves nothing to read back.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/base/files.h"
#include "runtime/panel.h"

namespace gaugehost::serve {

inline constexpr std::uint64_t kRecordingLimit = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kClosingRoom = 64 * 1024;

class Recorder {
 public:
  using Clock = std::chrono::steady_clock;
  // A recorder whose file may grow to `limit` bytes (more than kClosingRoom).
  explicit Recorder(std::uint64_t limit = kRecordingLimit) : limit_(limit) {}

  // A new recording into `file` (in a private folder of the workbench's), the
  // last one dropped; `variables` (by token) are its columns.
  void start(const std::filesystem::path& file, const std::vector<std::pair<ID32, double>>& variables,
             Clock::time_point now);
  // Ends the recording: held buttons are written as they stand.
  void stop(Clock::time_point now);
  bool recording() const { return recording_; }
  // Lets go of the file (before its folder is removed).
  void close();

  void variable(ID32 token, double value, Clock::time_point now);
  void click(const std::string& gauge, int x, int y, Clock::time_point now);
  // A button held down on an area that repeats, one more run of its action, and its release.
  void hold(const std::string& gauge, int x, int y, Clock::time_point now);
  void repeat(const std::string& gauge);
  void release(const std::string& gauge);

  // {"recording", "seconds", "rows", "presses", "bytes", "full", "available"}.
  nlohmann::ordered_json state(Clock::time_point now) const;
  // The flight file so far (held buttons not yet let go are left out); none
  // before the first recording.
  std::optional<std::string> text();

 private:
  struct Held {
    long long ms;
    int x, y;
    int runs;
  };
  long long stamp(Clock::time_point now, bool row);
  void flush_row();
  void write_line(const std::string& line);
  void write_hold(const std::string& gauge, const Held& held);
  // Full: ends the recording within the limit.
  void fill_up();
  // The file takes its name; when it cannot, nothing is left to read back.
  void finish_file();

  std::uint64_t limit_;
  std::filesystem::path file_;
  // The recording in progress; none once it has ended.
  std::optional<FileWriter> out_;
  bool recording_ = false;
  bool available_ = false;
  bool full_ = false;
  bool finishing_ = false;
  Clock::time_point started_{};
  Clock::time_point stopped_{};
  std::vector<ID32> columns_;
  std::map<ID32, double> last_values_;
  long long last_ms_ = 0;
  long long last_press_ms_ = -1;
  std::optional<long long> pending_ms_;
  std::map<ID32, double> pending_;
  std::map<std::string, Held> held_;
  std::uint64_t bytes_ = 0;
  std::uint64_t rows_ = 0;
  std::uint64_t presses_ = 0;
};

}  // namespace gaugehost::serve
