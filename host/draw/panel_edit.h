// Edits of one window of a panel configuration that keep the rest of the file
// as it was: comments, blank lines, the order of lines, other sections and
// windows, line ends and spacing stay byte for byte, and only the lines an
// edit touches change. The file is the state: an edit takes its text and
// gives the new text, so there is nothing to get out of step.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/draw/panel_layout.h"

namespace gaugehost {

// A gauge line of the window, with its 1-based line number in the text.
struct NumberedPlace {
  int line = 0;
  PanelPlace place;
};

struct PanelText {
  std::optional<PanelSize> size;
  std::vector<NumberedPlace> places;  // in the order of their lines
};

// The window's size and gauge lines, numbered. Throws HostError as
// parse_panel_window does.
PanelText read_panel_text(const std::string& text, const std::string& window);

// One edit; every part may be empty. Lines are those of the text the edit
// applies to; a place's fields left out stay as they are.
struct PlaceMove {
  int line = 0;
  std::optional<int> x = std::nullopt;
  std::optional<int> y = std::nullopt;
  std::optional<int> width = std::nullopt;
  std::optional<int> height = std::nullopt;
};
struct PanelEdit {
  std::optional<PanelSize> size = std::nullopt;
  std::vector<PlaceMove> moves;
  std::vector<PanelPlace> added;  // key ignored: each takes the next free gaugeNN
  std::vector<int> removed;       // lines
};

// Whether a module of the served folder holds a gauge of that name.
using KnownGauge = std::function<bool(const std::string& module, const std::string& gauge)>;

// `text` with `edit` applied to window `window`: moved and resized places
// rewrite only their numbers, removed places lose their line, added ones go
// after the window's last gauge line, a size goes to the window's size_mm
// line (a new one right after the section's header when there is none).
// Throws HostError, naming what is wrong, for a line that is no gauge line of
// the window, a size or place off the stand-in's limits, an added gauge that
// `known` does not know, a window left without gauges; nothing is changed
// then.
std::string edit_panel_text(const std::string& text, const std::string& window, const PanelEdit& edit,
                            const KnownGauge& known);

}  // namespace gaugehost
