#include "host/run/runner.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "host/run/report.h"
#include "host/run/session.h"

namespace gaugehost {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kNoteMagic = 0x4B524E31;
// An answer is a frame's displays and variables: a few kilobytes.
constexpr std::uint32_t kLargestMessage = 16u << 20;
// The protocol's messages nest a few levels and hold thousands of values at
// most; the reader goes one call deeper per level and builds every value, so
// both are bounded before a message is built.
constexpr std::size_t kDeepestMessage = 16;
constexpr std::size_t kMostMessageValues = 1u << 20;
constexpr int kCallNoteFd = 3;
constexpr const char* kGarbage = "an answer that is not a message of the protocol";

// ---- messages ---------------------------------------------------------------

bool write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_message(int fd, const json& message) {
  std::vector<std::uint8_t> body = json::to_msgpack(message);
  std::uint32_t length = static_cast<std::uint32_t>(body.size());
  std::vector<std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(&length),
                                  reinterpret_cast<const std::uint8_t*>(&length) + sizeof length);
  bytes.insert(bytes.end(), body.begin(), body.end());
  return write_all(fd, bytes.data(), bytes.size());
}

enum class ReadResult { ok, end, timeout, garbage };

// When a stop cut the calls short (the steady clock's count then; 0: not
// yet), and the pipe that wakes a call waiting when it happens.
std::atomic<Clock::rep> cut_at{0};
int cut_pipe[2] = {-1, -1};

std::optional<Clock::time_point> cut_deadline() {
  Clock::rep at = cut_at.load();
  if (at == 0) return std::nullopt;
  return Clock::time_point(Clock::duration(at)) + kStopGrace;
}

// Reads exactly `size` bytes by `deadline` (none: wait for ever), or, once a
// stop cut the calls short, by the stop's deadline; past it a read still gets
// kCutReadFloor, so that a module that answers at once is never taken for a
// hung one, however long the calls before it took.
constexpr std::chrono::milliseconds kCutReadFloor{100};

ReadResult read_exact(int fd, std::uint8_t* bytes, std::size_t size, std::optional<Clock::time_point> deadline) {
  const Clock::time_point entered = Clock::now();
  std::size_t got = 0;
  while (got < size) {
    if (deadline) {
      std::optional<Clock::time_point> cut = cut_deadline();
      Clock::time_point until = cut ? std::min(*deadline, std::max(*cut, entered + kCutReadFloor)) : *deadline;
      // Past the deadline the pipe is looked at once more: an answer already there is taken.
      auto left = std::max<std::chrono::milliseconds::rep>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count() + 1);
      pollfd p[2] = {{.fd = fd, .events = POLLIN, .revents = 0}, {.fd = cut_pipe[0], .events = POLLIN, .revents = 0}};
      nfds_t watched = !cut && cut_pipe[0] >= 0 ? 2 : 1;
      int ready = ::poll(p, watched, static_cast<int>(left));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return ReadResult::garbage;
      }
      if (ready == 0) return ReadResult::timeout;
      if (p[0].revents & POLLNVAL) return ReadResult::garbage;
      if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;  // woken by the stop
    }
    ssize_t n = ::read(fd, bytes + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got == 0 && size > 0 ? ReadResult::end : ReadResult::garbage;
    got += static_cast<std::size_t>(n);
  }
  return ReadResult::ok;
}

// Walks a message without building it, and stops at the first level or
// value past the bounds.
class MessageBounds : public nlohmann::json_sax<json> {
 public:
  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override { return open(); }
  bool key(string_t&) override { return true; }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool value() { return ++values_ <= kMostMessageValues; }
  bool open() { return value() && ++depth_ <= kDeepestMessage; }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0, values_ = 0;
};

ReadResult read_message(int fd, json& message, std::optional<Clock::time_point> deadline) {
  std::uint32_t length = 0;
  ReadResult result = read_exact(fd, reinterpret_cast<std::uint8_t*>(&length), sizeof length, deadline);
  if (result != ReadResult::ok) return result;
  if (length > kLargestMessage) return ReadResult::garbage;
  std::vector<std::uint8_t> body(length);
  result = read_exact(fd, body.data(), length, deadline);
  if (result == ReadResult::end) return ReadResult::garbage;
  if (result != ReadResult::ok) return result;
  MessageBounds bounds;
  if (!json::sax_parse(body, &bounds, json::input_format_t::msgpack)) return ReadResult::garbage;
  message = json::from_msgpack(body, true, false);
  return message.is_discarded() || !message.is_object() ? ReadResult::garbage : ReadResult::ok;
}

// ---- what crosses the pipes -------------------------------------------------

json variables_json(const HostState& host) {
  json out = json::array();
  for (const auto& [token, value] : host.variables()) out.push_back({token, value});
  return out;
}

std::vector<std::pair<ID32, double>> variables_from(const json& list) {
  std::vector<std::pair<ID32, double>> out;
  for (const json& pair : list) out.emplace_back(pair.at(0).get<ID32>(), pair.at(1).get<double>());
  return out;
}

std::string format_value(double value) {
  if (std::isnan(value)) return "nan";
  return exact_json(value).dump();
}

const char* signal_words(int signal) {
  switch (signal) {
    case SIGSEGV: return "segmentation fault";
    case SIGBUS: return "bus error";
    case SIGILL: return "illegal instruction";
    case SIGFPE: return "arithmetic fault (division by zero or overflow)";
    case SIGABRT: return "abort";
    case SIGTRAP: return "trap";
    case SIGSYS: return "bad system call";
    default: return "signal";
  }
}

std::string signal_name(int signal) {
  const char* abbreviation = sigabbrev_np(signal);
  return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}

}  // namespace

// ---- the parent's side ------------------------------------------------------

Runner::Runner(const std::string& program, const std::string& module_path, double call_timeout_seconds)
    : module_path_(module_path), timeout_(call_timeout_seconds) {
  // A runner gone is a failed write here, and a finding; never this process's end.
  ::signal(SIGPIPE, SIG_IGN);
  int note_fd = memfd_create("gaugehost-call", MFD_CLOEXEC);
  if (note_fd < 0 || ftruncate(note_fd, sizeof(CallNote)) != 0) {
    if (note_fd >= 0) ::close(note_fd);
    throw HostError(std::string("cannot start a module runner: ") + std::strerror(errno));
  }
  void* page = mmap(nullptr, sizeof(CallNote), PROT_READ | PROT_WRITE, MAP_SHARED, note_fd, 0);
  int to_child[2], from_child[2];
  if (page == MAP_FAILED || pipe2(to_child, O_CLOEXEC) != 0) {
    ::close(note_fd);
    if (page != MAP_FAILED) munmap(page, sizeof(CallNote));
    throw HostError(std::string("cannot start a module runner: ") + std::strerror(errno));
  }
  if (pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]), ::close(to_child[1]), ::close(note_fd);
    munmap(page, sizeof(CallNote));
    throw HostError(std::string("cannot start a module runner: ") + std::strerror(errno));
  }
  note_ = static_cast<CallNote*>(page);
  std::memset(note_, 0, sizeof(CallNote));
  note_->magic = kNoteMagic;

  std::string word = kRunnerWord;
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), word.data(), nullptr};
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Only what is safe between fork and exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    // A group of its own: a terminal's Ctrl-C reaches the stand-in alone,
    // which still needs its runners for the modules' pre-kill. (The parent
    // sets it too, whichever runs first.)
    setpgid(0, 0);
    // dup2 onto itself would keep close-on-exec.
    auto place = [](int from, int to) { from == to ? fcntl(to, F_SETFD, 0) : dup2(from, to); };
    place(to_child[0], 0);
    place(from_child[1], 1);
    place(note_fd, kCallNoteFd);
    // Nothing else of the stand-in's reaches the module: not the workbench's
    // sockets, which Asio opens without close-on-exec, nor any file.
    close_range(kCallNoteFd + 1, ~0U, 0);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (pid_ > 0) setpgid(pid_, pid_);
  ::close(to_child[0]);
  ::close(from_child[1]);
  ::close(note_fd);
  requests_ = to_child[1];
  answers_ = from_child[0];
  if (pid_ < 0) {
    ::close(requests_), ::close(answers_);
    munmap(note_, sizeof(CallNote));
    throw HostError(std::string("cannot start a module runner: ") + std::strerror(errno));
  }
}

Runner::~Runner() {
  stop();
  if (note_) munmap(note_, sizeof(CallNote));
}

void Runner::stop() {
  if (requests_ >= 0) ::close(requests_), requests_ = -1;
  if (answers_ >= 0) ::close(answers_), answers_ = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

std::string Runner::call_text() const {
  switch (note_->kind) {
    case CallKind::load:
      return "load";
    case CallKind::service:
      return "service code " + std::to_string(note_->code);
    case CallKind::value:
      return "the value callback of element " + std::to_string(note_->element) + " at value " +
             format_value(note_->value) + " in rounding mode " +
             std::string(rounding_name(static_cast<Rounding>(note_->rounding)));
    case CallKind::mouse:
      return "the mouse action of area " + std::to_string(note_->area) + " at (" + std::to_string(note_->x) + ", " +
             std::to_string(note_->y) + ")";
    case CallKind::unload:
      return "unload";
    case CallKind::none:
      break;
  }
  return "the runner's " + (last_op_.empty() ? std::string("start") : last_op_);
}

void Runner::fail(const std::string& kind, const std::string& detail) {
  Finding finding{.kind = kind, .module = module_path_, .call = call_text(), .detail = detail, .at = ""};
  int status = 0;
  bool waited = false;
  if (kind != "hang" && detail != kGarbage && pid_ > 0) {
    // A crashing runner is on its way out; give it a moment to be told apart from one that wrote garbage.
    for (int i = 0; i < 200 && !waited; ++i) {
      pid_t got = waitpid(pid_, &status, WNOHANG);
      if (got == pid_) waited = true;
      else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (waited) {
    pid_ = -1;
    if (WIFSIGNALED(status)) {
      int sig = WTERMSIG(status);
      finding.kind = "crash";
      finding.detail = signal_name(sig) + " (" + signal_words(sig) + ")";
      if (note_->signal == sig && note_->stack_overflow) finding.detail = signal_name(sig) + " (stack overflow)";
      if (note_->signal == sig && note_->module_base != 0 && note_->pc >= note_->module_base) {
        char offset[32];
        std::snprintf(offset, sizeof offset, "+0x%llx",
                      static_cast<unsigned long long>(note_->pc - note_->module_base));
        std::string file(note_->module_file, strnlen(note_->module_file, sizeof note_->module_file));
        finding.at = file + offset;
      }
    } else if (WIFEXITED(status)) {
      finding.kind = "protocol";
      finding.detail = "the runner ended with status " + std::to_string(WEXITSTATUS(status));
    }
  }
  stop();
  fault_ = finding;
  throw ModuleFault(finding);
}

void prepare_call_cuts() {
  if (cut_pipe[0] < 0 && pipe2(cut_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw HostError(std::string("cannot prepare for a stop: ") + std::strerror(errno));
  }
}

static_assert(std::atomic<Clock::rep>::is_always_lock_free, "set from a signal handler");

void reset_call_cuts() {
  cut_at.store(0);
  char drained[64];
  while (cut_pipe[0] >= 0 && ::read(cut_pipe[0], drained, sizeof drained) > 0) {
  }
}

void cut_calls_short() noexcept {
  int saved_errno = errno;
  Clock::rep none = 0;
  cut_at.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
  if (cut_pipe[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(cut_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

json Runner::call(const json& request) {
  if (fault_) throw ModuleFault(*fault_);
  last_op_ = request.value("op", "");
  note_->kind = CallKind::none;
  if (!write_message(requests_, request)) fail("protocol", "the runner stopped reading");
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_));
  json answer;
  switch (read_message(answers_, answer, deadline)) {
    case ReadResult::ok:
      break;
    case ReadResult::end:
      fail("protocol", "the runner ended without an answer");
    case ReadResult::timeout: {
      char seconds[32];
      if (cut_deadline() && *cut_deadline() < deadline) {
        std::snprintf(seconds, sizeof seconds, "%g", std::chrono::duration<double>(kStopGrace).count());
        fail("hang", std::string("no answer within ") + seconds + " s of the stop; the runner was ended");
      }
      std::snprintf(seconds, sizeof seconds, "%g", timeout_);
      fail("hang", std::string("no answer within ") + seconds + " s; the runner was ended");
    }
    case ReadResult::garbage:
      fail("protocol", kGarbage);
  }
  if (answer.contains("error")) {
    if (!answer["error"].is_string()) fail("protocol", "an error that is not a text");
    throw HostError(answer["error"].get<std::string>());
  }
  return answer;
}

// ---- the child's side -------------------------------------------------------

namespace {

alignas(16) char fault_stack[1 << 16];

void on_fault(int signal, siginfo_t* info, void* context) {
  if (CallNote* note = current_call_note) {
    note->signal = signal;
    note->fault_address = reinterpret_cast<std::uintptr_t>(info->si_addr);
#if defined(__x86_64__)
    const auto* machine = &static_cast<ucontext_t*>(context)->uc_mcontext;
    note->pc = static_cast<std::uint64_t>(machine->gregs[REG_RIP]);
    std::uint64_t sp = static_cast<std::uint64_t>(machine->gregs[REG_RSP]);
    // A fault within a page or so of the stack pointer is the stack running out.
    note->stack_overflow = signal == SIGSEGV && note->fault_address + 65536 > sp && note->fault_address < sp + 65536;
#else
    (void)context;
#endif
    Dl_info where;
    if (note->pc && dladdr(reinterpret_cast<void*>(note->pc), &where) &&
        reinterpret_cast<std::uint64_t>(where.dli_fbase) != note->module_base) {
      note->pc = 0;  // outside the module: no offset to tell
    }
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void catch_faults() {
  stack_t stack{};
  stack.ss_sp = fault_stack;
  stack.ss_size = sizeof fault_stack;
  sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS}) sigaction(signal, &action, nullptr);
}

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

void note_module_image(const GaugeRun& run) {
  Dl_info where;
  if (dladdr(&run.module().linkage(), &where) && where.dli_fname) {
    current_call_note->module_base = reinterpret_cast<std::uint64_t>(where.dli_fbase);
    std::string file = std::filesystem::path(where.dli_fname).filename().string();
    std::snprintf(current_call_note->module_file, sizeof current_call_note->module_file, "%s", file.c_str());
  }
}

json serve_one(const json& request, std::unique_ptr<GaugeRun>& run) {
  std::string op = request.at("op").get<std::string>();
  if (op == "load") {
    if (request.at("protocol").get<int>() != kRunnerProtocol) throw HostError("the runner speaks protocol 1");
    note_call(CallKind::load);
    run = std::make_unique<GaugeRun>(options_from(request));
    note_module_image(*run);
    return loaded_json(*run);
  }
  if (!run) throw HostError("no module loaded");
  if (op == "unload") {
    note_call(CallKind::unload);
    run.reset();
    return json::object();
  }
  for (const auto& [token, value] : variables_from(request.at("variables"))) run->host().set(token, value);
  run->set_rounding_mode(static_cast<Rounding>(request.at("rounding").get<int>()));
  std::size_t events = run->host().events().size();
  std::size_t lookups = run->host().lookups().size();
  std::size_t calls = loader_log().size();
  bool shows = false;
  if (op == "service") {
    run->service_code(request.at("code").get<std::int32_t>());
  } else if (op == "frame") {
    run->frame();
    shows = true;
  } else if (op == "press") {
    MousePress press{.x = request.at("x"), .y = request.at("y"), .held_repeats = std::nullopt};
    if (!request.at("held").is_null()) press.held_repeats = request["held"].get<int>();
    run->press(press);
    shows = true;
  } else {
    throw HostError("unknown request '" + op + "'");
  }
  json answer = {{"variables", variables_json(run->host())},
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
  return answer;
}

}  // namespace

int serve_runner() {
  // Answers go on the pipe; anything else a module prints goes to stderr.
  int answers = dup(1);
  dup2(2, 1);
  void* page = mmap(nullptr, sizeof(CallNote), PROT_READ | PROT_WRITE, MAP_SHARED, kCallNoteFd, 0);
  if (page == MAP_FAILED || static_cast<CallNote*>(page)->magic != kNoteMagic) {
    std::fprintf(stderr, "gaugehost: the runner mode is for the stand-in's own use\n");
    return 2;
  }
  ::close(kCallNoteFd);
  current_call_note = static_cast<CallNote*>(page);
  catch_faults();
  std::unique_ptr<GaugeRun> run;
  for (;;) {
    current_call_note->kind = CallKind::none;
    json request;
    ReadResult got = read_message(0, request, std::nullopt);
    if (got == ReadResult::end) return 0;
    if (got != ReadResult::ok) return 3;
    json answer;
    bool unload = request.value("op", "") == "unload";
    try {
      answer = serve_one(request, run);
    } catch (const std::exception& e) {
      answer = {{"error", e.what()}};
    }
    if (!write_message(answers, answer)) return 0;
    if (unload) _exit(0);
  }
}

}  // namespace gaugehost
