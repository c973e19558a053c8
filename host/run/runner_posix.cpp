// The runner natively: a forked `gaugehost runner` on two pipes, with the
// call note in shared memory, and its faults as signals.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "host/emulate/machine.h"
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

// Reads a pipe through a buffer, so that a message (its length and body) is
// mostly one read; every system call is dear in a virtual machine. The
// parent's end is non-blocking: an answer already there is taken at once,
// even past the deadline, and only an empty pipe is waited on (by `deadline`,
// or, once a stop cut the calls short, by the stop's, with the floor past it).
class PipeReader {
 public:
  explicit PipeReader(int fd) : fd_(fd) {}
  int fd() const { return fd_; }

  IoResult read(std::uint8_t* bytes, std::size_t size, RunnerDeadline deadline) {
    const RunnerClock::time_point entered = RunnerClock::now();
    std::size_t got = 0;
    while (got < size) {
      if (start_ < end_) {
        std::size_t n = std::min(end_ - start_, size - got);
        std::memcpy(bytes + got, buffer_.data() + start_, n);
        start_ += n;
        got += n;
        continue;
      }
      start_ = end_ = 0;
      ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
      if (n > 0) {
        end_ = static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0) return got == 0 ? IoResult::end : IoResult::garbage;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return got == 0 ? IoResult::end : IoResult::garbage;
      IoResult waited = wait(deadline, entered);
      if (waited != IoResult::ok) return waited;
    }
    return IoResult::ok;
  }

 private:
  // Until the pipe has something to read (or has ended).
  IoResult wait(RunnerDeadline deadline, RunnerClock::time_point entered) {
    for (;;) {
      bool cut = cut_deadline().has_value();
      int left = -1;
      if (deadline) {
        RunnerClock::time_point until = wait_until(*deadline, entered);
        left = static_cast<int>(std::max<std::chrono::milliseconds::rep>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(until - RunnerClock::now()).count() + 1));
      }
      pollfd p[2] = {{.fd = fd_, .events = POLLIN, .revents = 0}, {.fd = cut_pipe[0], .events = POLLIN, .revents = 0}};
      nfds_t watched = deadline && !cut && cut_pipe[0] >= 0 ? 2 : 1;
      int ready = ::poll(p, watched, left);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return IoResult::garbage;
      }
      if (ready == 0) return IoResult::timeout;
      if (p[0].revents & POLLNVAL) return IoResult::garbage;
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) return IoResult::ok;
      // Woken by the stop: wait again, now by the stop's deadline.
    }
  }

  int fd_;
  std::array<std::uint8_t, 1 << 16> buffer_{};
  std::size_t start_ = 0, end_ = 0;
};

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
    return in_.read(bytes, size, deadline);
  }
  // A write never waits long: a request is a few kilobytes and the pipe holds 64.
  IoResult write(const std::uint8_t* bytes, std::size_t size, RunnerDeadline) override {
    return write_all(out_, bytes, size);
  }

 private:
  PipeReader in_;
  int out_;
};

class PosixChild final : public RunnerChild {
 public:
  explicit PosixChild(const std::string& program);
  ~PosixChild() override {
    kill();
    if (note_) munmap(note_, sizeof(CallNote));
  }
  IoResult read(std::uint8_t* bytes, std::size_t size, RunnerDeadline deadline) override {
    return answers_ ? answers_->read(bytes, size, deadline) : IoResult::end;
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
  std::unique_ptr<PipeReader> answers_;  // non-blocking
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

  // posix_spawn rather than fork: the child shares this process's memory
  // until its exec, so a large stand-in is not copied page table and all,
  // nor its pages faulted in again after.
  std::string word = kRunnerWord;
  std::string parent = std::to_string(getpid());
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), word.data(), parent.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // A dup2 onto itself clears close-on-exec.
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  posix_spawn_file_actions_adddup2(&actions, note_fd, kCallNoteFd);
  // Nothing else of the stand-in's reaches the module: not the workbench's
  // sockets, which Asio opens without close-on-exec, nor any file.
  posix_spawn_file_actions_addclosefrom_np(&actions, kCallNoteFd + 1);
  // A group of its own: a terminal's Ctrl-C reaches the stand-in alone,
  // which still needs its runners for the modules' pre-kill.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  int error = posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(to_child[0]);
  ::close(from_child[1]);
  ::close(note_fd);
  requests_ = to_child[1];
  answers_ = std::make_unique<PipeReader>(from_child[0]);
  fcntl(from_child[0], F_SETFL, fcntl(from_child[0], F_GETFL) | O_NONBLOCK);
  if (error != 0) {
    pid_ = -1;
    ::close(requests_), ::close(answers_->fd());
    answers_.reset();
    munmap(note_, sizeof(CallNote));
    note_ = nullptr;
    throw HostError(std::string("cannot start a module runner: ") + std::strerror(error));
  }
}

void PosixChild::kill() {
  if (requests_ >= 0) ::close(requests_), requests_ = -1;
  if (answers_) ::close(answers_->fd()), answers_.reset();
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
  emulate::Machine::clear_stop();
  char drained[64];
  while (cut_pipe[0] >= 0 && ::read(cut_pipe[0], drained, sizeof drained) > 0) {
  }
}

void cut_calls_short() noexcept {
  int saved_errno = errno;
  note_cut();
  // Calls under way in the emulated engine stop at their next check.
  emulate::Machine::request_stop();
  if (cut_pipe[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(cut_pipe[1], &byte, 1);
  }
  errno = saved_errno;
}

int serve_runner(const std::vector<std::string>& words) {
  // Answers go on the pipe; anything else a module prints goes to stderr.
  int answers = dup(1);
  dup2(2, 1);
  void* page = mmap(nullptr, sizeof(CallNote), PROT_READ | PROT_WRITE, MAP_SHARED, kCallNoteFd, 0);
  if (page == MAP_FAILED || static_cast<CallNote*>(page)->magic != kNoteMagic) {
    std::fprintf(stderr, "gaugehost: the runner mode is for the stand-in's own use\n");
    return 2;
  }
  ::close(kCallNoteFd);
  // The runner ends with the stand-in that started it, even one that died
  // before this (then there is nothing to serve).
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (words.size() < 2 || std::to_string(getppid()) != words[1]) return 0;
  current_call_note = static_cast<CallNote*>(page);
  catch_faults();
  FdStream pipe(0, answers);
  return serve_requests(pipe, pipe);
}

}  // namespace gaugehost
