/*
 * Writes a session as a text file of comma-separated rows, with "#" lines for the presses, and
 * reads it back on request. Changes of variables gather in pending_ until the millisecond changes
 * or a press, a stop or a read flushes them as one row. Presses flush first, so that a row stands
 * before the press that came after it. recording_ says whether input is taken, available_ whether
 * there is a text to read back.
 */
#include "host/serve/recorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include "host/base/host_error.h"
#include "host/base/text.h"
#include "host/run/variables.h"

namespace gaugehost::serve {
namespace {

std::string seconds_text(long long ms) {
  char text[32];
  // The padding keeps the fraction right: 1005 ms gives "1.005", where a plain number would give
  // "1.5".
  std::snprintf(text, sizeof text, "%lld.%03lld", ms / 1000, ms % 1000);
  return text;
}

}  // namespace

void Recorder::start(const std::filesystem::path& file, const std::vector<std::pair<ID32, double>>& variables,
                     Clock::time_point now) {
  out_.reset();
  available_ = false;
  file_ = file;
  std::error_code ignored;
  std::filesystem::create_directories(file_.parent_path(), ignored);
  try {
    out_.emplace(utf8_from_path(file_));
  } catch (const HostError&) {
    throw HostError("cannot write the recording: " + file_.filename().string());
  }
  recording_ = true;
  available_ = true;
  full_ = false;
  finishing_ = false;
  started_ = now;
  stopped_ = now;
  columns_.clear();
  last_values_.clear();
  pending_.clear();
  pending_ms_.reset();
  held_.clear();
  last_ms_ = 0;
  // Not 0: stamp() would then take the start for a press and move a first change at 0 ms to 1 ms.
  last_press_ms_ = -1;
  bytes_ = rows_ = presses_ = 0;
  std::string header = "time", step;
  // The order of `variables` fixes the cells of every row. A variable without a known name is
  // headed by its token's number.
  for (const auto& [token, value] : variables) {
    columns_.push_back(token);
    const KnownVariable* known = find_variable(token);
    std::string heading = known ? std::string(known->name) : std::to_string(token);
    header += "," + heading;
    step += " " + heading;
  }
  write_line("# title: Workbench session");
  write_line("# The variables as set at the workbench, the clicks and the held buttons, with their times.");
  if (!columns_.empty()) write_line("# step:" + step);
  write_line(header);
  // The first row: every variable as the recording found it.
  pending_ms_ = 0;
  for (const auto& [token, value] : variables) pending_[token] = written_value(token, value);
  flush_row();
}

void Recorder::stop(Clock::time_point now) {
  if (!recording_) return;
  flush_row();
  for (const auto& [gauge, held] : held_) write_hold(gauge, held);
  held_.clear();
  // A last row, all its cells empty: the flight lasts as long as the session,
  // past its last press.
  long long end = stamp(now, true);
  // One comma for each column: with two columns, an end at 5000 ms is written "5.000,,".
  write_line(seconds_text(end) + std::string(columns_.size(), ','));
  ++rows_;
  recording_ = false;
  stopped_ = now;
  finish_file();
}

void Recorder::finish_file() {
  if (!out_) return;
  try {
    out_->commit();
  } catch (const HostError&) {
    // The writer has removed its file: nothing is left to read back.
    available_ = false;
  }
  out_.reset();
}

void Recorder::close() {
  stop(Clock::now());
  out_.reset();
  available_ = false;
}

// Milliseconds since the start, never less than the last stamp given, so times do not run
// backwards even for an older `now`. After a press at 1200 ms, a row in the same millisecond gets
// 1201, and a click right after it gets 1201 too.
long long Recorder::stamp(Clock::time_point now, bool row) {
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - started_).count();
  ms = std::max(ms, last_ms_);
  // A row after a press at the same millisecond would replay before it.
  if (row && ms <= last_press_ms_) ms = last_press_ms_ + 1;
  last_ms_ = ms;
  return ms;
}

void Recorder::variable(ID32 token, double value, Clock::time_point now) {
  if (!recording_ || std::find(columns_.begin(), columns_.end(), token) == columns_.end()) return;
  long long ms = stamp(now, true);
  // Changes in the same millisecond share a row, where a variable's last value wins; a later one
  // first sends the waiting row out.
  if (pending_ms_ && *pending_ms_ != ms) flush_row();
  pending_ms_ = ms;
  // Written to its precision: a row repeats no value that only noise changed.
  pending_[token] = written_value(token, value);
}

void Recorder::flush_row() {
  if (!pending_ms_) return;
  std::string line = seconds_text(*pending_ms_);
  bool any = false;
  for (ID32 token : columns_) {
    line += ',';
    auto value = pending_.find(token);
    auto last = last_values_.find(token);
    // The cell stays empty when the variable has no news or its value is the one last written.
    // While rows_ is 0 the comparison is skipped, so the first row holds every value given.
    if (value == pending_.end() || (last != last_values_.end() && last->second == value->second && rows_ > 0)) continue;
    line += exact_number(value->second);
    last_values_[token] = value->second;
    any = true;
  }
  pending_.clear();
  pending_ms_.reset();
  // A row without news is dropped, except the first, which is written even when there are no
  // columns.
  if (!any && rows_ > 0) return;
  ++rows_;
  write_line(line);
}

void Recorder::click(const std::string& gauge, int x, int y, Clock::time_point now) {
  if (!recording_) return;
  // These changes came before the click, so their row must be stamped and written before it.
  flush_row();
  long long ms = stamp(now, false);
  last_press_ms_ = ms;
  ++presses_;
  write_line("# click: " + seconds_text(ms) + " " + gauge + " " + std::to_string(x) + "," + std::to_string(y));
}

void Recorder::hold(const std::string& gauge, int x, int y, Clock::time_point now) {
  if (!recording_) return;
  // A gauge has one hold at a time: one still open is written out with its count before the new
  // one replaces it.
  release(gauge);
  flush_row();
  long long ms = stamp(now, false);
  last_press_ms_ = ms;
  // The line waits for the release, when the count is known, so it can stand after rows with later
  // times. The press itself is the first run: two repeats give "times 3".
  held_[gauge] = {ms, x, y, 1};
}

void Recorder::repeat(const std::string& gauge) {
  if (auto held = held_.find(gauge); held != held_.end()) held->second.runs++;
}

void Recorder::release(const std::string& gauge) {
  auto held = held_.find(gauge);
  if (held == held_.end()) return;
  write_hold(gauge, held->second);
  held_.erase(held);
}

void Recorder::write_hold(const std::string& gauge, const Held& held) {
  ++presses_;
  write_line("# hold: " + seconds_text(held.ms) + " " + gauge + " " + std::to_string(held.x) + "," +
             std::to_string(held.y) + " times " + std::to_string(held.runs));
}

void Recorder::write_line(const std::string& line) {
  if (full_) return;
  if (!out_) return;
  // The room kept back is for the closing lines, which finishing_ lets through; without that flag
  // they would call fill_up again. The line that did not fit is dropped. With a limit of 1000 and
  // 100 kept back, a line of 50 bytes and its newline still fits at 849 bytes written, but not at
  // 850.
  if (!finishing_ && bytes_ + line.size() + 1 > limit_ - kClosingRoom) return fill_up();
  try {
    out_->write(line + '\n');
  } catch (const HostError&) {
    // The writer has removed its file: the recording ends, and keeps nothing.
    out_.reset();
    recording_ = false;
    full_ = true;
    available_ = false;
    return;
  }
  bytes_ += line.size() + 1;
}

void Recorder::fill_up() {
  // What is written ends as a whole flight file, as a stop would end it, at
  // the last moment written: the held buttons as they stand, and the last row.
  finishing_ = true;
  pending_.clear();
  pending_ms_.reset();
  for (const auto& [gauge, held] : held_) write_hold(gauge, held);
  held_.clear();
  // Turns the last stamp back into a time, so that stamp() returns it unchanged, or one
  // millisecond more when a press holds it: 3000 becomes 3001.
  long long end = stamp(started_ + std::chrono::milliseconds(last_ms_), true);
  write_line(seconds_text(end) + std::string(columns_.size(), ','));
  ++rows_;
  finishing_ = false;
  full_ = true;
  recording_ = false;
  // Taken from the last row's time, so that state() gives the length the file itself has.
  stopped_ = started_ + std::chrono::milliseconds(end);
  finish_file();
}

nlohmann::ordered_json Recorder::state(Clock::time_point now) const {
  double seconds = 0;
  // Runs on with `now` while recording, then stands still at stopped_.
  if (available_) seconds = std::chrono::duration<double>((recording_ ? now : stopped_) - started_).count();
  // A clock read before the start (a caller's stale `now`) is no time at all.
  seconds = std::max(seconds, 0.0);
  return {{"recording", recording_}, {"seconds", std::round(seconds * 1000) / 1000},
          {"rows", rows_},           {"presses", presses_},
          {"bytes", bytes_},         {"full", full_},
          {"available", available_}};
}

std::optional<std::string> Recorder::text() {
  if (!available_) return std::nullopt;
  // Brings the latest changes into the text. It can also fill the file and end the recording, so
  // out_ must be looked at after it. A button still held is not in the text yet.
  if (recording_) flush_row();
  // While the writer is open its text is in the temporary file; once finish_file has let the
  // writer go, it is read from file_.
  std::ifstream in(out_ ? out_->temporary() : file_, std::ios::binary);
  if (!in) throw HostError("cannot read the recording back");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace gaugehost::serve
