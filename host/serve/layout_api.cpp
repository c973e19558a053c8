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

// Past this no layout number can be good; the editor checks the true ranges.
constexpr long long kLargestNumber = 1000000;

std::optional<ApiError> number_of(const json& object, const char* field, std::optional<int>& out) {
  auto found = object.find(field);
  if (found == object.end()) return std::nullopt;
  if (!found->is_number_integer()) return bad_request(std::string("'") + field + "' must be an integer");
  bool too_large = found->is_number_unsigned() ? found->get<std::uint64_t>() > kLargestNumber
                                               : std::llabs(found->get<long long>()) > kLargestNumber;
  if (too_large) return bad_request(std::string("'") + field + "' is out of range");
  out = static_cast<int>(found->get<long long>());
  return std::nullopt;
}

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

}  // namespace

std::variant<PanelEdit, ApiError> parse_layout_edit(std::string_view body) {
  json parsed = json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded()) return bad_request("the body is not JSON");
  if (auto error = only_fields(parsed, {"size", "gauges", "add", "remove"}, "the body")) return *error;
  PanelEdit edit;
  if (auto size = parsed.find("size"); size != parsed.end()) {
    json pair = *size;
    if (!pair.is_array() || pair.size() != 2) return bad_request("'size' must be [width, height]");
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
  }
  for (const json& entry : gauges ? *gauges : json::array()) {
    if (auto error = only_fields(entry, {"line", "x", "y", "width", "height"}, "a gauge")) return *error;
    PlaceMove move;
    std::optional<int> line;
    if (auto error = number_of(entry, "line", line)) return *error;
    if (!line) return bad_request("a gauge needs its 'line'");
    move.line = *line;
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
    place.module = place.gauge = name->get<std::string>();
    std::optional<int> x, y;
    for (auto [field, out] : {std::pair{"x", &x}, {"y", &y}, {"width", &place.width}, {"height", &place.height}}) {
      if (auto error = number_of(entry, field, *out)) return *error;
    }
    place.x = x.value_or(0);
    place.y = y.value_or(0);
    edit.added.push_back(place);
  }
  for (const json& entry : removed ? *removed : json::array()) {
    json holder = {{"line", entry}};
    std::optional<int> line;
    if (auto error = number_of(holder, "line", line)) return *error;
    edit.removed.push_back(*line);
  }
  return edit;
}

namespace {

// The side-by-side panel the bench serves without a panel file, as a panel file.
std::string side_by_side_text(const Workbench& bench) {
  ordered_json panel = bench.panel();
  std::string lines;
  int width = 0, height = 0;
  int number = 0;
  for (const auto& gauge : panel["gauges"]) {
    int x = gauge["x"], y = gauge["y"], w = gauge["width"], h = gauge["height"];
    width = std::max(width, x + w);
    height = std::max(height, y + h);
    std::string key = (number < 10 ? "gauge0" : "gauge") + std::to_string(number);
    ++number;
    lines += key + "=" + gauge["module"].get<std::string>() + "!" + gauge["name"].get<std::string>() + ", " +
             std::to_string(x) + ", " + std::to_string(y) + "\n";
  }
  return "[Window00]\nsize_mm=" + std::to_string(std::max(width, 1)) + "," + std::to_string(std::max(height, 1)) +
         "\n" + lines;
}

}  // namespace

LayoutEditor::LayoutEditor(Workbench& bench, const WorkbenchOptions& options, bool writable)
    : bench_(bench), path_(options.layout), window_(options.window), writable_(writable) {
  // A panel configuration is a few kilobytes; a megabyte is surely something else.
  std::string text = path_ ? read_text_file(*path_, "layout", 1u << 20) : side_by_side_text(bench);
  saved_ = path_ ? text : "";
  history_.push_back(text);
  try {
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

ordered_json LayoutEditor::view() const {
  PanelText layout = read_panel_text(text(), window_);
  ordered_json gauges = ordered_json::array();
  for (const NumberedPlace& numbered : layout.places) {
    const PanelPlace& place = numbered.place;
    auto served = bench_.placed_gauge(place.key);
    std::array<int, 2> own = served ? served->size : std::array<int, 2>{};
    gauges.push_back({{"line", numbered.line},
                      {"gauge", served ? served->name : place.gauge},
                      {"module", place.module},
                      {"x", place.x},
                      {"y", place.y},
                      {"width", place.width.value_or(own[0])},
                      {"height", place.height.value_or(own[1])},
                      {"sized", place.width.has_value()}});
  }
  ordered_json out;
  out["window"] = window_;
  out["size"] = layout.size ? ordered_json::array({layout.size->width, layout.size->height}) : ordered_json(nullptr);
  out["gauges"] = gauges;
  out["text"] = text();
  out["file"] = path_ ? ordered_json(*path_) : ordered_json(nullptr);
  out["writable"] = path_.has_value() && writable_;
  out["saved"] = path_.has_value() && text() == saved_;
  out["undo"] = at_ > 0;
  out["redo"] = at_ + 1 < history_.size();
  out["modules"] = bench_.folder_modules();
  return out;
}

std::variant<ordered_json, ApiError> LayoutEditor::edit(const PanelEdit& edit) {
  PanelEdit filled = edit;
  std::string next;
  try {
    // A new size for a place without one may give one side: the other stays the gauge's own.
    PanelText layout = read_panel_text(text(), window_);
    for (PlaceMove& move : filled.moves) {
      for (const NumberedPlace& numbered : layout.places) {
        if (numbered.line != move.line || numbered.place.width || move.width.has_value() == move.height.has_value()) {
          continue;
        }
        auto served = bench_.placed_gauge(numbered.place.key);
        if (!served || served->size[0] == 0) continue;
        if (!move.width) move.width = served->size[0];
        if (!move.height) move.height = served->size[1];
      }
    }
    std::vector<std::string> modules = bench_.folder_modules();
    auto known = [&](const std::string& module, const std::string& gauge) {
      return module == gauge && std::find(modules.begin(), modules.end(), module) != modules.end();
    };
    next = edit_panel_text(text(), window_, filled, known);
  } catch (const HostError& e) {
    return ApiError{400, e.what(), ""};
  }
  if (next != text()) {
    history_.resize(at_ + 1);
    history_.push_back(next);
    if (history_.size() > kMostUndoSteps + 1) history_.erase(history_.begin());
    at_ = history_.size() - 1;
    serve(next);
  }
  return view();
}

std::variant<ordered_json, ApiError> LayoutEditor::undo() {
  if (at_ == 0) return ApiError{409, "nothing to undo", ""};
  serve(history_[--at_]);
  return view();
}

std::variant<ordered_json, ApiError> LayoutEditor::redo() {
  if (at_ + 1 >= history_.size()) return ApiError{409, "nothing to redo", ""};
  serve(history_[++at_]);
  return view();
}

std::variant<ordered_json, ApiError> LayoutEditor::save() {
  if (!path_) {
    return ApiError{403, "there is no panel file to save: the server was started without --layout; download the text",
                    ""};
  }
  if (!writable_) return ApiError{403, "saving needs the server started with --layout-writable", ""};
  try {
    FileRead old;
    {
      CommandInputs reading;
      old = try_read_file(*path_, 1u << 20);
    }
    // The serve command read the panel file, which guards it from being
    // written over; replacing it is this route's own job.
    CommandInputs saving;
    // The panel file is vetted first (a link or a read-only file is refused
    // before any backup is made); a new backup takes its mode.
    FileWriter panel(*path_);
    if (old.problem.empty()) write_file(*path_ + ".bak", old.bytes, panel.mode());
    panel.write(text());
    panel.commit();
  } catch (const HostError& e) {
    return ApiError{500, e.what(), ""};
  }
  saved_ = text();
  return view();
}

}  // namespace gaugehost::serve
