// The layout editor's side of the workbench: the panel file being laid out
// (its text is the state, edited by host/draw/panel_edit.h so that only the
// edited lines change), its undo and redo, and saving it. Every change is
// checked whole before the served panel follows it, so a bad edit changes
// nothing. The only file it writes is the panel file it was started with,
// and that only when it may (--layout-writable).
#pragma once

#include <cstdint>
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

// Edits kept for undo: at most kMostUndoSteps, and at most kMostUndoBytes
// of them together. Each step keeps its whole panel file, which may be near
// 1 MB: 200 of those would hold 200 MB. The oldest go first; the one served
// always stays.
inline constexpr std::size_t kMostUndoSteps = 200;
inline constexpr std::size_t kMostUndoBytes = 16u << 20;

// Every request that changes the layout names the revision it was made
// against: the view's "revision", which every change bumps. A request
// against another one is a conflict, so that a page showing an old layout
// cannot move a gauge it does not see. Gauges are named by "id", which stays
// with a gauge line for the server's life (through edits, undo and redo) and
// is never given again, unlike a line number.
using GaugeId = std::uint64_t;

struct GaugeMove {
  GaugeId id = 0;
  std::optional<int> x = std::nullopt;
  std::optional<int> y = std::nullopt;
  std::optional<int> width = std::nullopt;
  std::optional<int> height = std::nullopt;
};
struct LayoutEdit {
  std::uint64_t revision = 0;
  std::optional<PanelSize> size = std::nullopt;
  std::vector<GaugeMove> moves;
  std::vector<PanelPlace> added;
  std::vector<GaugeId> removed;
};

// The body of POST /api/layout: {"revision": R, "size": [W, H], "gauges":
// [{"id": I, "x": X, "y": Y, "width": W, "height": H}], "add": [{"gauge":
// NAME, "x": X, "y": Y, "width": W, "height": H}], "remove": [I, ...]};
// every key but "revision", and every field but "id" and "gauge", may be left
// out. Numbers are integers; their ranges are the editor's to check. An added
// gauge names a module of the served folder (its gauge of the same name).
std::variant<LayoutEdit, ApiError> parse_layout_edit(std::string_view body);

// The body of undo, redo, reload and save: {"revision": R}, and for save
// {"overwrite": true} when it may write over a file changed on disk.
struct LayoutStep {
  std::uint64_t revision = 0;
  bool overwrite = false;
};
std::variant<LayoutStep, ApiError> parse_layout_step(std::string_view body, bool takes_overwrite);

// A refused request. A conflict (409) answers with the layout as it now is:
// "revision" when the request was made against another revision, "file"
// when the panel file changed on disk since it was read or saved.
enum class Conflict { none, revision, file };
struct LayoutRefusal {
  ApiError error;
  Conflict conflict;
};
using LayoutResult = std::variant<nlohmann::ordered_json, LayoutRefusal>;

class LayoutEditor {
 public:
  // The panel file of `options.layout`, or, without one, a panel file of
  // the side-by-side panel the bench serves (which cannot be saved, only
  // downloaded). Throws HostError when the file cannot be read.
  LayoutEditor(Workbench& bench, const WorkbenchOptions& options, bool writable);

  // {"revision", "window", "size": [W, H] or null, "gauges": [{"id",
  // "line", "gauge" (its name as served), "module", "x", "y", "width",
  // "height", "sized"}], "text", "file": path or null, "writable", "saved"
  // (the text is the file's as last read or written), "undo", "redo"
  // (whether there is a step), "modules": [the folder's]}. A place without
  // sizes shows its gauge's own.
  nlohmann::ordered_json view() const;
  // An edit, all or nothing: 400 with the reason for a bad one.
  LayoutResult edit(const LayoutEdit& edit);
  LayoutResult undo(const LayoutStep& step);
  LayoutResult redo(const LayoutStep& step);
  // The panel file as it now is on disk becomes the layout, as a step that
  // undo takes back: 403 without a file, 422 when it reads as no layout.
  LayoutResult reload(const LayoutStep& step);
  // Writes the file (the old one kept as FILE.bak): 403 without a file or
  // without leave to write, a file conflict when the file is not as it was
  // last read or written (unless step.overwrite), 500 when the system
  // refuses.
  LayoutResult save(const LayoutStep& step);
  const std::string& text() const { return history_[at_].text; }
  std::uint64_t revision() const { return revision_; }

 private:
  // A text and the ids of its gauge lines, in their order.
  struct Step {
    std::string text;
    std::vector<GaugeId> ids;
  };

  void serve(const std::string& text);
  std::optional<LayoutRefusal> stale(std::uint64_t revision) const;
  Step fresh_step(std::string text);
  void push(Step step);

  Workbench& bench_;
  std::optional<std::string> path_;
  std::string window_;
  bool writable_;
  std::vector<Step> history_;  // oldest first
  std::size_t at_ = 0;         // the one served
  std::uint64_t revision_ = 1;
  GaugeId next_id_ = 1;
  std::string saved_;  // the file's text as last read or written
};

}  // namespace gaugehost::serve
