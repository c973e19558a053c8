/*
 * Takes one gauge module through its life: load, service calls, frames, mouse presses, unload. The
 * GaugeRun constructor picks one of two ways for good: engine_ calls the module in this process,
 * runner_ sends each operation to a child process as a JSON request. Both ways fill the same
 * members (host_, displays_, the rounding and loader records), so report() reads them alike. Each
 * request made by send_to_runner carries the host's variables out, and take_runner_answer brings
 * the changes back. run_gauge shows the order of calls, and frame_all draws several runs side by
 * side.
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
#include "host/run/report.h"
#include "host/run/runner_protocol.h"

#include <nlohmann/json.hpp>
#include "host/base/host_error.h"
#include "geometry/needle_angle.h"

namespace gaugehost {
namespace {

// report() looks for this library by its name in lower case, so a change here needs the same
// change there.
constexpr const char* kSoundLibrary = "GaugeSound";

// The two options are independent: sound off puts the library on the refused list, and a
// substitute is listed whether sound is on or off.
LoaderPolicy policy_for(const RunOptions& options) {
  LoaderPolicy policy;
  if (!options.sound) policy.refused.push_back(kSoundLibrary);
  if (options.sound_library) policy.substitutes.emplace_back(kSoundLibrary, *options.sound_library);
  return policy;
}

// Icons show the frame whose index is the reading; an index outside the
// frames the element has shows no frame.
std::optional<int> icon_frame(std::uint32_t picture_count, double value) {
  // The first test is written negated so that a NaN, which fails every comparison, shows no frame.
  // What passes lies within the frames, so the cast below cannot overflow. With 3 frames, 2.9
  // shows frame 2, while 3.0 and -0.5 show none.
  if (!(value >= 0.0) || value >= static_cast<double>(picture_count)) return std::nullopt;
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
  // The negated test also catches a NaN bound. Past this line the division below has a positive
  // divisor, and the last clamp has its bounds in order, since window - strip is below 0.
  if (!(maximum > minimum) || strip_extent <= window_extent) return 0;
  // NaN is sorted out before the clamp, which would let it through to lround, where it has no
  // defined result.
  double t = std::isnan(value) ? 0.0 : std::clamp((value - minimum) / (maximum - minimum), 0.0, 1.0);
  int margin = (window_extent + 1) / 2;
  int window_middle = (window_extent - 1) / 2;
  // For a strip of 100 and a window of 21, margin is 11 and window_middle 10. At the minimum shown
  // is 11 and the offset -1; halfway shown is 49.5 and the offset -40; at the maximum shown is 88
  // and the offset -78.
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
  // This order is the format: both converters walk it, so a field added here is written and read
  // in step. Fields travel as raw bytes, so each must be trivially copyable and hold no pointer.
  // The optional frame goes as a flag and a number for that reason.
  visit(d.index), visit(kind), visit(d.resource), visit(d.position.x), visit(d.position.y), visit(d.ofs.x),
      visit(d.ofs.y), visit(d.image_flags), visit(d.picture_count), visit(d.token), visit(d.moving_tokens[0]),
      visit(d.moving_tokens[1]), visit(d.value), visit(d.y_value), visit(d.angle), visit(has_frame), visit(frame),
      visit(d.strip[0]), visit(d.strip[1]);
}

}  // namespace

nlohmann::json display_to_json(const ElementDisplay& display) {
  // A copy, because the visitor is shared with the reading side and takes its fields by non-const
  // reference.
  ElementDisplay d = display;
  std::int32_t kind = static_cast<std::int32_t>(d.kind);
  std::int32_t has_frame = d.frame ? 1 : 0;
  std::int32_t frame = d.frame.value_or(0);
  nlohmann::json::binary_t bytes;
  each_display_field(d, kind, has_frame, frame, [&](const auto& field) {
    const auto* from = reinterpret_cast<const std::uint8_t*>(&field);
    bytes.insert(bytes.end(), from, from + sizeof field);
  });
  return nlohmann::json::binary(std::move(bytes));
}

// A value that is not binary makes get_binary throw, and a wrong length throws below;
// take_runner_answer turns either into a protocol fault.
ElementDisplay display_from_json(const nlohmann::json& j) {
  const nlohmann::json::binary_t& bytes = j.get_binary();
  ElementDisplay d;
  std::int32_t kind = 0, has_frame = 0, frame = 0;
  std::size_t at = 0;
  bool short_of_bytes = false;
  each_display_field(d, kind, has_frame, frame, [&](auto& field) {
    // Keeps the copy within the bytes received. A smaller field after the one that did not fit may
    // still be copied, but the flag stays set and the whole display is then refused.
    if (at + sizeof field > bytes.size()) {
      short_of_bytes = true;
      return;
    }
    std::memcpy(&field, bytes.data() + at, sizeof field);
    at += sizeof field;
  });
  // The second test refuses surplus bytes, which would mean that the two ends disagree about the
  // fields.
  if (short_of_bytes || at != bytes.size()) throw HostError("an element's display of another size");
  d.kind = static_cast<ELEMENT_TYPE_ENUM>(kind);
  // Without the flag the frame stays unset, so "no frame" and frame 0 remain distinct.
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
    throw HostError("bitmap " + std::to_string(id) + " of the module is unreadable: " + e.what());
  }
}

}  // namespace

// An empty result means that the module has no such bitmap; one that is there but cannot be
// decoded throws HostError.
std::optional<Bitmap> read_bitmap(const BitmapSource& module, std::uint32_t id) {
  return from_bitmap(module, id, [](std::span<const std::uint8_t> bytes) { return decode_dib(bytes); });
}

std::optional<std::array<int, 2>> bitmap_size(const BitmapSource& module, std::uint32_t id) {
  return from_bitmap(module, id, [](std::span<const std::uint8_t> bytes) { return dib_size(bytes); });
}

std::string CallAbout::text() const {
  switch (kind) {
    case CallKind::load:
      return "load";
    case CallKind::service:
      return "service code " + std::to_string(code);
    case CallKind::value:
      return "the value callback of element " + std::to_string(element) + " at value " + format_value(value) +
             " in rounding mode " + std::string(rounding_name(rounding));
    case CallKind::mouse:
      return "the mouse action of area " + std::to_string(area) + " at (" + std::to_string(x) + ", " +
             std::to_string(y) + ")";
    case CallKind::unload:
      return "unload";
    case CallKind::none:
      break;
  }
  // Reached for `none` and for a number outside the enum. The switch has no default, so that a
  // compiler can warn about a kind added without its words.
  return "a call";
}

// One choice for the whole program, made at the first call and handed out by reference, so a
// change made through it is seen by later callers.
RunnerChoice& default_runner() {
  static RunnerChoice choice;
  return choice;
}

GaugeRun::GaugeRun(const RunOptions& options) : options_(options), current_(host_) {
  // Done before either way of loading, since load_in_runner copies these variables into its
  // request.
  for (const auto& [token, value] : options_.variables) host_.set(token, value);
  if (options_.runner) {
    load_in_runner();
    return;
  }
  note_call(CallKind::load);
  engine_ = ModuleEngine::open(options_.module_path,
                               {.loader = policy_for(options_), .call_timeout = options_.call_timeout,
                                .watchable = options_.watchable});
  // In a runner: where the module's image is, for a fault's module + offset.
  if (current_call_note) {
    // Any address inside the module will do to find its image; the header record's is at hand once
    // the engine is open.
    note_module_image(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(engine_->records().header)));
  }

  std::optional<std::array<int, 2>> background = bitmap_size(*engine_, 256);
  if (!background) throw HostError("not a gauge module: " + options_.module_path + " has no bitmap 256");
  size_ = *background;
  const GaugeRecords& records = engine_->records();
  // Kept in the order of the records' areas: press() uses a position in areas_ as an index into
  // records().areas.
  areas_ = records.mouse_areas();
  gauge_name_ = records.name;
  source_tokens_ = records.source_tokens();
}

// engine_ is empty in runner mode and after unload(), so the module is not unloaded twice. The
// catch is needed because an exception leaving a destructor ends the program.
GaugeRun::~GaugeRun() {
  if (engine_) {
    note_call(CallKind::unload);
    try {
      engine_->unload();
    } catch (const std::exception&) {
      // A fault at unload that nobody asked for (unload() reports it).
    }
  }
}

ModuleEngine& GaugeRun::engine() const {
  if (!engine_) throw HostError("the module runs in a process of its own; this needs --in-process");
  return *engine_;
}

// Without a runner this reads from engine_, so it must not be called after unload().
const BitmapSource& GaugeRun::bitmaps() const { return file_bitmaps_ ? *file_bitmaps_ : *engine_; }

void GaugeRun::load_in_runner() {
  // The file is judged here first: its bitmaps are drawn from here.
  file_bitmaps_ = bitmaps_of_file(options_.module_path);
  std::optional<std::array<int, 2>> background = bitmap_size(*file_bitmaps_, 256);
  if (!background) throw HostError("not a gauge module: " + options_.module_path + " has no bitmap 256");
  runner_ = std::make_unique<Runner>(*options_.runner, options_.module_path, options_.call_timeout);
  // Built by hand rather than by send_to_runner, because the answer to a load has keys of its own,
  // which take_runner_answer does not read.
  nlohmann::json request = {{"op", "load"},
                            {"protocol", kRunnerProtocol},
                            {"module", options_.module_path},
                            {"rounding", static_cast<int>(options_.rounding)},
                            {"sound", options_.sound},
                            {"variables", nlohmann::json::array()}};
  if (options_.sound_library) request["sound_library"] = *options_.sound_library;
  // Pairs in an array, since the keys of a JSON object can only be strings.
  for (const auto& [token, value] : host_.variables()) request["variables"].push_back({token, value});
  nlohmann::json answer = runner_->call(request);
  try {
    // A missing key, a value of the wrong type and a different protocol number all end in the
    // catch below, which stops the runner before it reports the fault.
    if (answer.at("protocol").get<int>() != kRunnerProtocol) throw HostError("protocol");
    gauge_name_ = answer.at("gauge").get<std::string>();
    size_ = answer.at("size").get<std::array<int, 2>>();
    for (const nlohmann::json& a : answer.at("areas")) {
      // Read by position: four numbers of the box, then entry, flags, cursor and has_action. The
      // side that writes the answer must keep this order.
      areas_.push_back({.box = {a.at(0), a.at(1), a.at(2), a.at(3)},
                        .entry = a.at(4),
                        .flags = a.at(5),
                        .cursor = a.at(6),
                        .has_action = a.at(7)});
    }
    source_tokens_ = answer.at("tokens").get<std::vector<ID32>>();
  } catch (const std::exception&) {
    runner_->stop();
    throw ModuleFault({.kind = "protocol", .module = options_.module_path, .call = "load",
                       .detail = "an answer that is not a message of the protocol", .at = ""});
  }
}

void GaugeRun::call_runner(const char* op, nlohmann::json request) {
  send_to_runner(op, std::move(request));
  take_runner_answer(op);
}

// Unlike call_runner, hands back the answer, for the keys that belong to one op alone; the shared
// state is already taken from it by then.
nlohmann::json GaugeRun::call_runner_op(const std::string& op, nlohmann::json request) {
  if (!runner_) throw HostError("'" + op + "' is a request of a runner; the module runs in this process");
  send_to_runner(op.c_str(), std::move(request));
  return take_runner_answer(op.c_str());
}

// Only sends. Each send needs its take_runner_answer before the next one, because nothing there
// checks which request an answer belongs to. The keys op, rounding and variables are overwritten
// if the caller set them.
void GaugeRun::send_to_runner(const char* op, nlohmann::json request) {
  request["op"] = op;
  request["rounding"] = static_cast<int>(options_.rounding);
  nlohmann::json& variables = request["variables"] = nlohmann::json::array();
  for (const auto& [token, value] : host_.variables()) variables.push_back({token, value});
  runner_->send(request);
}

nlohmann::json GaugeRun::take_runner_answer(const char* op) {
  // Outside the try, so that whatever receive() throws keeps its own kind instead of being retold
  // as a protocol fault.
  nlohmann::json answer = runner_->receive();
  try {
    host_.absorb(answer.at("variables").get<std::vector<std::pair<ID32, double>>>(),
                 answer.at("events").get<std::vector<std::pair<ID32, std::uint32_t>>>(),
                 answer.at("lookups").get<std::vector<ID32>>());
    // Appended, so an answer should bring only the loader calls made since the one before; a
    // repeated call would be reported twice.
    for (const nlohmann::json& call : answer.at("loader")) {
      runner_loader_.push_back({.function = call.at(0).get<std::string>(),
                                .argument = call.at(1).is_null() ? std::nullopt
                                                                 : std::optional(call.at(1).get<std::string>()),
                                .found = call.at(2).get<bool>()});
    }
    rounding_after_ = answer.at("rounding_after").get<std::string>();
    // Assigned, not added: the answer's count stands for the whole run so far.
    rounding_changes_ = answer.at("rounding_changes").get<long long>();
    // An answer without displays leaves those of the last frame standing.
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
  } else if (engine_) {
    note_call(CallKind::unload);
    // Moved out first: should unload() throw, engine_ is already empty and the destructor does not
    // try again. The loader calls are copied after the unload, so that those made during it are
    // included.
    std::unique_ptr<ModuleEngine> engine = std::move(engine_);
    engine->unload();
    loader_after_unload_ = engine->loader_calls();
    loader_dropped_after_unload_ = engine->loader_calls_dropped();
  }
}

std::optional<std::array<int, 2>> GaugeRun::size_of(std::uint32_t id) {
  auto found = bitmap_sizes_.find(id);
  // A missing bitmap is remembered too, as an empty size, so it is looked up only once.
  if (found == bitmap_sizes_.end()) found = bitmap_sizes_.emplace(id, bitmap_size(*engine_, id)).first;
  return found->second;
}

void GaugeRun::note_rounding_after() {
  // Compares with the mode the run asked for, not with the previous call's, so two calls in a row
  // that leave the same wrong mode count as two.
  if (take_rounding_left() != rounding_name(options_.rounding)) ++rounding_changes_;
}

const std::string& GaugeRun::take_rounding_left() {
  const std::string& left = engine_->rounding_after();
  if (left != rounding_after_) rounding_after_ = left;
  return rounding_after_;
}

CallAbout GaugeRun::about(CallKind kind) const {
  CallAbout call{.kind = kind, .rounding = options_.rounding};
  return call;
}

namespace {
// In a runner, the call is noted where the parent reads it should it crash.
void note(const CallAbout& about) {
  // Null outside a runner. Every field is written, even those this kind of call does not use, so
  // that nothing of an earlier call is left to mislead.
  if (!current_call_note) return;
  note_call(about.kind, about.code);
  current_call_note->element = about.element;
  current_call_note->value = about.value;
  current_call_note->rounding = static_cast<std::int32_t>(about.rounding);
  current_call_note->area = about.area;
  current_call_note->x = about.x;
  current_call_note->y = about.y;
}
}  // namespace

void GaugeRun::service(std::int32_t code) {
  if (runner_) return call_runner("service", {{"code", code}});
  // A module without a service callback is not called, and the code is neither noted nor counted.
  if (!engine_->records().service_callback) return;
  CallAbout call = about(CallKind::service);
  call.code = code;
  note(call);
  engine_->service(code, call);
  note_rounding_after();
}

void GaugeRun::initialize() { service(PANEL_SERVICE_PRE_INITIALIZE); }

void GaugeRun::kill() { service(PANEL_SERVICE_PRE_KILL); }

// `results` and `next_value` come together or are both null. With them, elements must be passed in
// the order in which the engine made its calls, since each callback takes the next result.
ElementDisplay GaugeRun::update(const ElementRecord& element, const FrameResults* results,
                                std::size_t* next_value) {
  ElementDisplay display;
  display.kind = element.kind;
  display.resource = element.resource;
  display.position = element.position;
  display.ofs = element.ofs;
  display.image_flags = element.image_flags;
  auto read = [&](int axis) {
    const SlotRecord& slot = element.slots[axis];
    double input = host_.get(slot.token);
    std::uint32_t callback = element.callbacks[axis];
    // Without a callback the host shows the slot's value: the token's, or 0.
    if (!callback) return slot.token != 0 ? input : 0.0;
    // The engine made the frame's calls in one go: their results in order.
    if (results) return results->values.at((*next_value)++);
    CallAbout call = about(CallKind::value);
    // The element's own index, because frame() clears displays_ first and appends each display
    // only after its update() returns.
    call.element = static_cast<std::int32_t>(displays_.size());
    call.value = input;
    note(call);
    double result = engine_->value(callback, element.address, call);
    note_rounding_after();
    return result;
  };
  switch (element.kind) {
    case ELEMENT_TYPE_NEEDLE:
      display.token = element.slots[0].token;
      display.value = read(0);
      display.angle = needle_angle(element.position, element.table.data(),
                                   static_cast<std::uint32_t>(element.table.size()), display.value);
      break;
    case ELEMENT_TYPE_ICON:
      display.token = element.slots[0].token;
      display.picture_count = element.picture_count;
      display.value = read(0);
      display.frame = icon_frame(element.picture_count, display.value);
      break;
    case ELEMENT_TYPE_MOVING_IMAGE: {
      display.moving_tokens = {element.slots[0].token, element.slots[1].token};
      // The order matters: with both callbacks set, x takes one result and y the next, so swapping
      // these lines would swap the values.
      display.value = read(0);
      display.y_value = read(1);
      auto strip = size_of(element.resource);
      // The window's bitmap is the one numbered right after the strip's. If either is missing, the
      // offsets keep their initial values.
      auto window = size_of(element.resource + 1);
      if (strip && window) {
        display.strip = {strip_offset(display.value, element.range[0], element.range[1], (*strip)[0], (*window)[0]),
                         strip_offset(display.y_value, element.range[2], element.range[3], (*strip)[1], (*window)[1])};
      }
      break;
    }
    default:
      break;
  }
  return display;
}

// In this process the whole frame is drawn here and finish_frame has nothing left to do; with a
// runner the request is only sent, and finish_frame must collect the answer.
void GaugeRun::start_frame() {
  if (runner_) return send_to_runner("frame", nlohmann::json::object());
  frame();
}

void GaugeRun::finish_frame() {
  if (runner_) take_runner_answer("frame");
}

// Starts every run before waiting for any, so that the runners can work at the same time. A
// failure does not stop the others: the first exception is kept, later ones are dropped, and it is
// thrown again only once every started run has been finished.
void frame_all(const std::vector<GaugeRun*>& runs) {
  std::exception_ptr first;
  std::vector<char> started(runs.size(), 0);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    try {
      HostState::Current current(runs[i]->host());
      runs[i]->start_frame();
      started[i] = 1;
    } catch (...) {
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
  FrameResults results;
  // With a call note, that is in a runner, the calls are made singly, so that each is noted before
  // it is made. The same path serves when the engine declines to make them in one go.
  if (!current_call_note && engine_->frame(options_.rounding, results)) {
    rounding_changes_ += results.changed_rounding;
    // Not note_rounding_after(), which would count a change already included in the line above.
    take_rounding_left();
    displays_.clear();
    std::size_t next_value = 0;
    for (const ElementRecord& element : engine_->records().elements) {
      displays_.push_back(update(element, &results, &next_value));
      displays_.back().index = static_cast<int>(displays_.size() - 1);
    }
    return;
  }
  // One call at a time, the same calls: pre-update; every element's slots
  // filled once, with the host's values after pre-update; the value callbacks
  // in drawing order; pre-draw.
  service(PANEL_SERVICE_PRE_UPDATE);
  engine_->fill_element_slots([&](ID32 token) { return host_.get(token); });
  displays_.clear();
  for (const ElementRecord& element : engine_->records().elements) {
    displays_.push_back(update(element, nullptr, nullptr));
    displays_.back().index = static_cast<int>(displays_.size() - 1);
  }
  service(PANEL_SERVICE_PRE_DRAW);
}

void GaugeRun::press(const MousePress& press) {
  if (runner_) {
    return call_runner("press", {{"x", press.x},
                                 {"y", press.y},
                                 {"held", press.held_repeats ? nlohmann::json(*press.held_repeats) : nullptr}});
  }
  const MouseArea* hit = hit_test(areas_, press.x, press.y);
  // hit points into areas_, so the subtraction gives its index.
  const AreaRecord* area = hit ? &engine_->records().areas[static_cast<std::size_t>(hit - areas_.data())] : nullptr;
  if (area && area->action) {
    int calls = 1;
    // Repeats apply only to an area that asks for them: held_repeats of 5 makes five calls there
    // and one elsewhere, and 0 makes none there.
    if (press.held_repeats && (area->area.flags & MOUSE_DOWN_REPEAT)) calls = *press.held_repeats;
    PIXPOINT point{.x = press.x, .y = press.y};
    CallAbout call = about(CallKind::mouse);
    call.area = static_cast<std::int32_t>(hit - areas_.data());
    call.x = press.x;
    call.y = press.y;
    note(call);
    for (int i = 0; i < calls; ++i) {
      engine_->mouse(area->action, point, area->area.flags, call);
      note_rounding_after();
    }
  }
  // Drawn after a miss as well, so a press always gives a new frame.
  frame();
}

RunReport GaugeRun::report() const {
  RunReport report{
      .gauge = gauge_name_,
      .size = size_,
      .elements = displays_,
      .events = host_.events(),
      .lookups = host_.lookups(),
      .loader = runner_ ? runner_loader_ : engine_ ? engine_->loader_calls() : loader_after_unload_,
      .sound = {},
      .rounding_after = rounding_after_,
      .events_dropped = host_.events_dropped(),
      .lookups_dropped = host_.lookups_dropped(),
      .loader_dropped = engine_ ? engine_->loader_calls_dropped() : loader_dropped_after_unload_,
  };
  // The binding's outcome, as the module's own loader calls show it.
  for (const LoaderCall& call : report.loader) {
    if (!call.argument) continue;
    // The last matching call decides: a load that fails after one that succeeded leaves `loaded`
    // false. The two functions below are matched by name alone, whichever library they were asked
    // of.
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

RunReport run_gauge(const RunOptions& options, const std::function<void(const GaugeRun&)>& after_last_frame) {
  RunReport report;
  {
    GaugeRun run(options);
    run.initialize();
    for (int i = 0; i < options.frames; ++i) run.frame();
    // Each press draws a frame of its own: 3 frames and 2 presses make 5.
    for (const MousePress& press : options.presses) run.press(press);
    // While the module is loaded: the displays point into its records.
    if (after_last_frame) after_last_frame(run);
    run.kill();
    // After kill(), so that what the module does in its pre-kill is included, and before unload(),
    // so that loader calls made while unloading are not.
    report = run.report();
    run.unload();
  }
  return report;
}

}  // namespace gaugehost
