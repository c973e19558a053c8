// The runner natively: a forked `gaugehost runner` on two pipes, with the
// call note in shared memory, and its faults as signals.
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
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "host/run/runner.h"
#include "host/run/runner_protocol.h"

namespace gaugehost {
namespace {

constexpr int kCallNoteFd = 3;

// The pipe that wakes a call waiting when a stop cuts the calls short.
int cut_pipe[2] = {-1, -1};

IoResult write_all(int fd, const std::uint8_t* bytes, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return IoResult::end;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return IoResult::ok;
}

// Reads exactly `size` bytes by `deadline`, or, once a stop cut the calls
// short, by the stop's (with the floor past it).
IoResult read_exact(int fd, std::uint8_t* bytes, std::size_t size, RunnerDeadline deadline) {
  const RunnerClock::time_point entered = RunnerClock::now();
  std::size_t got = 0;
  while (got < size) {
    if (deadline) {
      bool cut = cut_deadline().has_value();
      RunnerClock::time_point until = wait_until(*deadline, entered);
      // Past the deadline the pipe is looked at once more: an answer already there is taken.
      auto left = std::max<std::chrono::milliseconds::rep>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(until - RunnerClock::now()).count() + 1);
      pollfd p[2] = {{.fd = fd, .events = POLLIN, .revents = 0}, {.fd = cut_pipe[0], .events = POLLIN, .revents = 0}};
      nfds_t watched = !cut && cut_pipe[0] >= 0 ? 2 : 1;
      int ready = ::poll(p, watched, static_cast<int>(left));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return IoResult::garbage;
      }
      if (ready == 0) return IoResult::timeout;
      if (p[0].revents & POLLNVAL) return IoResult::garbage;
      if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;  // woken by the stop
    }
    ssize_t n = ::read(fd, bytes + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got == 0 && size > 0 ? IoResult::end : IoResult::garbage;
    got += static_cast<std::size_t>(n);
  }
  return IoResult::ok;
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

// A descriptor of the pipes, read and written as a whole.
class FdStream : public ByteStream {
 public:
  FdStream(int in, int out) : in_(in), out_(out) {}
  IoResult read(std::uint8_t* bytes, std::size_t size, RunnerDeadline deadline) override {
    return read_exact(in_, bytes, size, deadline);
  }
  // A write never waits long: a request is a few kilobytes and the pipe holds 64.
  IoResult write(const std::uint8_t* bytes, std::size_t size, RunnerDeadline) override {
    return write_all(out_, bytes, size);
  }

 protected:
  int in_, out_;
};

class PosixChild final : public RunnerChild {
 public:
  explicit PosixChild(const std::string& program);
  ~PosixChild() override {
    kill();
    if (note_) munmap(note_, sizeof(CallNote));
  }
  IoResult read(std::uint8_t* bytes, std::size_t size, RunnerDeadline deadline) override {
    return read_exact(answers_, bytes, size, deadline);
  }
  IoResult write(const std::uint8_t* bytes, std::size_t size, RunnerDeadline) override {
    return write_all(requests_, bytes, size);
  }
  CallNote& note() override { return *note_; }
  std::optional<RunnerEnding> ending(std::chrono::milliseconds wait) override;
  void kill() override;

 private:
  pid_t pid_ = -1;
  int requests_ = -1;
  int answers_ = -1;
  CallNote* note_ = nullptr;
};

PosixChild::PosixChild(const std::string& program) {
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
    int error = errno;
    ::close(requests_), ::close(answers_);
    munmap(note_, sizeof(CallNote));
    note_ = nullptr;
    throw HostError(std::string("cannot start a module runner: ") + std::strerror(error));
  }
}

void PosixChild::kill() {
  if (requests_ >= 0) ::close(requests_), requests_ = -1;
  if (answers_ >= 0) ::close(answers_), answers_ = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

std::optional<RunnerEnding> PosixChild::ending(std::chrono::milliseconds wait) {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  auto until = RunnerClock::now() + wait;
  for (;;) {
    pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == pid_) break;
    if (RunnerClock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  pid_ = -1;
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    bool noted = note_->signal == sig;
    std::string detail = signal_name(sig) + " (" + (noted && note_->stack_overflow ? "stack overflow" : signal_words(sig)) + ")";
    return RunnerEnding{.kind = "crash", .detail = detail, .noted = noted};
  }
  return RunnerEnding{.kind = "protocol",
                      .detail = "the runner ended with status " + std::to_string(WEXITSTATUS(status)),
                      .noted = false};
}

// ---- the child's side -------------------------------------------------------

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

}  // namespace

std::unique_ptr<RunnerChild> start_runner_child(const std::string& program) {
  return std::make_unique<PosixChild>(program);
}

void note_module_image(const void* address_in_module) {
  Dl_info where;
  if (dladdr(address_in_module, &where) && where.dli_fname) {
    current_call_note->module_base = reinterpret_cast<std::uint64_t>(where.dli_fbase);
    std::string file = std::filesystem::path(where.dli_fname).filename().string();
    std::snprintf(current_call_note->module_file, sizeof current_call_note->module_file, "%s", file.c_str());
  }
}

void prepare_call_cuts() {
  if (cut_pipe[0] < 0 && pipe2(cut_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw HostError(std::string("cannot prepare for a stop: ") + std::strerror(errno));
  }
}

void reset_call_cuts() {
  forget_cut();
  char drained[64];
  while (cut_pipe[0] >= 0 && ::read(cut_pipe[0], drained, sizeof drained) > 0) {
  }
}

void cut_calls_short() noexcept {
  int saved_errno = errno;
  note_cut();
  if (cut_pipe[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(cut_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

int serve_runner(const std::vector<std::string>&) {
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
  FdStream pipe(0, answers);
  return serve_requests(pipe, pipe);
}

}  // namespace gaugehost
