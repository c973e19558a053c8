#include "host/serve/workbench.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "host/run/gauge_walk.h"
#include "host/base/files.h"
#include "host/base/host_error.h"
#include "host/run/host_events.h"
#include "host/run/module.h"
#include "host/draw/panel_layout.h"
#include "host/draw/png.h"
#include "host/draw/panel.h"
#include "host/draw/render.h"
#include "host/run/report.h"
#include "host/run/variables.h"
#include "host/serve/live_png.h"
#include "host/serve/workbench_flight.h"
#include "host/serve/workbench_gauge.h"
#include "host/run/session.h"

#if defined(_WIN32)
#include <process.h>
#define gaugehost_process_id _getpid
#else
#include <unistd.h>
#define gaugehost_process_id getpid
#endif

namespace gaugehost::serve {
namespace {

using nlohmann::ordered_json;

FileStamp stamp_of(const fs::path& path) {
  std::error_code error;
  FileStamp stamp;
  stamp.size = fs::file_size(path, error);
  if (error) return {};
  stamp.time = fs::last_write_time(path, error);
  if (error) return {};
  stamp.exists = true;
  return stamp;
}

// The files that make up a module here: the .gau, and natively its Linux build.
std::vector<fs::path> module_files(const fs::path& gau) {
#if defined(_WIN32)
  return {gau};
#else
  return {gau, native_build_of(gau.string())};
#endif
}

bool same_display(const ElementDisplay& a, const ElementDisplay& b) {
  auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
  return a.element == b.element && a.kind == b.kind && same(a.value, b.value) && same(a.y_value, b.y_value) &&
         same(a.angle, b.angle) && a.frame == b.frame && a.strip == b.strip;
}

bool same_displays(const std::vector<ElementDisplay>& a, const std::vector<ElementDisplay>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_display);
}

// A variable's first value: 0, or the bottom of its scale when 0 lies off it.
double starting_value(ID32 token) {
  const KnownVariable* known = find_variable(token);
  if (known && (known->minimum > 0.0 || known->maximum < 0.0)) return known->minimum;
  return 0.0;
}

}  // namespace

Workbench::Workbench(const WorkbenchOptions& options) : options_(options) {
  if (!is_folder(options_.directory)) throw HostError("no folder " + options_.directory);
  std::vector<PanelPlace> places;
  if (options_.layout) {
    places = read_panel_layout(*options_.layout, options_.window);
  } else {
    // Every module of the folder side by side, tops aligned, as the sheet draws them.
    for (const std::string& file : gauge_files(options_.directory)) {
      PanelPlace place;
      place.module = fs::path(file).stem().string();
      place.gauge = place.module;
      place.key = (places.size() < 10 ? "gauge0" : "gauge") + std::to_string(places.size());
      places.push_back(place);
    }
    if (places.empty()) throw HostError("no .gau module in " + options_.directory);
  }
  private_dir_ = fs::temp_directory_path() / ("gaugehost-serve-" + std::to_string(gaugehost_process_id()));
  // Left by an earlier process of the same id that was killed before it could clean up.
  std::error_code ignored;
  fs::remove_all(private_dir_, ignored);
  for (const PanelPlace& place : places) add_gauge(place);
  if (!options_.layout) {
    int left = 0;
    for (auto& gauge : gauges_) {
      gauge->place.x = left;
      left += gauge->size[0] + kSheetGap;
    }
  }
}

Workbench::~Workbench() { shutdown(); }

void Workbench::add_gauge(const PanelPlace& place) {
  auto gauge = std::make_unique<Gauge>();
  gauge->place = place;
  // A second place of one gauge is a gauge of its own to the pages.
  gauge->name = find(place.gauge) ? place.gauge + "_" + place.key : place.gauge;
  gauge->source = fs::path(options_.directory) / (place.module + ".gau");
  for (const fs::path& file : module_files(gauge->source)) gauge->seen_stamps.push_back(stamp_of(file));
  gauges_.push_back(std::move(gauge));
  load(*gauges_.back());
}

template <class Call>
void Workbench::with_host(Gauge& gauge, Call call) {
  HostState& host = gauge.run->host();
  HostState::Current current(host);
  host = HostState();
  for (const auto& [token, value] : variables_) host.set(token, value);
  call(*gauge.run);
  double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  for (const auto& [event, value] : host.events()) {
    events_.push_back({seconds, gauge.name, event, value});
    // The host's own effects moved its variables: keep what they made.
    for (const EventEffect& effect : event_effects()) {
      if (effect.event != event) continue;
      for (auto& [token, current_value] : variables_) {
        if (token == effect.variable && current_value != host.get(token)) {
          current_value = host.get(token);
          changed_variables_.push_back(token);
        }
      }
    }
  }
  if (!host.lookups().empty() || !gauge.lookups.empty()) {
    if (gauge.lookups != host.lookups()) gauge.changed = true;
    gauge.lookups = host.lookups();
  }
}

void Workbench::note_variables(Gauge& gauge) {
  auto add = [&](ID32 token) {
    if (token == 0) return;
    if (std::find(gauge.tokens.begin(), gauge.tokens.end(), token) == gauge.tokens.end()) {
      gauge.tokens.push_back(token);
      panel_changed_ = true;
    }
    auto at = std::lower_bound(variables_.begin(), variables_.end(), token,
                               [](const auto& entry, ID32 t) { return entry.first < t; });
    if (at == variables_.end() || at->first != token) {
      variables_.insert(at, {token, starting_value(token)});
      changed_variables_.push_back(token);
      panel_changed_ = true;
    }
  };
  for (const ElementDisplay& display : gauge.run->displays()) {
    add(display.token);
    if (display.kind == ELEMENT_TYPE_MOVING_IMAGE && display.element) {
      auto* moving = reinterpret_cast<const ELEMENT_MOVING_IMAGE*>(display.element);
      add(moving->source_var_x.id);
      add(moving->source_var_y.id);
    }
  }
  for (ID32 token : gauge.lookups) add(token);
}

void Workbench::load(Gauge& gauge) {
  unload(gauge);
  gauge.generation++;
  gauge.changed = true;
  panel_changed_ = true;
  gauge.loaded_stamps = gauge.seen_stamps;
  try {
    // A private copy: under Windows a loaded library cannot be overwritten,
    // and the build must be free to write the next one.
    gauge.private_copy = private_dir_ / std::to_string(++loads_);
    fs::path copy = gauge.private_copy / gauge.source.filename();
    std::vector<fs::path> files = module_files(gauge.source);
    std::vector<fs::path> copies = module_files(copy);
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!fs::is_regular_file(files[i])) throw HostError("no module file " + files[i].string());
      fs::create_directories(copies[i].parent_path());
      fs::copy_file(files[i], copies[i], fs::copy_options::overwrite_existing);
    }
    RunOptions run_options;
    run_options.module_path = copy.string();
    run_options.variables = variables_;
    gauge.run = std::make_unique<GaugeRun>(run_options);
    const char* name = gauge.run->module().gauge().gauge_name;
    if (options_.layout && (!name || gauge.place.gauge != name)) {
      throw HostError("module " + gauge.place.module + " has no gauge named '" + gauge.place.gauge + "'");
    }
    with_host(gauge, [](GaugeRun& run) {
      run.initialize();
      run.frame();
    });
    gauge.art = load_art(gauge.run->module(), gauge.run->displays());
    gauge.areas = mouse_areas(gauge.run->module().gauge().mouse_rect);
    std::optional<std::array<int, 2>> size = bitmap_size(gauge.run->module(), 256);
    gauge.size = size.value_or(std::array<int, 2>{0, 0});
    gauge.error.clear();
    note_variables(gauge);
    // Once more with the starting values of variables first seen just now.
    with_host(gauge, [](GaugeRun& run) { run.frame(); });
    redraw(gauge);
  } catch (const std::exception& e) {
    gauge.error = e.what();
    if (gauge.run) unload(gauge);
    gauge.error = e.what();
  }
}

void Workbench::unload(Gauge& gauge) {
  // Holds on this gauge end with the module they pressed.
  end_holds([&](const Hold& hold) { return gauges_[hold.gauge].get() == &gauge; });
  if (gauge.run) {
    try {
      with_host(gauge, [](GaugeRun& run) { run.kill(); });
    } catch (const std::exception&) {
      // Unloaded all the same.
    }
    gauge.shown.clear();
    gauge.areas.clear();
    gauge.art.clear();
    gauge.run.reset();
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
  recorder_.close();
  flight_.reset();
  for (auto& gauge : gauges_) unload(*gauge);
  std::error_code ignored;
  fs::remove_all(private_dir_, ignored);
}

void Workbench::redraw(Gauge& gauge) {
  if (!gauge.run) return;
  const std::vector<ElementDisplay>& displays = gauge.run->displays();
  if (!gauge.shown.empty() && same_displays(displays, gauge.shown)) return;
  Canvas picture(gauge.size[0], gauge.size[1]);
  draw_gauge(picture, gauge.art, displays);
  gauge.shown = displays;
  gauge.changed = true;
  if (picture.pixels != gauge.picture.pixels || picture.width != gauge.picture.width) {
    gauge.picture = std::move(picture);
    gauge.png_stale = true;
    gauge.picture_version++;
  }
}

void Workbench::run_frame(Gauge& gauge) {
  if (!gauge.run) return;
  with_host(gauge, [](GaugeRun& run) { run.frame(); });
  note_variables(gauge);
  redraw(gauge);
}

void Workbench::run_press(Gauge& gauge, int x, int y) {
  with_host(gauge, [&](GaugeRun& run) { run.press({.x = x, .y = y, .held_repeats = std::nullopt}); });
}

void Workbench::frame(Clock::time_point now) {
  if (shut_down_) return;
  ++frame_number_;
  advance_replay(now);
  for (Hold& hold : holds_) {
    if (hold.next > now) continue;
    Gauge& gauge = *gauges_[hold.gauge];
    with_host(gauge, [&](GaugeRun& run) { run.press({.x = hold.x, .y = hold.y, .held_repeats = 1}); });
    recorder_.repeat(gauge.name);
    // No burst to catch up after a late frame: the next repeat is an interval on.
    hold.next = std::max(hold.next + kRepeatInterval, now);
  }
  for (auto& gauge : gauges_) run_frame(*gauge);
}

void Workbench::watch_files() {
  if (shut_down_) return;
  for (auto& gauge : gauges_) {
    std::vector<FileStamp> now;
    for (const fs::path& file : module_files(gauge->source)) now.push_back(stamp_of(file));
    bool settled = now == gauge->seen_stamps;
    gauge->seen_stamps = now;
    if (settled && now != gauge->loaded_stamps) load(*gauge);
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

std::size_t Workbench::index_of(const Gauge& gauge) const {
  std::size_t index = 0;
  while (index < gauges_.size() && gauges_[index].get() != &gauge) ++index;
  return index;
}

template <class Which>
void Workbench::end_holds(Which which) {
  for (const Hold& hold : holds_) {
    if (which(hold)) recorder_.release(gauges_[hold.gauge]->name);
  }
  std::erase_if(holds_, which);
}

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
  auto at = std::lower_bound(variables_.begin(), variables_.end(), token,
                             [](const auto& entry, ID32 t) { return entry.first < t; });
  if (at == variables_.end() || at->first != token || at->second == value) return false;
  at->second = value;
  changed_variables_.push_back(token);
  recorder_.variable(token, value, now);
  return true;
}

void Workbench::set(const std::vector<VariableChange>& changes, Clock::time_point now) {
  pause_replay(now);
  for (const VariableChange& change : changes) change_variable(change.token, change.value, now);
}

std::variant<ordered_json, ApiError> Workbench::mouse(const MouseCommand& command, Holder holder,
                                                      Clock::time_point now) {
  Gauge* gauge = find(command.gauge);
  if (!gauge) return ApiError{400, "no gauge '" + command.gauge + "'", ""};
  std::size_t index = index_of(*gauge);
  std::size_t events_before = events_.size();
  ordered_json area_json = nullptr;
  if (command.button == Button::up) {
    end_holds([&](const Hold& hold) { return hold.gauge == index; });
  } else {
    if (!gauge->run) return ApiError{503, gauge->name + " is not loaded: " + gauge->error, ""};
    pause_replay(now);
    const MOUSERECT* area = hit_test(gauge->areas, command.x, command.y);
    for (const MouseArea& candidate : gauge->areas) {
      if (candidate.rect == area) {
        area_json = {{"x", candidate.box.x},
                     {"y", candidate.box.y},
                     {"width", candidate.box.width},
                     {"height", candidate.box.height},
                     {"cursor", cursor_name(area->cursor)},
                     {"repeat", (area->mouse_flags & MOUSE_DOWN_REPEAT) != 0}};
      }
    }
    run_press(*gauge, command.x, command.y);
    note_variables(*gauge);
    redraw(*gauge);
    end_holds([&](const Hold& hold) { return hold.gauge == index; });
    if (command.button == Button::down && area && (area->mouse_flags & MOUSE_DOWN_REPEAT)) {
      holds_.push_back({holder, index, command.x, command.y, now + kRepeatInterval});
      recorder_.hold(gauge->name, command.x, command.y, now);
    } else {
      // A press that does not repeat acts once, as a click does.
      recorder_.click(gauge->name, command.x, command.y, now);
    }
  }
  ordered_json events = ordered_json::array();
  for (std::size_t i = events_before; i < events_.size(); ++i) {
    events.push_back({events_[i].gauge, events_[i].event, events_[i].value});
  }
  return ordered_json{{"area", area_json}, {"events", events}, {"held", holds_.size()}};
}

void Workbench::release(Holder holder) {
  end_holds([&](const Hold& hold) { return hold.holder == holder; });
}

const std::vector<std::uint8_t>& Workbench::encoded(Gauge& gauge) {
  if (gauge.png_stale) {
    gauge.png = encode_png(gauge.picture);
    gauge.png_stale = false;
  }
  return gauge.png;
}

std::variant<std::vector<std::uint8_t>, ApiError> Workbench::png(std::string_view name) {
  Gauge* gauge = find(name);
  if (!gauge) return ApiError{404, "no gauge '" + std::string(name) + "'", ""};
  if (!gauge->run) return ApiError{503, gauge->name + " is not loaded: " + gauge->error, ""};
  return encoded(*gauge);
}

}  // namespace gaugehost::serve
