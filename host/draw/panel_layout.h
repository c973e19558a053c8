// The gauge lines of one window of a panel configuration, as the host reads
// them: gaugeNN=<module>!<gauge name>, x, y[, width, height].
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace gaugehost {

// The most gauges one window holds. The host's panels hold dozens; each
// gauge is a module loaded in an engine of its own, so hundreds would take
// the stand-in's memory and time, not show a panel.
inline constexpr std::size_t kMostGaugesInWindow = 64;

struct PanelPlace {
  std::string key;     // "gauge00"
  std::string module;  // file name without ".gau"
  std::string gauge;   // the gauge's name inside the module
  int x = 0;
  int y = 0;
  std::optional<int> width = std::nullopt;  // none: the gauge's own size
  std::optional<int> height = std::nullopt;
};

// The window's size in panel pixels, as its size_mm=W,H line gives it.
struct PanelSize {
  int width = 0;
  int height = 0;
};

// What the stand-in reads of one window: its size, when given, and its
// gauge lines. The window's other keys (position, visible, ident, ...) are
// the host's matter and are skipped.
struct PanelWindow {
  std::optional<PanelSize> size;
  std::vector<PanelPlace> places;
};

// Window `window` (a section name such as "Window00", matched without case),
// its places in the order of their lines. Blank lines and comments (";" or
// "//") are skipped. Throws HostError naming the line for a malformed gauge
// or size_mm line, when the window has no section or no gauge line, and
// when it places more than kMostGaugesInWindow gauges.
PanelWindow parse_panel_window(const std::string& text, const std::string& window);
PanelWindow read_panel_window(const std::string& path, const std::string& window);

// A line's key that names a gauge: "gauge" followed by digits only, in any case.
bool is_gauge_key(const std::string& key);
// A field of a line without the blanks around it (spaces, tabs, carriage returns).
std::string trimmed(const std::string& text);

// Only the places.
std::vector<PanelPlace> parse_panel_layout(const std::string& text, const std::string& window);
std::vector<PanelPlace> read_panel_layout(const std::string& path, const std::string& window);

}  // namespace gaugehost
