/*
 * Replays a flight's recorded presses in time order on a PressTarget. The constructor finds out
 * which gauges the target has, queues the presses it can replay and builds one warning line for
 * the rest. advance_to then takes actions off the heap, earliest first: it moves the track to the
 * action's time, presses with the variables of that moment and hands what the press changed back
 * to the track, so later presses act on it.
 */
#include "host/replay/flight_player.h"

#include <algorithm>
#include <map>

namespace gaugehost {
namespace {

// A warning names a few gauges and a few lines of each: one line, however
// many presses a file has.
constexpr std::size_t kNamedGauges = 4;
constexpr std::size_t kNamedLines = 5;

std::string note_of_skipped(const FlightOutline& outline, const std::vector<bool>& skipped, std::size_t count,
                         const std::vector<std::string>& panel) {
  if (count == 0) return {};
  std::map<std::string, std::vector<int>> lines_of;
  for (std::size_t i = 0; i < outline.presses.size(); ++i) {
    if (skipped[i]) lines_of[outline.presses[i].gauge].push_back(outline.presses[i].place.line);
  }
  // The gauges in the order the file first presses them, each press in line order.
  std::vector<std::pair<std::string, std::vector<int>>> gauges(lines_of.begin(), lines_of.end());
  // Must come before the sort of the gauges, which compares second[0] as the smallest line; it
  // exists because a gauge enters the map only together with a line.
  for (auto& [name, lines] : gauges) std::sort(lines.begin(), lines.end());
  std::sort(gauges.begin(), gauges.end(), [](const auto& a, const auto& b) { return a.second[0] < b.second[0]; });
  std::vector<std::string> parts;
  for (std::size_t g = 0; g < gauges.size() && g < kNamedGauges; ++g) {
    const std::vector<int>& lines = gauges[g].second;
    std::string part = gauges[g].first + (lines.size() == 1 ? " (line " : " (lines ");
    for (std::size_t k = 0; k < lines.size() && k < kNamedLines; ++k) part += (k ? ", " : "") + std::to_string(lines[k]);
    if (lines.size() > kNamedLines) part += " and " + std::to_string(lines.size() - kNamedLines) + " more";
    parts.push_back(part + ")");
  }
  if (gauges.size() > kNamedGauges) {
    std::size_t others = 0;
    for (std::size_t g = kNamedGauges; g < gauges.size(); ++g) others += gauges[g].second.size();
    parts.push_back(std::to_string(others) + (others == 1 ? " press" : " presses") + " on " +
                    std::to_string(gauges.size() - kNamedGauges) + " other gauges");
  }
  std::string named;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    named += (k == 0 ? "" : k + 1 == parts.size() ? " and " : ", ") + parts[k];
  }
  std::string have;
  for (const std::string& name : panel) have += (have.empty() ? "" : ", ") + name;
  return std::string(count == 1 ? "the flight's press on " : "the flight's presses on ") + named +
         (count == 1 ? " is" : " are") + " skipped: no such gauge" + (gauges.size() == 1 ? "" : "s") +
         " on the panel (" + (have.empty() ? "it has none" : have) + ")";
}

}  // namespace

FlightPlayer::FlightPlayer(const FlightOutline& outline, FlightRows rows, PressTarget& target)
    : outline_(outline), target_(target), track_(outline, std::move(rows)), skipped_(outline.presses.size(), false) {
  std::map<std::string, bool> present;  // asked once a gauge
  for (std::size_t i = 0; i < outline_.presses.size(); ++i) {
    const FlightPress& press = outline_.presses[i];
    auto [known, fresh] = present.emplace(press.gauge, false);
    if (fresh) known->second = target_.has_gauge(press.gauge);
    if (!known->second) {
      skipped_[i] = true;
      ++skipped_count_;
      continue;
    }
    // Only the press itself is queued here; advance_to queues each repeat once the one before has
    // run, so the heap holds at most one action of a press.
    actions_.push({press.time, i, 0});
  }
  if (skipped_count_ > 0) skipped_note_ = note_of_skipped(outline_, skipped_, skipped_count_, target_.gauge_names());
}

void FlightPlayer::advance_to(double t) {
  while (!actions_.empty() && actions_.top().time <= t) {
    Action action = actions_.top();
    actions_.pop();
    const FlightPress& press = outline_.presses[action.press];
    track_.advance_to(action.time);
    for (const auto& [token, value] :
         target_.press(press.gauge, press.x, press.y, action.repeat > 0, track_.variables())) {
      track_.take_over(token, value);
    }
    // held_repeats counts the press itself: with 3, actions 0, 1 and 2 run and the hold ends. Each
    // time is worked out from the press's own time, so rounding does not add up over a long hold.
    // A repeat due by t still runs in this call.
    int next = action.repeat + 1;
    if (press.held_repeats && next < *press.held_repeats) {
      actions_.push({press.time + next * kHoldRepeatSeconds, action.press, next});
    }
  }
  // Covers the stretch after the last action, or the whole move when none was due.
  track_.advance_to(t);
}

}  // namespace gaugehost
