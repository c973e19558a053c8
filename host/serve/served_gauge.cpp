/*
 * Runs a gauge module's calls and drawing on its worker, and takes the results into the panel's
 * state on the loop. A job works on a copy of the panel's variables and leaves what it did in a
 * Turn, which take() then puts into the event log, the variables and the gauge. call() waits for
 * its job, while start_frame() leaves one running that take_frame() collects later. Drawing
 * follows the same split: draw() makes a picture without changing the gauge, and show() installs
 * it.
 */
#include "host/serve/served_gauge.h"

#include <algorithm>
#include <cmath>

#include <boost/beast/core/detail/base64.hpp>

#include "host/draw/png.h"
#include "host/run/host_events.h"
#include "host/run/variables.h"

namespace gaugehost::serve {
namespace {

bool same_display(const ElementDisplay& a, const ElementDisplay& b) {
  // NaN equals NaN here; with plain == a display holding one would differ from itself and be drawn
  // again at each frame.
  auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
  return a.index == b.index && a.resource == b.resource && a.kind == b.kind && same(a.value, b.value) && same(a.y_value, b.y_value) &&
         same(a.angle, b.angle) && a.frame == b.frame && a.strip == b.strip;
}

bool same_displays(const std::vector<ElementDisplay>& a, const std::vector<ElementDisplay>& b) {
  // Lists of different lengths are unequal; the second end iterator keeps the comparison within
  // the shorter one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_display);
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  namespace b64 = boost::beast::detail::base64;
  std::string out(b64::encoded_size(bytes.size()), '\0');
  out.resize(b64::encode(out.data(), bytes.data(), bytes.size()));
  return out;
}

}  // namespace

double starting_value(ID32 token) {
  const KnownVariable* known = find_variable(token);
  return known ? known->start : 0.0;
}

const char* cursor_name(int cursor) {
  switch (cursor) {
    case 1:
      return "up";
    case 2:
      return "down";
    case 5:
      return "hand";
    default:
      return "none";
  }
}

// What one job of module calls did, made on the worker for the loop to take in.
struct ServedGauge::Turn {
  std::vector<std::pair<ID32, std::uint32_t>> events;
  // The variables the host's own effects moved, with what they made.
  std::vector<std::pair<ID32, double>> moved;
  // Becomes the gauge's `lookups`, which note_variables adds to the panel.
  std::vector<ID32> lookups;
  std::vector<ElementDisplay> displays;
};

// A picture drawn on the worker, and its encodings, for the loop to show.
struct ServedGauge::Drawing {
  std::vector<ElementDisplay> displays;
  // Can be true with no picture: the displays differ but give the same pixels.
  bool redrawn = false;           // the displays changed
  std::optional<Canvas> picture;  // and the pixels with them
  std::string live_png;
};

// A frame under way on the worker: what it was given, what it made.
struct ServedGauge::Frame {
  PanelVariables::Entries variables;
  std::vector<std::array<int, 2>> repeats;
  std::uint64_t number = 0;
  Turn turn;
  Drawing drawing;
  std::exception_ptr failure;  // a ModuleFault, or any other error of the job
  // Stored last with release and read with acquire in frame_done(), so a loop that sees true also
  // sees the turn, drawing and failure written before it.
  std::atomic<bool> done{false};
};

ServedGauge::ServedGauge(const PanelPlace& place, std::string name, const std::filesystem::path& source,
                         std::function<void()> frame_done)
    : place(place), name(std::move(name)), files(source), worker_(std::move(frame_done)) {}

ServedGauge::~ServedGauge() {
  // The module goes on the thread it ran on, after any frame under way.
  worker_.run([this] { run.reset(); });
}

ServedGauge::Turn ServedGauge::turn(const PanelVariables::Entries& variables,
                                    const std::function<void(GaugeRun&)>& body) {
  HostState& host = run->host();
  HostState::Current current(host);
  // Starts from a blank state, so that the events and lookups read below are this call's alone.
  host = HostState();
  for (const auto& [token, value] : variables) host.set(token, value);
  body(*run);
  Turn made;
  made.events = host.events();
  for (const auto& [event, value] : host.events()) {
    for (const EventEffect& effect : event_effects()) {
      // Read after the body has ended: if two events of one call move the same variable from 1 to
      // 2 to 3, both entries hold 3.
      if (effect.event == event) made.moved.emplace_back(effect.variable, host.get(effect.variable));
    }
  }
  made.lookups = host.lookups();
  made.displays = run->displays();
  return made;
}

void ServedGauge::take(const Turn& made, PanelVariables& variables, EventLog& events, EventClock clock,
                       double seconds) {
  for (const auto& [event, value] : made.events) events.add(clock, seconds, name, event, value);
  for (const auto& [token, value] : made.moved) variables.set(token, value);
  if (!made.lookups.empty() || !lookups.empty()) {
    if (lookups != made.lookups) changed = true;
    lookups = made.lookups;
  }
  displays = made.displays;
}

std::size_t ServedGauge::call(PanelVariables& variables, EventLog& events, Clock::time_point started,
                              std::optional<double> flight_time, const std::function<void(GaugeRun&)>& body) {
  // An earlier frame must end first, since its job uses the same module and host state.
  worker_.wait();
  PanelVariables::Entries given = variables.all();
  Turn made;
  worker_.run([&] { made = turn(given, body); });
  EventClock clock = flight_time ? EventClock::flight : EventClock::session;
  double seconds = flight_time ? *flight_time : std::chrono::duration<double>(Clock::now() - started).count();
  // Reached only when the job did not throw, so a faulting call leaves the log, variables and
  // displays as they were. The picture is not drawn here; that is redraw()'s part.
  take(made, variables, events, clock, seconds);
  return made.events.size();
}

bool ServedGauge::start_frame(const PanelVariables::Entries& variables, std::uint64_t number) {
  // Refused before the waiting repeats are touched, so they stay for a later frame. A frame done
  // but not taken in also refuses a new one.
  if (!run || frame_ || worker_.busy()) return false;
  auto frame = std::make_unique<Frame>();
  frame->variables = variables;
  frame->repeats = std::move(waiting_repeats);
  waiting_repeats.clear();
  frame->number = number;
  Frame* job = frame.get();
  frame_ = std::move(frame);
  bool started = worker_.start([this, job] {
    try {
      // Repeats run before the frame, so the picture shows what they did. The drawing uses the
      // job's own displays, as the gauge's are still those of the last call taken in.
      job->turn = turn(job->variables, [&](GaugeRun& module) {
        for (const auto& [x, y] : job->repeats) module.press({.x = x, .y = y, .held_repeats = 1});
        module.frame();
      });
      job->drawing = draw(job->turn.displays);
    } catch (...) {
      // Kept for take_frame to rethrow on the loop; `done` is set after a failure too, so a failed
      // frame is also collected.
      job->failure = std::current_exception();
    }
    job->done.store(true, std::memory_order_release);
  });
  if (!started) frame_.reset();
  return started;
}

std::uint64_t ServedGauge::frame_number() const { return frame_ ? frame_->number : 0; }

bool ServedGauge::frame_done() const { return frame_ && frame_->done.load(std::memory_order_acquire); }

std::uint64_t ServedGauge::take_frame(PanelVariables& variables, EventLog& events, Clock::time_point started) {
  // Needs a started frame. Moving it out first leaves `frame_` empty even when the failure is
  // rethrown below.
  std::unique_ptr<Frame> frame = std::move(frame_);
  worker_.wait();  // the job's last steps after it said done
  // Zeroed before the rethrow, so a failed frame does not leave the previous frame's count
  // standing.
  repeats_taken = 0;
  if (frame->failure) std::rethrow_exception(frame->failure);
  take(frame->turn, variables, events, EventClock::session,
       std::chrono::duration<double>(Clock::now() - started).count());
  repeats_taken = static_cast<int>(frame->repeats.size());
  frames_send_events = !frame->turn.events.empty();
  show(std::move(frame->drawing));
  return frame->number;
}

bool ServedGauge::note_variables(PanelVariables& variables) {
  bool panel_changed = false;
  auto add = [&](ID32 token) {
    if (token == 0) return;
    // A token may be new to this gauge yet already in the panel through another; either kind of
    // newness counts as a change.
    if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) {
      tokens.push_back(token);
      panel_changed = true;
    }
    if (variables.add(token, starting_value(token))) panel_changed = true;
  };
  if (!run) return false;
  for (const ElementDisplay& display : displays) {
    add(display.token);
    if (display.kind == ELEMENT_TYPE_MOVING_IMAGE) {
      add(display.moving_tokens[0]);
      add(display.moving_tokens[1]);
    }
  }
  for (ID32 token : lookups) add(token);
  return panel_changed;
}

ServedGauge::Drawing ServedGauge::draw(const std::vector<ElementDisplay>& now_showing) const {
  Drawing drawing;
  drawing.displays = now_showing;
  // Compares with the displays last shown, not the last taken in. With nothing shown yet it goes
  // on to draw, so the first picture is made.
  if (!shown.empty() && same_displays(now_showing, shown)) return drawing;
  drawing.redrawn = true;
  Canvas drawn(size[0], size[1]);
  draw_gauge(drawn, art, now_showing);
  // A value can move without shifting a pixel; the encoding is then skipped and the current
  // picture stays.
  if (drawn.pixels != picture.pixels || drawn.width != picture.width) {
    drawing.live_png = base64(encode_fast_png(drawn));
    drawing.picture = std::move(drawn);
  }
  return drawing;
}

void ServedGauge::show(Drawing drawing) {
  if (!drawing.redrawn) return;
  shown = std::move(drawing.displays);
  // Set even when the pixels stayed the same, because the displays themselves changed;
  // `picture_version` advances only with a new picture.
  changed = true;
  if (drawing.picture) {
    picture = std::move(*drawing.picture);
    live_png = std::move(drawing.live_png);
    png_stale = true;
    picture_version++;
  }
}

void ServedGauge::redraw() {
  if (!run) return;
  Drawing drawing;
  // `displays` can be read on the worker here because the loop waits until the job ends.
  worker_.run([&] { drawing = draw(displays); });
  show(std::move(drawing));
}

const std::vector<std::uint8_t>& ServedGauge::encoded() {
  // Encoded on demand: three pictures shown between two requests cost one encoding, of the last.
  // The returned reference is to the member, which the next encoding overwrites.
  if (png_stale) {
    png = encode_fast_png(picture);
    png_stale = false;
  }
  return png;
}

}  // namespace gaugehost::serve
