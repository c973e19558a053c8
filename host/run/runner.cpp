// The runner's platform-free half: the messages, the parent's calls and
// findings, and the child's loop of requests.
#include "host/run/runner.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>

#include "host/run/report.h"
#include "host/run/runner_ops.h"
#include "host/run/runner_protocol.h"
#include "host/run/session.h"
#include "host/run/spare_runner.h"

namespace gaugehost {
namespace {

using json = nlohmann::json;

// An answer is a frame's displays and variables: a few kilobytes.
constexpr std::uint32_t kLargestMessage = 16u << 20;
// The protocol's messages nest a few levels and hold thousands of values at
// most; the reader goes one call deeper per level and builds every value, so
// both are bounded before a message is built.
constexpr std::size_t kDeepestMessage = 16;
// Counts values, not keys, and a container counts as one value besides what it holds. The
// 1,048,576th value is still taken; the next one ends the parse.
constexpr std::size_t kMostMessageValues = 1u << 20;

// Builds a message as it walks it, and stops at the first level or value
// past the bounds, before building more.
class BoundedMessage final : public nlohmann::json_sax<json> {
 public:
  // Each handler below returns false to stop the parser. The message is filled in place, so after
  // a stop it may hold part of the input.
  explicit BoundedMessage(json& message) : message_(message) {}
  bool null() override { return put(nullptr) != nullptr; }
  bool boolean(bool v) override { return put(v) != nullptr; }
  bool number_integer(number_integer_t v) override { return put(v) != nullptr; }
  bool number_unsigned(number_unsigned_t v) override { return put(v) != nullptr; }
  bool number_float(number_float_t v, const string_t&) override { return put(v) != nullptr; }
  bool string(string_t& v) override { return put(std::move(v)) != nullptr; }
  bool binary(binary_t& v) override {
    // The cast moves only the bytes out of v. The subtype is kept beside them, so it still reads
    // right whichever argument is evaluated first.
    json bytes = v.has_subtype() ? json::binary(std::move(static_cast<binary_t::container_type&>(v)), v.subtype())
                                 : json::binary(std::move(static_cast<binary_t::container_type&>(v)));
    return put(std::move(bytes)) != nullptr;
  }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& k) override {
    // Kept until the member's value arrives. A nested object may overwrite it freely, because its
    // own place in the parent was already made by then.
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const json::exception&) override {
    failed_ = true;
    return false;
  }
  bool failed() const { return failed_; }

 private:
  // The value placed where the message stands: the whole message, the next
  // element of an array, or the member of the last key; none past the bounds.
  json* put(json value) {
    if (++values_ > kMostMessageValues) return nullptr;
    if (open_.empty()) {
      message_ = std::move(value);
      return &message_;
    }
    // The pointers in open_ stay good because a container gets no new element while one inside it
    // is open. An array that grows may move its elements, but by then no pointer to them is left.
    json& container = *open_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    // A key that comes twice finds the member already there, so the last value wins.
    json& member = container[key_];
    member = std::move(value);
    return &member;
  }
  bool open(json container) {
    // Checked before the container is placed: with 16 levels open, a 17th is refused.
    if (open_.size() >= kDeepestMessage) return false;
    json* placed = put(std::move(container));
    if (!placed) return false;
    open_.push_back(placed);
    return true;
  }
  bool close() {
    // The parser reports an end only for a container whose start was accepted, so there is an
    // entry to remove.
    open_.pop_back();
    return true;
  }
  json& message_;
  std::vector<json*> open_;  // the objects and arrays not yet closed, outermost first
  string_t key_;
  std::size_t values_ = 0;
  bool failed_ = false;
};

// When a stop cut the calls short (the steady clock's count then; 0: not yet).
std::atomic<RunnerClock::rep> cut_at{0};
// A lock here could be held by the very thread the signal interrupted, and the handler would then
// wait for it forever.
static_assert(std::atomic<RunnerClock::rep>::is_always_lock_free, "set from a signal handler");

}  // namespace

// ---- messages ---------------------------------------------------------------

IoResult write_message(ByteStream& stream, const json& message, RunnerDeadline deadline) {
  std::vector<std::uint8_t> body = json::to_msgpack(message);
  std::uint32_t length = static_cast<std::uint32_t>(body.size());
  // The length's bytes are copied as they lie in memory, which suits two processes on one machine.
  // Length and body go out in a single write.
  std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(&length),
                                  reinterpret_cast<const std::uint8_t*>(&length) + sizeof length);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return stream.write(bytes.data(), bytes.size(), deadline);
}

// Gives end only when the stream ends before a message starts; a stream that ends between length
// and body is garbage. The message is to be used only when the result is ok.
IoResult read_message(ByteStream& stream, json& message, RunnerDeadline deadline) {
  std::uint32_t length = 0;
  IoResult result = stream.read(reinterpret_cast<std::uint8_t*>(&length), sizeof length, deadline);
  if (result != IoResult::ok) return result;
  // Tested before the body is allocated, or a length of 0xFFFFFFFF from a broken runner would ask
  // for 4 GiB.
  if (length > kLargestMessage) return IoResult::garbage;
  std::vector<std::uint8_t> body(length);
  result = stream.read(body.data(), length, deadline);
  if (result == IoResult::end) return IoResult::garbage;
  if (result != IoResult::ok) return result;
  message = json();
  BoundedMessage built(message);
  // The parse also fails on bytes left over after the value, and on an empty body, so a length of
  // 0 is garbage too.
  if (!json::sax_parse(body, &built, json::input_format_t::msgpack) || built.failed()) return IoResult::garbage;
  return message.is_object() ? IoResult::ok : IoResult::garbage;
}

// ---- the stop's cut ---------------------------------------------------------

std::optional<RunnerClock::time_point> cut_deadline() {
  RunnerClock::rep at = cut_at.load();
  if (at == 0) return std::nullopt;
  return RunnerClock::time_point(RunnerClock::duration(at)) + kStopGrace;
}

void note_cut() noexcept {
  // The exchange succeeds only while no cut is noted, so a second stop does not push back the
  // deadline the first one set.
  RunnerClock::rep none = 0;
  cut_at.compare_exchange_strong(none, RunnerClock::now().time_since_epoch().count());
}

void forget_cut() { cut_at.store(0); }

// A cut can only shorten the wait, never lengthen it. Take a call due in 5 s and a stop noted 2 s
// ago: the stop's 0.8 s ran out 1.2 s ago, so the read gets the floor counted from its own start.
RunnerClock::time_point wait_until(RunnerClock::time_point deadline, RunnerClock::time_point entered) {
  std::optional<RunnerClock::time_point> cut = cut_deadline();
  return cut ? std::min(deadline, std::max(*cut, entered + kCutReadFloor)) : deadline;
}

namespace {

// ---- what crosses the pipes -------------------------------------------------

// The variables a call changed or added: the parent has the others already.
json changed_variables_json(const std::map<ID32, double>& before, const HostState& host) {
  json out = json::array();
  for (const auto& [token, value] : host.variables()) {
    auto was = before.find(token);
    // Bits are compared, not numbers: with != a NaN would count as changed in every answer, and a
    // change from 0.0 to -0.0 would go unseen.
    if (was == before.end() || std::memcmp(&was->second, &value, sizeof value) != 0) out.push_back({token, value});
  }
  return out;
}

std::vector<std::pair<ID32, double>> variables_from(const json& list) {
  std::vector<std::pair<ID32, double>> out;
  // A pair that is too short or of the wrong type throws. In the child, serve_requests turns that
  // into an error answer.
  for (const json& pair : list) out.emplace_back(pair.at(0).get<ID32>(), pair.at(1).get<double>());
  return out;
}

std::string format_value(double value) {
  if (std::isnan(value)) return "nan";
  return exact_json(value).dump();
}

std::string hang_detail(RunnerClock::time_point deadline, double timeout) {
  char seconds[32];
  std::optional<RunnerClock::time_point> cut = cut_deadline();
  // Tells whichever limit came first. With a timeout of 5 the text says "within 5 s"; after an
  // earlier stop it says "within 0.8 s of the stop".
  if (cut && *cut < deadline) {
    std::snprintf(seconds, sizeof seconds, "%g", std::chrono::duration<double>(kStopGrace).count());
    return std::string("no answer within ") + seconds + " s of the stop; the runner was ended";
  }
  std::snprintf(seconds, sizeof seconds, "%g", timeout);
  return std::string("no answer within ") + seconds + " s; the runner was ended";
}

}  // namespace

// ---- the parent's side ------------------------------------------------------

namespace {

// Runners started ahead of need, when asked for: a load takes one, and
// another starts while that load runs, so that one always waits.
struct Spares {
  bool wanted = false;
  // The program every waiting runner was started from; start_spare empties the queue when it
  // changes.
  std::string program;
  std::deque<std::unique_ptr<RunnerChild>> waiting;
};

Spares& spares() {
  static Spares kept;
  return kept;
}

void start_spare(Spares& kept, const std::string& program) {
  try {
    if (kept.program != program) kept.waiting.clear();
    kept.program = program;
    kept.waiting.push_back(start_runner_child(program));
  } catch (const HostError&) {
    // None to spare: the next load starts its own.
  }
}

std::unique_ptr<RunnerChild> take_runner_child(const std::string& program) {
  Spares& kept = spares();
  std::unique_ptr<RunnerChild> child;
  // Spares of another program are left alone here. Those of this program are tried oldest first
  // until one is still running.
  while (!child && kept.program == program && !kept.waiting.empty()) {
    child = std::move(kept.waiting.front());
    kept.waiting.pop_front();
    // A spare that ended while it waited (killed from outside) is no runner.
    if (child->ending(std::chrono::milliseconds(0))) child.reset();
  }
  if (!child) child = start_runner_child(program);
  // Done after this load has its runner, and without waiting for the new one's greeting, which
  // send reads at the first call.
  if (kept.wanted && kept.waiting.empty()) start_spare(kept, program);
  return child;
}

}  // namespace

// Starts nothing by itself: the first spare starts when the next runner is taken.
void keep_spare_runner() { spares().wanted = true; }

void start_spare_runners(int count) {
  const std::optional<std::string>& program = default_runner().program;
  if (!program) return;
  Spares& kept = spares();
  while (static_cast<int>(kept.waiting.size()) < count) {
    std::size_t before = kept.waiting.size();
    start_spare(kept, *program);
    // start_spare swallows a failed start, so a count that did not grow is the only sign of one.
    // Without this the loop would try forever.
    if (kept.waiting.size() == before) break;
  }
}

Runner::Runner(const std::string& program, const std::string& module_path, double call_timeout_seconds)
    : module_path_(module_path), timeout_(call_timeout_seconds), child_(take_runner_child(program)) {}

Runner::~Runner() { stop(); }

void Runner::stop() {
  // The child object is kept after the kill, since its call note is still read and a later stop
  // may come, from the destructor for one.
  if (child_) child_->kill();
}

std::string Runner::call_text() const {
  const CallNote& note = child_->note();
  // The child writes this note around its module calls. While it says none, no module call was
  // under way, and the request's name has to do: "the runner's frame", for instance.
  if (note.kind != CallKind::none) {
    return CallAbout{.kind = note.kind, .code = note.code, .element = note.element, .area = note.area,
                     .x = note.x, .y = note.y, .value = note.value, .rounding = static_cast<Rounding>(note.rounding)}
        .text();
  }
  return "the runner's " + (last_op_.empty() ? std::string("start") : last_op_);
}

// The order matters: the runner's ending is asked for before stop(), because the kill collects the
// process and its exit status would be lost.
void Runner::fail(const std::string& kind, const std::string& detail) {
  Finding finding{.kind = kind, .module = module_path_, .call = call_text(), .detail = detail, .at = ""};
  // A crashing runner is on its way out; give it a moment to be told apart
  // from one that wrote garbage.
  std::optional<RunnerEnding> ending;
  // A hung runner is still alive and one that wrote garbage has its finding already, so neither is
  // waited for. Otherwise a "protocol" finding may turn into the "crash" that caused it.
  if (kind != "hang" && detail != kGarbage) ending = child_->ending(std::chrono::seconds(1));
  if (ending) {
    finding.kind = ending->kind;
    finding.detail = ending->detail;
    const CallNote& note = child_->note();
    // The address is told only if the fault itself was noted and lies at or above the module's
    // base, which keeps the subtraction from wrapping. A pc 0x1234 past the base gives "+0x1234".
    if (ending->noted && note.module_base != 0 && note.pc >= note.module_base) {
      char offset[32];
      std::snprintf(offset, sizeof offset, "+0x%llx", static_cast<unsigned long long>(note.pc - note.module_base));
      // The note is the module's to write on too: only plain characters of it are told.
      std::string file(note.module_file, strnlen(note.module_file, sizeof note.module_file));
      for (char& c : file) {
        // Where char is signed, bytes from 0x80 up are negative and caught by the first test;
        // where it is unsigned, the second catches them.
        if (c < 0x20 || c > 0x7E) c = '?';
      }
      finding.at = file + offset;
    }
  }
  stop();
  // Kept so that every later send or receive throws the same finding instead of touching the ended
  // runner.
  fault_ = finding;
  throw ModuleFault(finding);
}

json Runner::call(const json& request) {
  send(request);
  return receive();
}

void Runner::send(const json& request) {
  if (fault_) throw ModuleFault(*fault_);
  if (!child_->greeted) {
    // The process's own start (slow under emulation) is not the module's
    // time: the first call's deadline runs from the runner's greeting.
    last_op_ = "start";
    json hello;
    // The failing cases need no break, because fail always throws.
    switch (read_message(*child_, hello, RunnerClock::now() + kRunnerStartAllowance)) {
      case IoResult::ok:
        break;
      case IoResult::end:
        fail("protocol", "the runner ended without a greeting");
      case IoResult::timeout:
        fail("hang", "no greeting within " + std::to_string(kRunnerStartAllowance.count()) +
                         " s of the start; the runner was ended");
      case IoResult::garbage:
        fail("protocol", kGarbage);
    }
    if (hello != json{{"runner", kRunnerProtocol}}) fail("protocol", "a greeting of another protocol");
    child_->greeted = true;
  }
  last_op_ = request.value("op", "");
  // Clears what an earlier call left, or a failure before the child notes anything would be blamed
  // on that call.
  child_->note().kind = CallKind::none;
  // Set here and used again by receive, so with several runners at work each one's time runs from
  // its own request.
  deadline_ = RunnerClock::now() +
              std::chrono::duration_cast<RunnerClock::duration>(std::chrono::duration<double>(timeout_));
  switch (write_message(*child_, request, deadline_)) {
    case IoResult::ok:
      break;
    case IoResult::timeout:
      fail("hang", hang_detail(deadline_, timeout_));
    default:
      fail("protocol", "the runner stopped reading");
  }
}

json Runner::receive() {
  if (fault_) throw ModuleFault(*fault_);
  json answer;
  switch (read_message(*child_, answer, deadline_)) {
    case IoResult::ok:
      break;
    case IoResult::end:
      fail("protocol", "the runner ended without an answer");
    case IoResult::timeout:
      fail("hang", hang_detail(deadline_, timeout_));
    case IoResult::garbage:
      fail("protocol", kGarbage);
  }
  if (answer.contains("error")) {
    if (!answer["error"].is_string()) fail("protocol", "an error that is not a text");
    // An error answer is an ordinary refusal: no fault is kept, the runner stays up and may be
    // asked again.
    throw HostError(answer["error"].get<std::string>());
  }
  return answer;
}

// ---- the child's side -------------------------------------------------------

namespace {

RunOptions options_from(const json& request) {
  RunOptions options;
  options.runner.reset();  // here, in this process
  options.module_path = request.at("module").get<std::string>();
  options.rounding = static_cast<Rounding>(request.at("rounding").get<int>());
  options.sound = request.at("sound").get<bool>();
  if (request.contains("sound_library")) options.sound_library = request["sound_library"].get<std::string>();
  options.variables = variables_from(request.at("variables"));
  return options;
}

json loaded_json(const GaugeRun& run) {
  json areas = json::array();
  for (const MouseArea& a : run.areas()) {
    // The fields go without names, so their order is part of the protocol and must change on both
    // sides together.
    areas.push_back({a.box.x, a.box.y, a.box.width, a.box.height, a.entry, a.flags, a.cursor, a.has_action});
  }
  return {{"protocol", kRunnerProtocol}, {"gauge", run.gauge_name()}, {"size", run.size()},
          {"areas", std::move(areas)}, {"tokens", run.source_tokens()}};
}

json loader_calls_json(std::size_t from) {
  json out = json::array();
  const std::vector<LoaderCall>& log = loader_log();
  for (std::size_t i = from; i < log.size(); ++i) {
    out.push_back({log[i].function, log[i].argument ? json(*log[i].argument) : json(nullptr), log[i].found});
  }
  return out;
}

std::map<std::string, ModuleOp>& module_ops() {
  // Built on first use, so an operation added during static initialization finds the map ready.
  static std::map<std::string, ModuleOp> ops;
  return ops;
}

std::map<std::string, ProcessOp>& process_ops() {
  static std::map<std::string, ProcessOp> ops;
  return ops;
}

json serve_one(const json& request, std::unique_ptr<GaugeRun>& run) {
  std::string op = request.at("op").get<std::string>();
  if (op == "load") {
    if (request.at("protocol").get<int>() != kRunnerProtocol) throw HostError("the runner speaks protocol 1");
    // Noted before the module is touched, so that a crash while loading is told as the load.
    note_call(CallKind::load);
    run = std::make_unique<GaugeRun>(options_from(request));
    return loaded_json(*run);
  }
  if (auto found = process_ops().find(op); found != process_ops().end()) {
    if (run) throw HostError("'" + op + "' is for a runner with no module loaded");
    return found->second(request);
  }
  if (!run) throw HostError("no module loaded");
  if (op == "unload") {
    note_call(CallKind::unload);
    run.reset();
    return json::object();
  }
  // The parent's values go in before the copy in `before` is taken, so the answer does not send
  // them back as changes.
  for (const auto& [token, value] : variables_from(request.at("variables"))) run->host().set(token, value);
  run->set_rounding_mode(static_cast<Rounding>(request.at("rounding").get<int>()));
  // These three counts mark where this call's entries begin. With 12 events before and 15 after,
  // only the last 3 are answered.
  std::size_t events = run->host().events().size();
  std::size_t lookups = run->host().lookups().size();
  std::size_t calls = loader_log().size();
  const std::map<ID32, double> before = run->host().variables();
  bool shows = false;
  json extra = json::object();
  if (op == "service") {
    run->service_code(request.at("code").get<std::int32_t>());
  } else if (op == "frame") {
    run->frame();
    shows = true;
  } else if (op == "press") {
    MousePress press{.x = request.at("x"), .y = request.at("y"), .held_repeats = std::nullopt};
    // The field must be present, but null means that no repeat count was given.
    if (!request.at("held").is_null()) press.held_repeats = request["held"].get<int>();
    run->press(press);
    shows = true;
  } else if (auto found = module_ops().find(op); found != module_ops().end()) {
    extra = found->second(*run, request);
  } else {
    throw HostError("unknown request '" + op + "'");
  }
  json answer = {{"variables", changed_variables_json(before, run->host())},
                 {"events", json(std::vector<std::pair<ID32, std::uint32_t>>(
                                run->host().events().begin() + static_cast<std::ptrdiff_t>(events),
                                run->host().events().end()))},
                 {"lookups", json(std::vector<ID32>(run->host().lookups().begin() + static_cast<std::ptrdiff_t>(lookups),
                                                    run->host().lookups().end()))},
                 {"loader", loader_calls_json(calls)},
                 {"rounding_after", run->rounding_after()},
                 {"rounding_changes", run->calls_that_changed_rounding()}};
  if (shows) {
    json displays = json::array();
    for (const ElementDisplay& d : run->displays()) displays.push_back(display_to_json(d));
    answer["displays"] = std::move(displays);
  }
  if (extra.is_object()) {
    // Added last, so a field of the operation's own replaces a standard one of the same name. A
    // result that is not an object adds nothing.
    for (auto& [key, value] : extra.items()) answer[key] = std::move(value);
  }
  return answer;
}

}  // namespace

// A name added twice keeps the later operation. The protocol's own names are matched first in
// serve_one, so one added under them would never be reached.
void add_module_op(const std::string& name, ModuleOp op) { module_ops()[name] = std::move(op); }
void add_process_op(const std::string& name, ProcessOp op) { process_ops()[name] = std::move(op); }

int serve_requests(ByteStream& requests, ByteStream& answers) {
  // The greeting goes out before any request is read, as the parent's first send waits for it. A
  // failed write means the parent is gone, which is a normal end.
  if (write_message(answers, json{{"runner", kRunnerProtocol}}, std::nullopt) != IoResult::ok) return 0;
  std::unique_ptr<GaugeRun> run;
  for (;;) {
    // Between requests no module call is under way, so a death while idle is not blamed on the
    // last one.
    current_call_note->kind = CallKind::none;
    json request;
    IoResult got = read_message(requests, request, std::nullopt);
    if (got == IoResult::end) return 0;
    // Not 3, which under Windows is the C runtime's abort.
    if (got != IoResult::ok) return 4;
    json answer;
    bool unload = request.value("op", "") == "unload";
    try {
      // Whatever standard exception a request raises becomes an error answer, and the loop goes on
      // with the module as it stands.
      answer = serve_one(request, run);
    } catch (const std::exception& e) {
      answer = {{"error", e.what()}};
    }
    // Written before the exit below, so the parent gets its answer to the unload too.
    if (write_message(answers, answer, std::nullopt) != IoResult::ok) return 0;
    // The module is gone; nothing of it may run at this process's exit.
    if (unload) std::_Exit(0);
  }
}

}  // namespace gaugehost
