/*
 * Turns the bodies of layout requests into edits and steps, and keeps the panel text being edited
 * with its undo history. The parsers check the form; LayoutEditor then compares the request's
 * revision with its own, builds a new text from the current one and pushes it as a step. Each step
 * holds the whole text and one id per place, in the text's order, so ids and places are matched by
 * index. Moving to another step raises the revision and has the bench lay the gauges out again
 * from the text. Refused requests come back as values, not exceptions.
 */
#include "host/serve/layout_api.h"

#include <algorithm>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/draw/panel.h"

namespace gaugehost::serve {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

ApiError bad_request(std::string message) { return {400, std::move(message), ""}; }

// A panel configuration is a few kilobytes; a megabyte is surely something else.
constexpr std::uintmax_t kLargestPanelFile = 1u << 20;

// Past this no layout number can be good; the editor checks the true ranges.
constexpr std::int64_t kLargestNumber = 1000000;

std::optional<ApiError> number_of(const json& object, const char* field, std::optional<int>& out) {
  auto found = object.find(field);
  if (found == object.end()) return std::nullopt;
  if (!found->is_number_integer()) return bad_request(std::string("'") + field + "' must be an integer");
  // Compared as given, never negated: the most negative integer has no opposite.
  bool too_large = found->is_number_unsigned()
                       ? found->get<std::uint64_t>() > static_cast<std::uint64_t>(kLargestNumber)
                       : found->get<std::int64_t>() < -kLargestNumber || found->get<std::int64_t>() > kLargestNumber;
  if (too_large) return bad_request(std::string("'") + field + "' is out of range");
  out = static_cast<int>(found->get<long long>());
  return std::nullopt;
}

// Runs before the fields are read, so a misspelt one is refused instead of ignored and the find()
// calls after it have an object to search.
std::optional<ApiError> only_fields(const json& object, std::initializer_list<const char*> fields, const char* what) {
  if (!object.is_object()) return bad_request(std::string(what) + " must be an object");
  for (const auto& item : object.items()) {
    const std::string& key = item.key();
    if (std::none_of(fields.begin(), fields.end(), [&](const char* field) { return key == field; })) {
      return bad_request(std::string("unknown field in ") + what);
    }
  }
  return std::nullopt;
}

std::optional<ApiError> array_of(const json& body, const char* key, const json*& out) {
  auto found = body.find(key);
  if (found == body.end()) return std::nullopt;
  if (!found->is_array()) return bad_request(std::string("'") + key + "' must be an array");
  out = &*found;
  return std::nullopt;
}

// Revisions and ids stay whole numbers a page's script holds exactly.
constexpr std::uint64_t kLargestWholeNumber = (1ull << 53) - 1;

// Works as number_of() does, for values too wide for an int: 9007199254740991 passes,
// 9007199254740992 and -1 do not.
std::optional<ApiError> whole_number_of(const json& object, const char* field, std::optional<std::uint64_t>& out) {
  auto found = object.find(field);
  if (found == object.end()) return std::nullopt;
  if (!found->is_number_integer() || (!found->is_number_unsigned() && found->get<long long>() < 0) ||
      found->get<std::uint64_t>() > kLargestWholeNumber) {
    return bad_request(std::string("'") + field + "' must be a whole number");
  }
  out = found->get<std::uint64_t>();
  return std::nullopt;
}

std::optional<ApiError> revision_of(const json& body, std::uint64_t& out) {
  std::optional<std::uint64_t> revision;
  if (auto error = whole_number_of(body, "revision", revision)) return error;
  if (!revision) return bad_request("the request needs the layout's 'revision', as GET /api/layout gives it");
  out = *revision;
  return std::nullopt;
}

}  // namespace

std::variant<LayoutEdit, ApiError> parse_layout_edit(std::string_view body) {
  json parsed = json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded()) return bad_request("the body is not JSON");
  if (auto error = only_fields(parsed, {"revision", "size", "gauges", "add", "remove"}, "the body")) return *error;
  LayoutEdit edit;
  if (auto error = revision_of(parsed, edit.revision)) return *error;
  if (auto size = parsed.find("size"); size != parsed.end()) {
    json pair = *size;
    if (!pair.is_array() || pair.size() != 2) return bad_request("'size' must be [width, height]");
    // Each side is put under a name so that number_of() can check it and name it in its message:
    // [400, "x"] gives "'height' must be an integer". Both keys exist, so once both checks pass
    // both values are set.
    json sides = {{"width", pair[0]}, {"height", pair[1]}};
    std::optional<int> width, height;
    if (auto error = number_of(sides, "width", width)) return *error;
    if (auto error = number_of(sides, "height", height)) return *error;
    edit.size = PanelSize{*width, *height};
  }
  const json* gauges = nullptr;
  const json* added = nullptr;
  const json* removed = nullptr;
  for (auto [key, out] : {std::pair{"gauges", &gauges}, {"add", &added}, {"remove", &removed}}) {
    if (auto error = array_of(parsed, key, *out)) return *error;
    // Each names a gauge of one window at most once: past the window's most, the list cannot be good.
    if (*out && (*out)->size() > kMostGaugesInWindow) {
      return ApiError{413,
                      std::string("'") + key + "' lists more than " + std::to_string(kMostGaugesInWindow) +
                          " gauges, the most a window holds; nothing was changed",
                      ""};
    }
  }
  for (const json& entry : gauges ? *gauges : json::array()) {
    if (auto error = only_fields(entry, {"id", "x", "y", "width", "height"}, "a gauge")) return *error;
    GaugeMove move;
    std::optional<std::uint64_t> id;
    if (auto error = whole_number_of(entry, "id", id)) return *error;
    if (!id) return bad_request("a gauge needs its 'id'");
    move.id = *id;
    for (auto [field, out] : {std::pair{"x", &move.x}, {"y", &move.y}, {"width", &move.width}, {"height", &move.height}}) {
      if (auto error = number_of(entry, field, *out)) return *error;
    }
    edit.moves.push_back(move);
  }
  for (const json& entry : added ? *added : json::array()) {
    if (auto error = only_fields(entry, {"gauge", "x", "y", "width", "height"}, "an added gauge")) return *error;
    auto name = entry.find("gauge");
    if (name == entry.end() || !name->is_string()) return bad_request("an added gauge needs its 'gauge' name");
    PanelPlace place;
    // Both names are set from the one given, because the `known` check in edit() holds only for a
    // module and gauge of the same name.
    place.module = place.gauge = name->get<std::string>();
    std::optional<int> x, y;
    for (auto [field, out] : {std::pair{"x", &x}, {"y", &y}, {"width", &place.width}, {"height", &place.height}}) {
      if (auto error = number_of(entry, field, *out)) return *error;
    }
    // Only the position falls back to 0, 0; width and height stay empty when absent, and view()
    // then shows the gauge's own size.
    place.x = x.value_or(0);
    place.y = y.value_or(0);
    edit.added.push_back(place);
  }
  for (const json& entry : removed ? *removed : json::array()) {
    // Wrapped under a key so that whole_number_of() can check a bare number; its message would
    // speak of an 'id' field the request does not have, so it is replaced.
    json holder = {{"id", entry}};
    std::optional<std::uint64_t> id;
    if (auto error = whole_number_of(holder, "id", id)) return bad_request("'remove' must list gauge ids");
    edit.removed.push_back(*id);
  }
  return edit;
}

std::variant<LayoutStep, ApiError> parse_layout_step(std::string_view body, bool takes_overwrite) {
  // An empty body counts as {} and so is refused for its missing revision, not as bad JSON.
  json parsed = body.empty() ? json::object() : json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded()) return bad_request("the body is not JSON");
  auto refused = takes_overwrite ? only_fields(parsed, {"revision", "overwrite"}, "the body")
                                 : only_fields(parsed, {"revision"}, "the body");
  if (refused) return *refused;
  LayoutStep step;
  if (auto error = revision_of(parsed, step.revision)) return *error;
  if (auto overwrite = parsed.find("overwrite"); overwrite != parsed.end()) {
    if (!overwrite->is_boolean()) return bad_request("'overwrite' must be true or false");
    step.overwrite = overwrite->get<bool>();
  }
  return step;
}

namespace {

// The rows the bench lays out without a panel file, as a panel file.
std::string default_layout_text(const Workbench& bench) {
  ordered_json panel = bench.panel();
  std::string lines;
  int width = 0, height = 0;
  int number = 0;
  for (const auto& gauge : panel["gauges"]) {
    int x = gauge["x"], y = gauge["y"], w = gauge["width"], h = gauge["height"];
    // The window must reach the far edge of each gauge: one at x 100 with width 50 makes it at
    // least 150 wide.
    width = std::max(width, x + w);
    height = std::max(height, y + h);
    std::string key = (number < 10 ? "gauge0" : "gauge") + std::to_string(number);
    ++number;
    // Sized only where the place is not the gauge's own size (one that did not load).
    bool sized = gauge["size"] != ordered_json::array({w, h});
    lines += key + "=" + gauge["module"].get<std::string>() + "!" + gauge["name"].get<std::string>() + ", " +
             std::to_string(x) + ", " + std::to_string(y) +
             (sized ? ", " + std::to_string(w) + ", " + std::to_string(h) : std::string()) + "\n";
  }
  // At least 1 by 1, so a bench without gauges does not give a window of size 0.
  return "[Window00]\nsize_mm=" + std::to_string(std::max(width, 1)) + "," + std::to_string(std::max(height, 1)) +
         "\n" + lines;
}

}  // namespace

LayoutEditor::LayoutEditor(Workbench& bench, const WorkbenchOptions& options, bool writable)
    : bench_(bench), path_(options.layout), window_(options.window), writable_(writable) {
  std::string text = path_ ? read_text_file(*path_, "layout", kLargestPanelFile) : default_layout_text(bench);
  saved_ = path_ ? text : "";
  try {
    history_.push_back(fresh_step(text));
    serve(text);
  } catch (const HostError& e) {
    throw HostError((path_ ? *path_ + ": " : "") + e.what());
  }
}

void LayoutEditor::serve(const std::string& text) {
  PanelText layout = read_panel_text(text, window_);
  std::vector<PanelPlace> places;
  for (const NumberedPlace& numbered : layout.places) places.push_back(numbered.place);
  bench_.relayout(places, layout.size);
}

// Hands out one id per place; `i` only counts, and the ids rise in the order of the places.
// next_id_ does not go back, so an id of an older step is not given to another gauge.
LayoutEditor::Step LayoutEditor::fresh_step(std::string text) {
  Step step{std::move(text), {}};
  for (std::size_t i = read_panel_text(step.text, window_).places.size(); i > 0; --i) step.ids.push_back(next_id_++);
  return step;
}

void LayoutEditor::push(Step step) {
  // A new step ends the redo branch: with steps 0 to 4 and at_ at 2, steps 3 and 4 go and the new
  // one becomes 3.
  history_.resize(at_ + 1);
  history_.push_back(std::move(step));
  auto bytes_of = [](const Step& kept) { return kept.text.size() + kept.ids.size() * sizeof(GaugeId); };
  std::size_t bytes = 0;
  for (const Step& kept : history_) bytes += bytes_of(kept);
  // The oldest steps go first. The current step is no undo step, hence the + 1, and it stays even
  // if it alone is over kMostUndoBytes.
  while (history_.size() > 1 && (history_.size() > kMostUndoSteps + 1 || bytes > kMostUndoBytes)) {
    bytes -= bytes_of(history_.front());
    history_.erase(history_.begin());
  }
  at_ = history_.size() - 1;
  ++revision_;
  serve(text());
}

std::optional<LayoutRefusal> LayoutEditor::stale(std::uint64_t revision) const {
  // A request must name the exact revision it was made from. Undo and redo raise the number too,
  // so an old page is refused even if the text has come back to what it showed.
  if (revision == revision_) return std::nullopt;
  return LayoutRefusal{{409,
                        "the layout changed elsewhere: it is at revision " + std::to_string(revision_) + ", not " +
                            std::to_string(revision) + "; nothing was done",
                        ""},
                       Conflict::revision};
}

ordered_json LayoutEditor::view() const {
  PanelText layout = read_panel_text(text(), window_);
  const std::vector<GaugeId>& ids = history_[at_].ids;
  ordered_json gauges = ordered_json::array();
  for (std::size_t i = 0; i < layout.places.size(); ++i) {
    const NumberedPlace& numbered = layout.places[i];
    const PanelPlace& place = numbered.place;
    // Without a served gauge, the name from the text is shown, and 0 for a side the text does not
    // give.
    auto served = bench_.placed_gauge(place.key);
    std::array<int, 2> own = served ? served->size : std::array<int, 2>{};
    gauges.push_back({{"id", ids[i]},
                      {"line", numbered.line},
                      {"gauge", served ? served->name : place.gauge},
                      {"module", place.module},
                      {"x", place.x},
                      {"y", place.y},
                      {"width", place.width.value_or(own[0])},
                      {"height", place.height.value_or(own[1])},
                      {"sized", place.width.has_value()}});
  }
  ordered_json out;
  out["revision"] = revision_;
  out["window"] = window_;
  out["size"] = layout.size ? ordered_json::array({layout.size->width, layout.size->height}) : ordered_json(nullptr);
  out["gauges"] = gauges;
  out["text"] = text();
  out["file"] = path_ ? ordered_json(*path_) : ordered_json(nullptr);
  out["writable"] = path_.has_value() && writable_;
  // Compares texts instead of keeping a flag, so an undo back to the saved text counts as saved
  // again.
  out["saved"] = path_.has_value() && text() == saved_;
  out["undo"] = at_ > 0;
  out["redo"] = at_ + 1 < history_.size();
  out["modules"] = bench_.folder_modules();
  return out;
}

LayoutResult LayoutEditor::edit(const LayoutEdit& edit) {
  if (auto refusal = stale(edit.revision)) return *refusal;
  // Refers into history_, so it must not be read after push(), which may move or drop the steps.
  const std::vector<GaugeId>& ids = history_[at_].ids;
  std::string next;
  try {
    PanelText layout = read_panel_text(text(), window_);
    std::size_t after = layout.places.size() + edit.added.size();
    // Held at 0 because the count is unsigned: 3 places, 1 added and 2 removed give 2, while 5
    // removed from 4 would wrap to a huge number and be refused as too many gauges.
    after = after > edit.removed.size() ? after - edit.removed.size() : 0;
    if (after > kMostGaugesInWindow) {
      return LayoutRefusal{{422,
                            "the window would hold " + std::to_string(after) + " gauges, more than the " +
                                std::to_string(kMostGaugesInWindow) + " a window holds; nothing was changed",
                            ""},
                           Conflict::none};
    }
    // The index of an id is also the index of its place. An unknown id throws, which the catch
    // below turns into a 400 with the layout as it was.
    auto numbered_of = [&](GaugeId id) -> const NumberedPlace& {
      auto found = std::find(ids.begin(), ids.end(), id);
      if (found == ids.end()) throw HostError("no gauge of id " + std::to_string(id) + " in the layout");
      return layout.places[static_cast<std::size_t>(found - ids.begin())];
    };
    PanelEdit lines{.size = edit.size, .moves = {}, .added = edit.added, .removed = {}};
    for (const GaugeMove& move : edit.moves) {
      const NumberedPlace& numbered = numbered_of(move.id);
      PlaceMove filled{numbered.line, move.x, move.y, move.width, move.height};
      // A new size for a place without one may give one side: the other stays the gauge's own.
      auto served = bench_.placed_gauge(numbered.place.key);
      // A gauge of 80 by 60 given only width 100 becomes 100 by 60. Where the place has a width
      // already, or the bench has no size for the gauge, the move goes on as given.
      if (!numbered.place.width && filled.width.has_value() != filled.height.has_value() && served &&
          served->size[0] != 0) {
        if (!filled.width) filled.width = served->size[0];
        if (!filled.height) filled.height = served->size[1];
      }
      lines.moves.push_back(filled);
    }
    for (GaugeId id : edit.removed) lines.removed.push_back(numbered_of(id).line);
    std::vector<std::string> modules = bench_.folder_modules();
    auto known = [&](const std::string& module, const std::string& gauge) {
      return module == gauge && std::find(modules.begin(), modules.end(), module) != modules.end();
    };
    next = edit_panel_text(text(), window_, lines, known);
  } catch (const HostError& e) {
    return LayoutRefusal{{400, e.what(), ""}, Conflict::none};
  }
  // An edit without effect makes no step, so the revision stays and no redo is lost.
  if (next == text()) return view();
  // Lines keep their order: the removed ones go, the added ones come last.
  Step step{next, {}};
  // The gauges that stay keep their ids, so a page can follow them through the edit: ids 1, 2, 3
  // with 2 removed and one added give 1, 3 and a new one.
  for (GaugeId id : ids) {
    if (std::find(edit.removed.begin(), edit.removed.end(), id) == edit.removed.end()) step.ids.push_back(id);
  }
  for (std::size_t i = 0; i < edit.added.size(); ++i) step.ids.push_back(next_id_++);
  // If the new text holds another number of places than expected, ids and places could no longer
  // be matched by index, so all get new ids.
  if (step.ids.size() != read_panel_text(next, window_).places.size()) step = fresh_step(next);
  push(std::move(step));
  return view();
}

LayoutResult LayoutEditor::undo(const LayoutStep& step) {
  if (auto refusal = stale(step.revision)) return *refusal;
  if (at_ == 0) return LayoutRefusal{{409, "nothing to undo", ""}, Conflict::none};
  // Only the position moves; the step left behind stays in history_ for redo() until a push() cuts
  // it off.
  --at_;
  ++revision_;
  serve(text());
  return view();
}

LayoutResult LayoutEditor::redo(const LayoutStep& step) {
  if (auto refusal = stale(step.revision)) return *refusal;
  if (at_ + 1 >= history_.size()) return LayoutRefusal{{409, "nothing to redo", ""}, Conflict::none};
  ++at_;
  ++revision_;
  serve(text());
  return view();
}

LayoutResult LayoutEditor::reload(const LayoutStep& step) {
  if (!path_) return LayoutRefusal{{403, "there is no panel file to reload: the server was started without --layout", ""}, Conflict::none};
  if (auto refusal = stale(step.revision)) return *refusal;
  Step read;
  try {
    CommandInputs reading;
    // Read and parsed before anything is replaced, so a file that fails either leaves the text,
    // the history and saved_ as they were.
    read = fresh_step(read_text_file(*path_, "layout", kLargestPanelFile));
  } catch (const HostError& e) {
    return LayoutRefusal{{422, std::string(e.what()) + "; nothing was changed", ""}, Conflict::none};
  }
  saved_ = read.text;
  // A differing file becomes a step like an edit, so undo() can take the reload back; an equal one
  // keeps history, ids and revision.
  if (read.text != text()) push(std::move(read));
  return view();
}

LayoutResult LayoutEditor::save(const LayoutStep& step) {
  if (!path_) {
    return LayoutRefusal{
        {403, "there is no panel file to save: the server was started without --layout; download the text", ""},
        Conflict::none};
  }
  if (!writable_) return LayoutRefusal{{403, "saving needs the server started with --layout-writable", ""}, Conflict::none};
  if (auto refusal = stale(step.revision)) return *refusal;
  try {
    FileRead old;
    {
      CommandInputs reading;
      old = try_read_file(*path_, kLargestPanelFile);
    }
    // Someone else's edit of the file since it was read is theirs to lose, not ours.
    bool as_left = old.problem.empty() && std::equal(old.bytes.begin(), old.bytes.end(), saved_.begin(), saved_.end());
    if (!as_left && !step.overwrite) {
      std::string what = old.problem.empty() ? " changed on disk since it was read or saved"
                                             : " cannot be read as it was (" + old.problem + ")";
      return LayoutRefusal{{409, *path_ + what + ": nothing was written; reload it, or save over it", ""},
                           Conflict::file};
    }
    // The serve command read the panel file, which guards it from being
    // written over; replacing it is this route's own job.
    CommandInputs saving;
    // The panel file is vetted first (a link or a read-only file is refused
    // before any backup is made); a new backup takes its mode.
    FileWriter panel(*path_);
    // Backed up only if the old bytes were read; with overwrite set on an unreadable file there is
    // nothing to keep.
    if (old.problem.empty()) write_file(*path_ + ".bak", old.bytes, panel.mode());
    panel.write(text());
    panel.commit();
  } catch (const HostError& e) {
    return LayoutRefusal{{500, e.what(), ""}, Conflict::none};
  }
  // Set only after commit() has gone through, so a failed write leaves saved_ as it was. The
  // revision stays, as the layout itself is the same.
  saved_ = text();
  return view();
}

}  // namespace gaugehost::serve
