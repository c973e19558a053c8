// The layout editor's side of the workbench: the panel file being laid out
// (its text is the state, edited by host/draw/panel_edit.h so that only the
// edited lines change), its undo and redo, and saving it. Every change is
// checked whole before the served panel follows it, so a bad edit changes
// nothing. The only file it writes is the panel file it was started with,
// and that only when it may (--layout-writable).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/draw/panel_edit.h"
#include "host/serve/api.h"
#include "host/serve/workbench.h"

namespace gaugehost::serve {

// Edits kept for undo.
inline constexpr std::size_t kMostUndoSteps = 200;

// The body of POST /api/layout: {"size": [W, H], "gauges": [{"line": N, "x":
// X, "y": Y, "width": W, "height": H}], "add": [{"gauge": NAME, "x": X, "y":
// Y, "width": W, "height": H}], "remove": [N, ...]}; every key, and every
// field but "line" and "gauge", may be left out. Numbers are integers; their
// ranges are the editor's to check. An added gauge names a module of the
// served folder (its gauge of the same name).
std::variant<PanelEdit, ApiError> parse_layout_edit(std::string_view body);

class LayoutEditor {
 public:
  // The panel file of `options.layout`, or, without one, a panel file of
  // the side-by-side panel the bench serves (which cannot be saved, only
  // downloaded). Throws HostError when the file cannot be read.
  LayoutEditor(Workbench& bench, const WorkbenchOptions& options, bool writable);

  // {"window", "size": [W, H] or null, "gauges": [{"line", "gauge" (its
  // name as served), "module", "x", "y", "width", "height", "sized"}],
  // "text", "file": path or null, "writable", "saved" (the text is the
  // file's), "undo", "redo" (whether there is a step), "modules": [the
  // folder's]}. A place without sizes shows its gauge's own.
  nlohmann::ordered_json view() const;
  // An edit, all or nothing: 400 with the reason for a bad one.
  std::variant<nlohmann::ordered_json, ApiError> edit(const PanelEdit& edit);
  std::variant<nlohmann::ordered_json, ApiError> undo();
  std::variant<nlohmann::ordered_json, ApiError> redo();
  // Writes the file (the old one kept as FILE.bak): 403 without a file or
  // without leave to write, 500 when the system refuses.
  std::variant<nlohmann::ordered_json, ApiError> save();
  const std::string& text() const { return history_[at_]; }

 private:
  void serve(const std::string& text);

  Workbench& bench_;
  std::optional<std::string> path_;
  std::string window_;
  bool writable_;
  std::vector<std::string> history_;  // texts, oldest first
  std::size_t at_ = 0;                // the one served
  std::string saved_;                 // the file's text as last read or written
};

}  // namespace gaugehost::serve
