/*
 * Runs a gauge module through its life: load, service calls, frames, mouse presses, unload, and a
 * report of what it did. Each GaugeRun works in one of two ways, chosen in the constructor: the
 * module is opened in this process, or a Runner holds it and requests go over a pipe as JSON.
 * Either way host_ keeps the variables and displays_ the last frame, so report() reads the same
 * members for both. In process, calls into the module go through call_module, which sets the
 * rounding mode before and restores it after. With a runner, send_to_runner passes the host's
 * variables along and take_runner_answer brings the changes back.
 */
#include "host/run/session.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <type_traits>

#include "host/files/dib.h"
#include "host/run/call_note.h"
#include "host/run/runner_protocol.h"

#include <nlohmann/json.hpp>
#include "host/base/host_error.h"
#include "geometry/needle_angle.h"

namespace gaugehost {
namespace {

constexpr const char* kSoundLibrary = "GaugeSound";

// The two settings are independent: with sound off and a substitute given, the policy carries both
// entries.
LoaderPolicy policy_for(const RunOptions& options) {
  LoaderPolicy policy;
  if (!options.sound) policy.refused.push_back(kSoundLibrary);
  if (options.sound_library) policy.substitutes.emplace_back(kSoundLibrary, *options.sound_library);
  return policy;
}

// Icons show the frame whose index is the reading; an index outside the
// frames the element has shows no frame.
std::optional<int> icon_frame(const ELEMENT_ICON& icon, double value) {
  // Written as a negated comparison so that a reading that is not a number is refused too, before
  // the cast. With 3 pictures, 2.9 gives frame 2, while 3.0 and -0.5 give none.
  if (!(value >= 0.0) || value >= static_cast<double>(icon.picture_count)) return std::nullopt;
  return static_cast<int>(value);
}

// Where the strip stands behind its window along one axis: the offset of the
// strip's start from the window's. A strip keeps an equal margin of
// m = ceil(window / 2) pixels at both ends: at the range minimum the window's
// middle pixel shows the strip's pixel m, at the maximum its pixel
// strip - 1 - m, and in between the strip moves linearly with the value, to
// the nearest pixel. So a drum whose labels are spread evenly from one
// centred on pixel m to one centred on strip - 1 - m shows, for a reading on
// a label, that label in the middle of the window. Readings outside the range
// stop at its ends, one that is not a number stands at the minimum, and the
// strip never leaves part of the window uncovered.
int strip_offset(double value, double minimum, double maximum, int strip_extent, int window_extent) {
  // An empty or reversed range would divide by zero or run backwards below, and a strip no larger
  // than its window has nowhere to go: both stand at 0.
  if (!(maximum > minimum) || strip_extent <= window_extent) return 0;
  double t = std::isnan(value) ? 0.0 : std::clamp((value - minimum) / (maximum - minimum), 0.0, 1.0);
  int margin = (window_extent + 1) / 2;
  int window_middle = (window_extent - 1) / 2;
  // For a strip of 100 pixels behind a window of 21, margin is 11 and window_middle 10. At the
  // minimum shown is 11 and the offset -1; at the maximum shown is 88 and the offset -78; halfway
  // shown is 49.5, and 39.5 rounds to an offset of -40.
  double shown = margin + t * (strip_extent - 1 - 2 * margin);
  long offset = -std::lround(shown - window_middle);
  return static_cast<int>(std::clamp<long>(offset, window_extent - strip_extent, 0));
}

}  // namespace

namespace {

// An element's display on the pipe: its fields one after another, each in
// the machine's own layout (both ends are this program), in one binary value
// rather than eighteen.
template <class Visit>
void each_display_field(ElementDisplay& d, std::int32_t& kind, std::int32_t& has_frame, std::int32_t& frame,
                        Visit visit) {
  // This order is the wire format. Writing and reading both go through this list, so a field added
  // here reaches both; one left out is silently lost on the way from a runner.
  visit(d.index), visit(kind), visit(d.resource), visit(d.position.x), visit(d.position.y), visit(d.ofs.x),
      visit(d.ofs.y), visit(d.image_flags), visit(d.picture_count), visit(d.token), visit(d.moving_tokens[0]),
      visit(d.moving_tokens[1]), visit(d.value), visit(d.y_value), visit(d.angle), visit(has_frame), visit(frame),
      visit(d.strip[0]), visit(d.strip[1]);
}

}  // namespace

nlohmann::json display_to_json(const ElementDisplay& display) {
  // A copy, because the visitor takes its fields by non-const reference to serve the reader as
  // well.
  ElementDisplay d = display;
  std::int32_t kind = static_cast<std::int32_t>(d.kind);
  std::int32_t has_frame = d.frame ? 1 : 0;
  // An absent frame still takes its place as 0, with has_frame telling it from a real frame 0, so
  // that the record's length does not vary.
  std::int32_t frame = d.frame.value_or(0);
  nlohmann::json::binary_t bytes;
  each_display_field(d, kind, has_frame, frame, [&](const auto& field) {
    const auto* from = reinterpret_cast<const std::uint8_t*>(&field);
    bytes.insert(bytes.end(), from, from + sizeof field);
  });
  return nlohmann::json::binary(std::move(bytes));
}

// The inverse of display_to_json. A value that is not binary makes get_binary throw.
ElementDisplay display_from_json(const nlohmann::json& j) {
  const nlohmann::json::binary_t& bytes = j.get_binary();
  ElementDisplay d;
  std::int32_t kind = 0, has_frame = 0, frame = 0;
  std::size_t at = 0;
  bool short_of_bytes = false;
  each_display_field(d, kind, has_frame, frame, [&](auto& field) {
    // Checked before each copy, so nothing is read past the end. The flag stays set even if a
    // later, smaller field would still fit.
    if (at + sizeof field > bytes.size()) {
      short_of_bytes = true;
      return;
    }
    std::memcpy(&field, bytes.data() + at, sizeof field);
    at += sizeof field;
  });
  // The bytes carry no names or tags, so their total length is the one sign that both ends agree
  // on the fields: too few and too many are both refused.
  if (short_of_bytes || at != bytes.size()) throw HostError("an element's display of another size");
  d.kind = static_cast<ELEMENT_TYPE_ENUM>(kind);
  if (has_frame) d.frame = frame;
  return d;
}

namespace {

// What `read` makes of bitmap `id`'s bytes, when the module has that bitmap;
// a DibError becomes the module's HostError.
template <typename Read>
auto from_bitmap(const BitmapSource& module, std::uint32_t id, Read read) -> std::optional<decltype(read({}))> {
  std::optional<std::vector<std::uint8_t>> bytes = module.bitmap(id);
  if (!bytes) return std::nullopt;
  try {
    return read(*bytes);
  } catch (const DibError& e) {
    // A missing bitmap gives an empty optional and a damaged one throws, so callers can tell the
    // two apart.
    throw HostError("bitmap " + std::to_string(id) + " of the module is unreadable: " + e.what());
  }
}

}  // namespace

std::optional<Bitmap> read_bitmap(const BitmapSource& module, std::uint32_t id) {
  return from_bitmap(module, id, [](std::span<const std::uint8_t> bytes) { return decode_dib(bytes); });
}

// Asks for the dimensions alone, without decoding the pixels as read_bitmap does.
std::optional<std::array<int, 2>> bitmap_size(const BitmapSource& module, std::uint32_t id) {
  return from_bitmap(module, id, [](std::span<const std::uint8_t> bytes) { return dib_size(bytes); });
}

// One choice for the whole process, made on first use. It is handed out by reference, so a change
// made through it is seen by later callers.
RunnerChoice& default_runner() {
  static RunnerChoice choice;
  return choice;
}

// The variables go into the host before either way of loading, since load_in_runner copies them
// from there into its request.
GaugeRun::GaugeRun(const RunOptions& options) : options_(options), current_(host_) {
  for (const auto& [token, value] : options_.variables) host_.set(token, value);
  if (options_.runner) {
    load_in_runner();
    return;
  }
  // The log starts before the module is opened, so that report() can find the library calls made
  // during loading.
  begin_loader_log(policy_for(options_));
  // Noted ahead of the open, because the module's own code can already run, and fail, while it
  // loads.
  note_call(CallKind::load);
  module_ = GaugeModule::open(options_.module_path);
  // In a runner: where the module's image is, for a fault's module + offset.
  if (current_call_note) note_module_image(&module_->linkage());

  // Bitmap 256 gives the gauge its size; a module without it is refused here.
  std::optional<std::array<int, 2>> background = bitmap_size(*module_, 256);
  if (!background) throw HostError("not a gauge module: " + options_.module_path + " has no bitmap 256");
  size_ = *background;
  // These are pointers to the module's own element records, good until the module is unloaded.
  order_ = drawing_order(module_->gauge());
  areas_ = mouse_areas(module_->gauge().mouse_rect);
  if (const char* name = module_->gauge().gauge_name) gauge_name_ = name;
  source_tokens_ = gaugehost::source_tokens(order_);

  // Binding: the host's function table goes into the entry with id 0x0F.
  bool bound = false;
  // A sane table is a handful of entries; do not run past one that lacks its end.
  constexpr int kMostImports = 64;
  MODULE_IMPORT_ENTRY* entry = &module_->imports().panels;
  // The entry may stand anywhere in the table, so the walk goes by id until an id of 0 ends it.
  for (int i = 0; i < kMostImports && entry->fnptr_id != 0; ++i, ++entry) {
    if (entry->fnptr_id == IMPORT_ID_PANELS) {
      // The module calls the host through this pointer, so it has to be in place before the first
      // service call.
      entry->fnptr = HostState::panels();
      bound = true;
      break;
    }
  }
  if (!bound) throw HostError("not a gauge module: " + options_.module_path + " imports no host function table");
}

// module_ is destroyed after this body, so the note is already in place when the module's unload
// code runs. After unload() module_ is empty and nothing is noted.
GaugeRun::~GaugeRun() {
  if (module_) note_call(CallKind::unload);
}

const GaugeModule& GaugeRun::module() const {
  if (!module_) throw HostError("the module runs in a process of its own; this needs --in-process");
  return *module_;
}

// file_bitmaps_ is set when a runner has the module. Otherwise the reference is to the loaded
// module itself, and must not be used after unload().
const BitmapSource& GaugeRun::bitmaps() const { return file_bitmaps_ ? *file_bitmaps_ : *module_; }

void GaugeRun::load_in_runner() {
  // The file is judged here first: its bitmaps are drawn from here.
  file_bitmaps_ = bitmaps_of_file(options_.module_path);
  std::optional<std::array<int, 2>> background = bitmap_size(*file_bitmaps_, 256);
  if (!background) throw HostError("not a gauge module: " + options_.module_path + " has no bitmap 256");
  runner_ = std::make_unique<Runner>(*options_.runner, options_.module_path, options_.call_timeout);
  nlohmann::json request = {{"op", "load"},
                            {"protocol", kRunnerProtocol},
                            {"module", options_.module_path},
                            {"rounding", static_cast<int>(options_.rounding)},
                            {"sound", options_.sound},
                            {"variables", nlohmann::json::array()}};
  if (options_.sound_library) request["sound_library"] = *options_.sound_library;
  for (const auto& [token, value] : host_.variables()) request["variables"].push_back({token, value});
  // Outside the try: a fault raised by the call itself passes on as it is, and only an answer that
  // cannot be read becomes a protocol fault below.
  nlohmann::json answer = runner_->call(request);
  try {
    // Checked before any other field, since a different protocol may lay out the rest differently.
    if (answer.at("protocol").get<int>() != kRunnerProtocol) throw HostError("protocol");
    gauge_name_ = answer.at("gauge").get<std::string>();
    size_ = answer.at("size").get<std::array<int, 2>>();
    // Each area is an array read by position: four numbers of the box, then entry, flags, cursor
    // and whether it has an action. The sender must keep that order.
    for (const nlohmann::json& a : answer.at("areas")) {
      areas_.push_back({.box = {a.at(0), a.at(1), a.at(2), a.at(3)},
                        .entry = a.at(4),
                        .flags = a.at(5),
                        .cursor = a.at(6),
                        .has_action = a.at(7)});
    }
    source_tokens_ = answer.at("tokens").get<std::vector<ID32>>();
  } catch (const std::exception&) {
    // Stopped before the fault is raised, so that no further request goes to a process whose
    // answers cannot be read.
    runner_->stop();
    throw ModuleFault({.kind = "protocol", .module = options_.module_path, .call = "load",
                       .detail = "an answer that is not a message of the protocol", .at = ""});
  }
}

void GaugeRun::call_runner(const char* op, nlohmann::json request) {
  send_to_runner(op, std::move(request));
  take_runner_answer(op);
}

// For requests whose answer holds more than the common fields: those are taken into this run as
// usual, and the whole answer is returned for the caller to read the rest.
nlohmann::json GaugeRun::call_runner_op(const std::string& op, nlohmann::json request) {
  if (!runner_) throw HostError("'" + op + "' is a request of a runner; the module runs in this process");
  send_to_runner(op.c_str(), std::move(request));
  return take_runner_answer(op.c_str());
}

// Each request carries the full set of variables, so a value set in this host between calls
// reaches the module with the next one. The keys op, rounding and variables are overwritten if the
// caller gave them.
void GaugeRun::send_to_runner(const char* op, nlohmann::json request) {
  request["op"] = op;
  request["rounding"] = static_cast<int>(options_.rounding);
  nlohmann::json& variables = request["variables"] = nlohmann::json::array();
  for (const auto& [token, value] : host_.variables()) variables.push_back({token, value});
  runner_->send(request);
}

// Must follow a send_to_runner with the same op, which names the call if the answer is malformed.
nlohmann::json GaugeRun::take_runner_answer(const char* op) {
  nlohmann::json answer = runner_->receive();
  try {
    host_.absorb(answer.at("variables").get<std::vector<std::pair<ID32, double>>>(),
                 answer.at("events").get<std::vector<std::pair<ID32, std::uint32_t>>>(),
                 answer.at("lookups").get<std::vector<ID32>>());
    // Loader calls are appended answer by answer, so each answer must bring just the new ones; the
    // rounding count below is replaced instead, so it must come as a running total.
    for (const nlohmann::json& call : answer.at("loader")) {
      runner_loader_.push_back({.function = call.at(0).get<std::string>(),
                                .argument = call.at(1).is_null() ? std::nullopt
                                                                 : std::optional(call.at(1).get<std::string>()),
                                .found = call.at(2).get<bool>()});
    }
    rounding_after_ = answer.at("rounding_after").get<std::string>();
    rounding_changes_ = answer.at("rounding_changes").get<long long>();
    // An answer without displays leaves the last frame's in place, as a service call in this
    // process does.
    if (answer.contains("displays")) {
      displays_.clear();
      for (const nlohmann::json& d : answer["displays"]) displays_.push_back(display_from_json(d));
    }
  } catch (const std::exception&) {
    runner_->stop();
    throw ModuleFault({.kind = "protocol", .module = options_.module_path, .call = op,
                       .detail = "an answer that is not a message of the protocol", .at = ""});
  }
  return answer;
}

void GaugeRun::unload() {
  if (runner_) {
    runner_->call({{"op", "unload"}});
    runner_->stop();
  } else {
    // Reset here rather than left to the destructor, so that the module is gone when this returns.
    if (module_) note_call(CallKind::unload);
    module_.reset();
  }
}

// Remembers a missing bitmap as well as a found one, so that update() does not look the same ids
// up again on every frame. It reads module_, so it is for a module in this process.
std::optional<std::array<int, 2>> GaugeRun::size_of(std::uint32_t id) {
  auto found = bitmap_sizes_.find(id);
  if (found == bitmap_sizes_.end()) found = bitmap_sizes_.emplace(id, bitmap_size(*module_, id)).first;
  return found->second;
}

// The mode is read before it is set back to nearest; the other way round, a module's change would
// never be seen. The counter grows by one for each call that came back in another mode than the
// one asked for.
void GaugeRun::note_rounding_after() {
  rounding_after_ = current_rounding();
  if (rounding_after_ != rounding_name(options_.rounding)) ++rounding_changes_;
  set_rounding(Rounding::nearest);
}

// The return type is deduced, so this definition has to stand above its uses in service(),
// update() and press().
template <class Call>
auto GaugeRun::call_module(Call call) {
  set_rounding(options_.rounding);
  if constexpr (std::is_void_v<decltype(call())>) {
    call();
    note_rounding_after();
  } else {
    // The result is held while the rounding mode is checked and restored, so the caller's
    // arithmetic on it is done in nearest mode. A void call has nothing to hold, hence the two
    // branches.
    auto result = call();
    note_rounding_after();
    return result;
  }
}

void GaugeRun::service(std::int32_t code) {
  if (runner_) return call_runner("service", {{"code", code}});
  GAUGEHDR& gauge = module_->gauge();
  // A gauge without a callback is valid: the service is then skipped, and no call is noted.
  if (!gauge.gauge_callback) return;
  note_call(CallKind::service, code);
  call_module([&] { gauge.gauge_callback(&gauge, code, 0); });
}

void GaugeRun::initialize() { service(PANEL_SERVICE_PRE_INITIALIZE); }

void GaugeRun::kill() { service(PANEL_SERVICE_PRE_KILL); }

ElementDisplay GaugeRun::update(ELEMENT_HEADER* element) {
  ElementDisplay display;
  display.kind = element->element_type;
  display.resource = element->resource_id;
  display.position = element->position;
  display.ofs = element->ofs;
  display.image_flags = element->image_flags;
  // Fills the slot from the host first, because the callback gets the element and may read the
  // slot there. An id of 0 names no variable, and the slot keeps what it holds. The callback's
  // result, if there is a callback, takes precedence over the slot's value.
  auto read = [&](MODULE_VAR& slot, ELEMENT_CALLBACK callback) {
    if (slot.id != 0) host_.fill(slot);
    if (current_call_note && callback) {
      note_call(CallKind::value);
      // frame() appends a display after update() returns, so the size is this element's index: 2
      // while the third is being read.
      current_call_note->element = static_cast<std::int32_t>(displays_.size());
      current_call_note->value = slot.var_value;
      current_call_note->rounding = static_cast<std::int32_t>(options_.rounding);
    }
    return callback ? call_module([&] { return callback(element); }) : slot.var_value;
  };
  // The type tells which larger record this header begins, and so which cast is valid. Other types
  // keep just the common fields copied above.
  switch (element->element_type) {
    case ELEMENT_TYPE_NEEDLE: {
      auto* needle = reinterpret_cast<ELEMENT_NEEDLE*>(element);
      display.token = needle->source_var.id;
      display.value = read(needle->source_var, needle->update_cb);
      display.angle = needle_angle(element->position, needle->nonlinearity, needle->nonlinearity_count,
                                   display.value);
      break;
    }
    case ELEMENT_TYPE_ICON: {
      auto* icon = reinterpret_cast<ELEMENT_ICON*>(element);
      display.token = icon->source_var.id;
      display.picture_count = icon->picture_count;
      display.value = read(icon->source_var, icon->update_cb);
      display.frame = icon_frame(*icon, display.value);
      break;
    }
    case ELEMENT_TYPE_MOVING_IMAGE: {
      auto* moving = reinterpret_cast<ELEMENT_MOVING_IMAGE*>(element);
      display.moving_tokens = {moving->source_var_x.id, moving->source_var_y.id};
      display.value = read(moving->source_var_x, moving->update_x_cb);
      display.y_value = read(moving->source_var_y, moving->update_y_cb);
      auto strip = size_of(element->resource_id);
      // The window's bitmap has the id after the strip's: 301 for a strip of 300. If either is
      // missing, display.strip keeps its default.
      auto window = size_of(element->resource_id + 1);
      if (strip && window) {
        display.strip = {strip_offset(display.value, moving->min_x, moving->max_x, (*strip)[0], (*window)[0]),
                         strip_offset(display.y_value, moving->min_y, moving->max_y, (*strip)[1], (*window)[1])};
      }
      break;
    }
    default:
      break;
  }
  return display;
}

// With a runner this only sends the request, and finish_frame() must follow to take the answer. In
// process the whole frame is done here and finish_frame() does nothing.
void GaugeRun::start_frame() {
  if (runner_) return send_to_runner("frame", nlohmann::json::object());
  frame();
}

void GaugeRun::finish_frame() {
  if (runner_) take_runner_answer("frame");
}

// Starts all frames before waiting for any, so that modules in runners work at the same time:
// three that need 10 ms each can be done in about 10 rather than 30.
void frame_all(const std::vector<GaugeRun*>& runs) {
  std::exception_ptr first;
  std::vector<char> started(runs.size(), 0);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    try {
      // Makes this run's host the current one for the length of the block, as several runs take
      // turns in this loop.
      HostState::Current current(runs[i]->host());
      runs[i]->start_frame();
      started[i] = 1;
    } catch (...) {
      // One failure does not stop the others. Answers still have to be collected from the runs
      // that did start, or their next request would meet the old answer; the first error is
      // rethrown at the end and later ones are dropped.
      if (!first) first = std::current_exception();
    }
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // A run that failed to start has no answer to wait for.
    if (!started[i]) continue;
    try {
      HostState::Current current(runs[i]->host());
      runs[i]->finish_frame();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

void GaugeRun::frame() {
  if (runner_) return call_runner("frame", nlohmann::json::object());
  service(PANEL_SERVICE_PRE_UPDATE);
  displays_.clear();
  for (ELEMENT_HEADER* element : order_) {
    displays_.push_back(update(element));
    // update() leaves the index to be set here: the element's place in drawing order, counted from
    // 0.
    displays_.back().index = static_cast<int>(displays_.size() - 1);
  }
  service(PANEL_SERVICE_PRE_DRAW);
}

void GaugeRun::press(const MousePress& press) {
  if (runner_) {
    // No repeat count travels as null, which keeps it apart from a count of 0.
    return call_runner("press", {{"x", press.x},
                                 {"y", press.y},
                                 {"held", press.held_repeats ? nlohmann::json(*press.held_repeats) : nullptr}});
  }
  const MouseArea* hit = hit_test(areas_, press.x, press.y);
  // The entry leads from the area that was hit back to the module's own record, which holds the
  // function to call.
  const MOUSERECT* area = hit ? &module_->gauge().mouse_rect[hit->entry] : nullptr;
  if (area && area->mouse_function) {
    int calls = 1;
    // A held count matters only where the area asks for repeats: held 5 gives five calls with
    // MOUSE_DOWN_REPEAT and one without it.
    if (press.held_repeats && (area->mouse_flags & MOUSE_DOWN_REPEAT)) calls = *press.held_repeats;
    PIXPOINT point{.x = press.x, .y = press.y};
    if (current_call_note) {
      note_call(CallKind::mouse);
      current_call_note->area = static_cast<std::int32_t>(hit - areas_.data());
      current_call_note->x = press.x;
      current_call_note->y = press.y;
    }
    for (int i = 0; i < calls; ++i) {
      call_module([&] { return area->mouse_function(&point, area->mouse_flags); });
    }
  }
  // A frame follows even when the press hit nothing, so the displays always show the state after
  // the press.
  frame();
}

RunReport GaugeRun::report() const {
  RunReport report{
      .gauge = gauge_name_,
      .size = size_,
      .elements = displays_,
      .events = host_.events(),
      .lookups = host_.lookups(),
      .loader = runner_ ? runner_loader_ : loader_log(),
      .sound = {},
      .rounding_after = rounding_after_,
  };
  // The binding's outcome, as the module's own loader calls show it.
  for (const LoaderCall& call : report.loader) {
    // Each match overwrites the one before, so the last attempt counts: a load that fails and then
    // succeeds is reported as loaded. Calls without a name are passed over.
    if (!call.argument) continue;
    if (call.function == "LoadLibraryA" && bare_library_name(*call.argument) == "gaugesound") {
      report.sound.loaded = call.found;
    } else if (call.function == "GetProcAddress" && *call.argument == "GaugePlaySound") {
      report.sound.play = call.found;
    } else if (call.function == "GetProcAddress" && *call.argument == "GaugeStopSound") {
      report.sound.stop = call.found;
    }
  }
  return report;
}

// The whole life of a module in its required order. With 0 frames and two presses, two frames are
// still drawn, one after each press.
RunReport run_gauge(const RunOptions& options, const std::function<void(const GaugeRun&)>& after_last_frame) {
  RunReport report;
  {
    GaugeRun run(options);
    run.initialize();
    for (int i = 0; i < options.frames; ++i) run.frame();
    for (const MousePress& press : options.presses) run.press(press);
    // While the module is loaded: the displays point into its records.
    if (after_last_frame) after_last_frame(run);
    run.kill();
    // Taken after kill(), so that events from the module's last service call are included, and
    // before unload(), while the run's state is complete.
    report = run.report();
    run.unload();
  }
  return report;
}

}  // namespace gaugehost
