// The served panel's gauges and its frame loop: loading, reloading and
// unloading modules, the frame of every gauge, the clicks and held buttons.
#include "host/serve/workbench.h"

#include "host/explain/explain.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/draw/panel.h"
#include "host/draw/png.h"
#include "host/run/gauge_walk.h"
#include "host/run/module.h"
#include "host/run/session.h"
#include "host/serve/served_gauge.h"

namespace gaugehost::serve {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// A message about the private copy a gauge runs names the user's module file instead.
std::string naming_the_source(std::string text, const fs::path& copy, const fs::path& source) {
  if (copy.empty()) return text;
  const std::string from = copy.string(), to = source.string();
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

Workbench::Workbench(const WorkbenchOptions& options) : options_(options) {
  if (!is_folder(options_.directory)) throw HostError("no folder " + options_.directory);
  if (options_.frame_rate < 1 || options_.frame_rate > kMostFrameRate) {
    throw HostError("the frame rate is 1 to " + std::to_string(kMostFrameRate) + " a second");
  }
  std::vector<PanelPlace> places;
  if (options_.layout) {
    PanelWindow window = read_panel_window(*options_.layout, options_.window);
    places = std::move(window.places);
    window_size_ = window.size;
  } else {
    // Every module of the folder, in rows that fill the page's stage.
    for (const std::string& file : gauge_files(options_.directory)) {
      PanelPlace place;
      place.module = utf8_from_path(path_from_utf8(file).stem());
      place.gauge = place.module;
      place.key = (places.size() < 10 ? "gauge0" : "gauge") + std::to_string(places.size());
      places.push_back(place);
    }
    if (places.empty()) throw HostError("no .gau module in " + options_.directory);
    if (places.size() > kMostGaugesInWindow) {
      throw HostError(options_.directory + " holds " + std::to_string(places.size()) + " modules, more than the " +
                      std::to_string(kMostGaugesInWindow) +
                      " gauges a window holds: give --layout a panel file that places some of them");
    }
  }
  for (const PanelPlace& place : places) add_gauge(place);
  if (!options_.layout) {
    // A gauge that did not load keeps a round dial's room, so that its error shows.
    std::vector<std::array<int, 2>> sizes;
    for (auto& gauge : gauges_) {
      if (gauge->size[0] == 0 || gauge->size[1] == 0) {
        gauge->place.width = kUnloadedGaugeSide;
        gauge->place.height = kUnloadedGaugeSide;
      }
      sizes.push_back({gauge->place.width.value_or(gauge->size[0]), gauge->place.height.value_or(gauge->size[1])});
    }
    std::vector<PIXPOINT> places = rows_filling(sizes, kStageAspect);
    for (std::size_t i = 0; i < gauges_.size(); ++i) {
      gauges_[i]->place.x = places[i].x;
      gauges_[i]->place.y = places[i].y;
    }
  }
}

// Unloading has to happen here, while all members still exist: killing a run uses variables_ and
// events_, which are declared after gauges_ and so would be destroyed before it.
Workbench::~Workbench() { shutdown(); }

void Workbench::add_gauge(const PanelPlace& place) {
  // A second place of one gauge is a gauge of its own to the pages.
  std::string name = find(place.gauge) ? place.gauge + "_" + place.key : place.gauge;
  // Paths are UTF-8 text: a plain std::string would be read in the Windows code page.
  gauges_.push_back(std::make_unique<Gauge>(place, name,
                                            path_from_utf8(file_in(options_.directory, place.module + ".gau")),
                                            [this] { tell_frame_done(); }));
  load(*gauges_.back());
}

std::size_t Workbench::with_host(Gauge& gauge, const std::function<void(GaugeRun&)>& call,
                                 std::optional<double> flight_time) {
  settle(gauge);
  if (!gauge.run) throw HostError(gauge.name + " is not loaded: " + gauge.error);
  return gauge.call(variables_, events_, started_, flight_time, call);
}

void Workbench::settle(Gauge& gauge) {
  if (!gauge.frame_started()) return;
  gauge.wait();
  take_frame(gauge);
}

void Workbench::note_variables(Gauge& gauge) {
  if (gauge.note_variables(variables_)) panel_changed_ = true;
}

void Workbench::load(Gauge& gauge) {
  unload(gauge);
  gauge.generation++;
  gauge.changed = true;
  panel_changed_ = true;
  frame_pending_ = true;
  gauge.files.loading();
  try {
    // A private copy: under Windows a loaded library cannot be overwritten,
    // and the build must be free to write the next one.
    gauge.private_copy = private_.path() / std::to_string(++loads_);
    fs::path copy = gauge.private_copy / gauge.files.source().filename();
    std::vector<fs::path> files = module_files(gauge.files.source());
    std::vector<fs::path> copies = module_files(copy);
    // Each load copies into a folder of its own, made anew; no copy replaces a file.
    if (!fs::create_directory(gauge.private_copy)) {
      throw HostError("the private copy's folder " + utf8_from_path(gauge.private_copy) + " exists already");
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!fs::is_regular_file(files[i])) throw HostError("no module file " + utf8_from_path(files[i]));
      fs::create_directories(copies[i].parent_path());
      fs::copy_file(files[i], copies[i], fs::copy_options::none);
    }
    RunOptions run_options;
    run_options.module_path = utf8_from_path(copy);
    run_options.variables = variables_.all();
    // Made on its worker, where all its calls run.
    gauge.on_worker([&] { gauge.run = std::make_unique<GaugeRun>(run_options); });
    if (options_.layout && gauge.place.gauge != gauge.run->gauge_name()) {
      throw HostError("module " + gauge.place.module + " has no gauge named '" + gauge.place.gauge + "'");
    }
    with_host(gauge, [](GaugeRun& run) {
      run.initialize();
      run.frame();
    });
    gauge.on_worker([&] {
      gauge.art = load_art(gauge.run->bitmaps(), gauge.run->displays());
      gauge.areas = gauge.run->areas();
      gauge.size = gauge.run->size();
    });
    gauge.error.clear();
    gauge.fault = nullptr;
    note_variables(gauge);
    // Once more with the starting values of variables first seen just now.
    gauge.frames_send_events = with_host(gauge, [](GaugeRun& run) { run.frame(); }) > 0;
    gauge.frames_missed = 0;
    redraw(gauge);
  } catch (const ModuleFault& fault) {
    faulted(gauge, fault);
  } catch (const std::exception& e) {
    std::string error = naming_the_source(e.what(), gauge.private_copy / gauge.files.source().filename(), gauge.files.source());
    if (gauge.run) unload(gauge);
    gauge.error = error;
    gauge.fault = nullptr;
  }
}

void Workbench::unload(Gauge& gauge) {
  // The inspector's runs of the module go with it.
  if (explainers_) explainers_->forget(gauge.name);
  // Holds on this gauge end with the module they pressed.
  end_holds([&](const Hold& hold) { return gauges_[hold.gauge].get() == &gauge; });
  try {
    settle(gauge);
  } catch (const std::exception&) {
    // Its last frame faulted: it goes all the same.
  }
  if (gauge.run) {
    try {
      with_host(gauge, [](GaugeRun& run) { run.kill(); });
    } catch (const std::exception&) {
      // Unloaded all the same.
    }
    gauge.on_worker([&] {
      gauge.run.reset();
      gauge.art.clear();
    });
    gauge.shown.clear();
    gauge.displays.clear();
    gauge.areas.clear();
    gauge.waiting_repeats.clear();
  }
  if (!gauge.private_copy.empty()) {
    std::error_code ignored;
    fs::remove_all(gauge.private_copy, ignored);
    gauge.private_copy.clear();
  }
  gauge.error = "not loaded";
  gauge.changed = true;
}

void Workbench::shutdown() {
  if (shut_down_) return;
  shut_down_ = true;
  // First, before any module's pre-kill can hold the stop up.
  fs::path spared = keep_recording_at_stop();
  recorder_.close();
  replay_.close();
  for (auto& gauge : gauges_) unload(*gauge);
  private_.remove(spared);
}

void Workbench::redraw(Gauge& gauge) { gauge.redraw(); }

bool Workbench::run_press(Gauge& gauge, int x, int y, std::optional<double> flight_time) {
  // What its events moved, the other gauges show in the next frame.
  frame_pending_ = true;
  try {
    with_host(gauge, [&](GaugeRun& run) { run.press({.x = x, .y = y, .held_repeats = std::nullopt}); }, flight_time);
  } catch (const ModuleFault& fault) {
    faulted(gauge, fault);
    return false;
  }
  return true;
}

// A module that fails to load again is still an answer, not an ApiError: "error" then holds the
// reason, and is null on success.
std::variant<ordered_json, ApiError> Workbench::restart(std::string_view name) {
  Gauge* gauge = find(name);
  if (!gauge) return ApiError{404, "no gauge '" + std::string(name) + "'", ""};
  load(*gauge);
  return ordered_json{{"restarted", gauge->name},
                      {"error", gauge->run ? ordered_json(nullptr) : ordered_json(gauge->error)}};
}

void Workbench::faulted(Gauge& gauge, const ModuleFault& fault) {
  // The runner is gone already; the rest of the panel goes on. The gauge
  // loads again with its next build or on "restart".
  std::string error = naming_the_source(fault.what(), gauge.private_copy.empty() ? fs::path() :
                                        gauge.private_copy / gauge.files.source().filename(), gauge.files.source());
  unload(gauge);
  gauge.error = error;
  gauge.fault = fault.finding().json();
}

bool Workbench::frame_due() const {
  return !shut_down_ && (frame_pending_ || feeds_.has_pending() || holds_.size() > 0 || replay_.playing());
}

void Workbench::catch_up(Clock::time_point now) {
  if (frame_pending_ || feeds_.has_pending()) start_frame(now);
  // The tick's frame may be under way already.
  finish_frame(kCatchUpWait);
}

void Workbench::frame(Clock::time_point now) {
  // Every gauge's earlier frame first: this one is wholly the given moment's.
  for (auto& gauge : gauges_) gauge->wait();
  collect();
  start_frame(now);
  finish_frame(std::nullopt);
}

void Workbench::start_frame(Clock::time_point now) {
  if (shut_down_) return;
  // What earlier frames made is in first; their gauges still waiting start no more.
  take_done();
  frame_pending_ = false;
  ++frame_number_;
  next_to_start_ = 0;
  under_way_ = 0;
  replay_.advance(now);
  // The feeds' values of this frame, merged; a playing flight has the variables to itself.
  std::vector<VariableChange> fed = feeds_.take_pending();
  if (!replay_.playing()) {
    for (const VariableChange& change : fed) change_variable(change.token, change.value, now);
  }
  // A repeat due on a busy gauge waits for its next frame (a few at most).
  holds_.run_due(now, [&](const Hold& hold) {
    Gauge& gauge = *gauges_[hold.gauge];
    if (gauge.run && gauge.waiting_repeats.size() < kMostWaitingRepeats) gauge.waiting_repeats.push_back({hold.x, hold.y});
  });
  start_next_gauges();
}

void Workbench::start_next_gauges() {
  while (next_to_start_ < gauges_.size()) {
    Gauge& gauge = *gauges_[next_to_start_++];
    if (!gauge.run) continue;
    if (gauge.frame_started()) {
      // Still at an earlier frame: it keeps its picture, and says so.
      gauge.frames_missed++;
      if (!gauge.shown_busy) gauge.changed = true;
      continue;
    }
    if (!gauge.start_frame(variables_.all(), frame_number_)) continue;
    ++under_way_;
    // What its frames' events move, the gauges after it show in the same frame.
    if (gauge.frames_send_events) return;
  }
}

bool Workbench::frame_done() const { return next_to_start_ >= gauges_.size() && under_way_ == 0; }

void Workbench::take_frame(Gauge& gauge) {
  std::uint64_t number = frame_number_;
  try {
    number = gauge.take_frame(variables_, events_, started_);
    for (int i = 0; i < gauge.repeats_taken; ++i) recorder_.repeat(gauge.name);
    note_variables(gauge);
  } catch (const ModuleFault& fault) {
    faulted(gauge, fault);
  } catch (const std::exception&) {
    // Not the module's doing (the frame is lost, the gauge goes on): the server reports it.
    if (number == frame_number_ && under_way_ > 0) --under_way_;
    throw;
  }
  if (number == frame_number_ && under_way_ > 0) --under_way_;
}

bool Workbench::take_done() {
  bool took = false;
  for (auto& gauge : gauges_) {
    if (!gauge->frame_done()) continue;
    take_frame(*gauge);
    took = true;
  }
  return took;
}

bool Workbench::collect() {
  bool took = take_done();
  if (under_way_ == 0 && next_to_start_ < gauges_.size()) {
    start_next_gauges();
    took = true;
  }
  return took;
}

void Workbench::finish_frame(std::optional<std::chrono::milliseconds> limit) {
  auto deadline = limit ? Clock::now() + *limit : Clock::time_point::max();
  while (!frame_done()) {
    collect();
    if (frame_done()) return;
    // Wait for one gauge of this frame still under way, until the deadline.
    bool waited = false;
    for (auto& gauge : gauges_) {
      if (!gauge->frame_started() || gauge->frame_done() || gauge->frame_number() != frame_number_) continue;
      if (!limit) {
        gauge->wait();
      } else {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !gauge->wait(left)) return;
      }
      waited = true;
      break;
    }
    if (!waited && !collect()) return;
  }
}

void Workbench::on_frame_done(std::function<void()> tell) {
  std::lock_guard<std::mutex> lock(tell_mutex_);
  tell_ = std::move(tell);
}

void Workbench::tell_frame_done() {
  std::lock_guard<std::mutex> lock(tell_mutex_);
  if (tell_) tell_();
}

void Workbench::watch_files() {
  if (shut_down_) return;
  for (auto& gauge : gauges_) {
    if (gauge->files.look()) load(*gauge);
  }
}

Workbench::Gauge* Workbench::find(std::string_view name) {
  for (auto& gauge : gauges_) {
    if (gauge->name == name) return gauge.get();
  }
  return nullptr;
}

const Workbench::Gauge* Workbench::find(std::string_view name) const {
  for (const auto& gauge : gauges_) {
    if (gauge->name == name) return gauge.get();
  }
  return nullptr;
}

bool Workbench::is_gauge(std::string_view name) const { return find(name) != nullptr; }

// Holds refer to a gauge by this index, not by pointer, so it must match the order of gauges_. A
// gauge that is not in the panel gives gauges_.size().
std::size_t Workbench::index_of(const Gauge& gauge) const {
  std::size_t index = 0;
  while (index < gauges_.size() && gauges_[index].get() != &gauge) ++index;
  return index;
}

template <class Which>
void Workbench::end_holds(Which which) {
  holds_.end(which, [&](const Hold& hold) { recorder_.release(gauges_[hold.gauge]->name); });
}

// Gauges may share variables, so duplicates are dropped: tokens 5, 2 and 2, 9 give 2, 5, 9.
// Sorting comes first because std::unique removes only neighbouring equals.
std::vector<ID32> Workbench::tokens() const {
  std::vector<ID32> all;
  for (const auto& gauge : gauges_) all.insert(all.end(), gauge->tokens.begin(), gauge->tokens.end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

bool Workbench::is_variable(ID32 token) const {
  for (const auto& gauge : gauges_) {
    if (std::find(gauge->tokens.begin(), gauge->tokens.end(), token) != gauge->tokens.end()) return true;
  }
  return false;
}

bool Workbench::change_variable(ID32 token, double value, Clock::time_point now) {
  if (!variables_.set(token, value)) return false;
  frame_pending_ = true;
  recorder_.variable(token, value, now);
  return true;
}

// The replay is paused first, so that it does not go on to write over the client's values.
void Workbench::set(const std::vector<VariableChange>& changes, Clock::time_point now) {
  replay_.pause(now);
  for (const VariableChange& change : changes) change_variable(change.token, change.value, now);
}

std::variant<ordered_json, ApiError> Workbench::mouse(const MouseCommand& command, Holder holder,
                                                      Clock::time_point now) {
  Gauge* gauge = find(command.gauge);
  if (!gauge) return ApiError{400, "no gauge '" + command.gauge + "'", ""};
  std::size_t index = index_of(*gauge);
  std::uint64_t events_before = events_.end();
  ordered_json area_json = nullptr;
  if (command.button == Button::up) {
    end_holds([&](const Hold& hold) { return hold.gauge == index; });
  } else {
    if (!gauge->run) return ApiError{503, gauge->name + " is not loaded: " + gauge->error, ""};
    if (std::optional<ApiError> busy = refuse_if_busy(*gauge)) return *busy;
    replay_.pause(now);
    // A copy: a fault in the press unloads the gauge and its areas.
    std::optional<MouseArea> area;
    if (const MouseArea* hit = hit_test(gauge->areas, command.x, command.y)) area = *hit;
    if (area) {
      area_json = {{"x", area->box.x},
                   {"y", area->box.y},
                   {"width", area->box.width},
                   {"height", area->box.height},
                   {"cursor", cursor_name(area->cursor)},
                   {"repeat", (area->flags & MOUSE_DOWN_REPEAT) != 0}};
    }
    if (!run_press(*gauge, command.x, command.y)) return ApiError{503, gauge->error, ""};
    note_variables(*gauge);
    redraw(*gauge);
    end_holds([&](const Hold& hold) { return hold.gauge == index; });
    if (command.button == Button::down && area && (area->flags & MOUSE_DOWN_REPEAT)) {
      holds_.add(holder, index, command.x, command.y, now);
      recorder_.hold(gauge->name, command.x, command.y, now);
    } else {
      // A press that does not repeat acts once, as a click does.
      recorder_.click(gauge->name, command.x, command.y, now);
    }
  }
  return ordered_json{{"area", area_json}, {"events", events_.from(events_before)}, {"held", holds_.size()}};
}

std::optional<ApiError> Workbench::refuse_if_busy(Gauge& gauge) {
  if (!gauge.frame_started() || gauge.wait(kCatchUpWait)) return std::nullopt;
  double seconds = gauge.busy_since() ? std::chrono::duration<double>(Clock::now() - *gauge.busy_since()).count() : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", seconds);
  return ApiError{503, gauge.name + " is busy: its module has been at a frame for " + text + " s; try again", ""};
}

void Workbench::release(Holder holder) {
  end_holds([&](const Hold& hold) { return hold.holder == holder; });
}

std::variant<std::vector<std::uint8_t>, ApiError> Workbench::png(std::string_view name,
                                                                 std::optional<PictureSize> size) {
  Gauge* gauge = find(name);
  if (!gauge) return ApiError{404, "no gauge '" + std::string(name) + "'", ""};
  if (!gauge->run) return ApiError{503, gauge->name + " is not loaded: " + gauge->error, ""};
  if (!size || (size->width == gauge->picture.width && size->height == gauge->picture.height)) {
    return gauge->encoded();
  }
  if (size->width > kMostScaling * gauge->picture.width || size->height > kMostScaling * gauge->picture.height) {
    return ApiError{400, "a picture of " + gauge->name + " is at most " + std::to_string(kMostScaling) +
                             " times its size, " + std::to_string(kMostScaling * gauge->picture.width) + " x " +
                             std::to_string(kMostScaling * gauge->picture.height),
                    ""};
  }
  return encode_fast_png(scaled(gauge->picture, size->width, size->height));
}

}  // namespace gaugehost::serve
