// The runner under Windows: `gaugehost.exe runner <note>` on one named pipe,
// read and written overlapped so that every wait has its deadline, with the
// call note in a shared mapping, in a job that ends it with the stand-in.
// Its faults are exceptions, caught by its last-chance filter.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "host/base/windows_text.h"
#include "host/run/runner.h"
#include "host/run/runner_protocol.h"

namespace gaugehost {
namespace {

// Set at a stop: wakes a call waiting on its runner.
HANDLE cut_event = nullptr;

DWORD milliseconds_until(RunnerClock::time_point until) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - RunnerClock::now()).count() + 1;
  return static_cast<DWORD>(std::clamp<long long>(left, 0, 0x7FFFFFFF));
}

bool pipe_broken(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
}

std::string exception_words(DWORD code) {
  struct Known {
    DWORD code;
    const char* name;
    const char* words;
  };
  static constexpr Known known[] = {
      {EXCEPTION_ACCESS_VIOLATION, "EXCEPTION_ACCESS_VIOLATION", "access violation"},
      {EXCEPTION_STACK_OVERFLOW, "EXCEPTION_STACK_OVERFLOW", "stack overflow"},
      {EXCEPTION_ILLEGAL_INSTRUCTION, "EXCEPTION_ILLEGAL_INSTRUCTION", "illegal instruction"},
      {EXCEPTION_PRIV_INSTRUCTION, "EXCEPTION_PRIV_INSTRUCTION", "privileged instruction"},
      {EXCEPTION_INT_DIVIDE_BY_ZERO, "EXCEPTION_INT_DIVIDE_BY_ZERO", "integer division by zero"},
      {EXCEPTION_INT_OVERFLOW, "EXCEPTION_INT_OVERFLOW", "integer overflow"},
      {EXCEPTION_FLT_DIVIDE_BY_ZERO, "EXCEPTION_FLT_DIVIDE_BY_ZERO", "floating-point division by zero"},
      {EXCEPTION_FLT_INVALID_OPERATION, "EXCEPTION_FLT_INVALID_OPERATION", "invalid floating-point operation"},
      {EXCEPTION_FLT_OVERFLOW, "EXCEPTION_FLT_OVERFLOW", "floating-point overflow"},
      {EXCEPTION_FLT_UNDERFLOW, "EXCEPTION_FLT_UNDERFLOW", "floating-point underflow"},
      {EXCEPTION_FLT_INEXACT_RESULT, "EXCEPTION_FLT_INEXACT_RESULT", "inexact floating-point result"},
      {EXCEPTION_FLT_DENORMAL_OPERAND, "EXCEPTION_FLT_DENORMAL_OPERAND", "denormal floating-point operand"},
      {EXCEPTION_FLT_STACK_CHECK, "EXCEPTION_FLT_STACK_CHECK", "floating-point stack fault"},
      {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED", "array bounds exceeded"},
      {EXCEPTION_DATATYPE_MISALIGNMENT, "EXCEPTION_DATATYPE_MISALIGNMENT", "misaligned data"},
      {EXCEPTION_BREAKPOINT, "EXCEPTION_BREAKPOINT", "breakpoint"},
      {EXCEPTION_IN_PAGE_ERROR, "EXCEPTION_IN_PAGE_ERROR", "page not readable"},
      {EXCEPTION_NONCONTINUABLE_EXCEPTION, "EXCEPTION_NONCONTINUABLE_EXCEPTION", "went on after a fatal exception"},
      {EXCEPTION_INVALID_DISPOSITION, "EXCEPTION_INVALID_DISPOSITION", "invalid exception disposition"},
      {0xC0000409, "STATUS_STACK_BUFFER_OVERRUN", "stack buffer overrun or fast fail"},
      {0xC0000374, "STATUS_HEAP_CORRUPTION", "heap corruption"},
  };
  for (const Known& k : known) {
    if (k.code == code) return std::string(k.name) + " (" + k.words + ")";
  }
  char text[48];
  std::snprintf(text, sizeof text, "exception 0x%08lX", static_cast<unsigned long>(code));
  return text;
}

[[noreturn]] void cannot_start(const char* what) {
  throw HostError(std::string("cannot start a module runner: ") + what + ": " + system_message(GetLastError()));
}

class WindowsChild final : public RunnerChild {
 public:
  explicit WindowsChild(const std::string& program);
  ~WindowsChild() override {
    kill();
    if (note_) UnmapViewOfFile(note_);
    if (io_event_) CloseHandle(io_event_);
  }
  IoResult read(std::uint8_t* bytes, std::size_t size, RunnerDeadline deadline) override {
    return transfer(true, bytes, size, deadline);
  }
  IoResult write(const std::uint8_t* bytes, std::size_t size, RunnerDeadline deadline) override {
    return transfer(false, const_cast<std::uint8_t*>(bytes), size, deadline);
  }
  CallNote& note() override { return *note_; }
  std::optional<RunnerEnding> ending(std::chrono::milliseconds wait) override;
  void kill() override;

 private:
  IoResult transfer(bool reading, std::uint8_t* bytes, std::size_t size, RunnerDeadline deadline);

  HANDLE process_ = nullptr;
  HANDLE job_ = nullptr;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE io_event_ = nullptr;
  CallNote* note_ = nullptr;
};

WindowsChild::WindowsChild(const std::string& program) {
  // Every handle made here is closed by the destructor, or by the guard below
  // for the ones only the start needs.
  struct Handles {
    std::vector<HANDLE> list;
    ~Handles() {
      for (HANDLE h : list) CloseHandle(h);
    }
  } passed;
  SECURITY_ATTRIBUTES inherited{.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr,
                                .bInheritHandle = TRUE};
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, &inherited, PAGE_READWRITE, 0, sizeof(CallNote), nullptr);
  if (!mapping) cannot_start("the call note");
  passed.list.push_back(mapping);
  note_ = static_cast<CallNote*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(CallNote)));
  if (!note_) cannot_start("the call note");
  std::memset(note_, 0, sizeof(CallNote));
  note_->magic = kNoteMagic;
  io_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!io_event_) cannot_start("an event");

  // One instance, for this process's own end only: a stranger that took the
  // name first makes the runner's end fail to open, and the start with it.
  static std::atomic<unsigned> started{0};
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  std::wstring name = L"\\\\.\\pipe\\gaugehost-runner-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(started++) + L"-" + std::to_wstring(now.QuadPart);
  pipe_ = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 65536,
                           65536, 0, nullptr);
  if (pipe_ == INVALID_HANDLE_VALUE) cannot_start("a pipe");
  HANDLE runner_end = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inherited, OPEN_EXISTING, 0, nullptr);
  if (runner_end == INVALID_HANDLE_VALUE) cannot_start("the pipe's other end");
  passed.list.push_back(runner_end);
  OVERLAPPED connected{};
  connected.hEvent = io_event_;
  if (!ConnectNamedPipe(pipe_, &connected) && GetLastError() != ERROR_PIPE_CONNECTED) {
    DWORD ignored = 0;
    if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(pipe_, &connected, &ignored, TRUE)) {
      cannot_start("the pipe's connection");
    }
  }
  // What a module prints goes where the stand-in's own errors go.
  HANDLE errors = nullptr;
  HANDLE own_errors = GetStdHandle(STD_ERROR_HANDLE);
  if (own_errors && own_errors != INVALID_HANDLE_VALUE &&
      DuplicateHandle(GetCurrentProcess(), own_errors, GetCurrentProcess(), &errors, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
    passed.list.push_back(errors);
  } else {
    errors = nullptr;
  }

  // The child inherits these handles and no other (not the workbench's sockets).
  std::vector<HANDLE> inherit = {runner_end, mapping};
  if (errors) inherit.push_back(errors);
  SIZE_T attributes_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attributes_size);
  std::vector<std::uint8_t> attributes_bytes(attributes_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_bytes.data());
  bool listed = InitializeProcThreadAttributeList(attributes, 1, 0, &attributes_size) &&
                UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                          inherit.size() * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW start{};
  start.StartupInfo.cb = listed ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
  start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  start.StartupInfo.hStdInput = runner_end;
  start.StartupInfo.hStdOutput = errors;
  start.StartupInfo.hStdError = errors;
  if (listed) start.lpAttributeList = attributes;

  std::wstring executable = wide_from_utf8(program);
  std::wstring command = L"\"" + executable + L"\" " + wide_from_utf8(kRunnerWord) + L" " +
                         std::to_wstring(reinterpret_cast<std::uintptr_t>(mapping));
  PROCESS_INFORMATION started_process{};
  // No console: a Ctrl-C in the stand-in's console reaches the stand-in
  // alone, which still needs its runners for the modules' pre-kill.
  DWORD flags = CREATE_SUSPENDED | DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT |
                (listed ? EXTENDED_STARTUPINFO_PRESENT : 0);
  BOOL made = CreateProcessW(executable.c_str(), command.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                             &start.StartupInfo, &started_process);
  if (listed) DeleteProcThreadAttributeList(attributes);
  if (!made) cannot_start("the process");
  process_ = started_process.hProcess;
  // The job ends the runner when the stand-in ends, however it ends. Where
  // jobs are not to be had, a runner still ends when its pipe breaks.
  job_ = CreateJobObjectW(nullptr, nullptr);
  if (job_) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job_, process_)) {
      CloseHandle(job_);
      job_ = nullptr;
    }
  }
  ResumeThread(started_process.hThread);
  CloseHandle(started_process.hThread);
}

IoResult WindowsChild::transfer(bool reading, std::uint8_t* bytes, std::size_t size, RunnerDeadline deadline) {
  if (pipe_ == INVALID_HANDLE_VALUE) return IoResult::end;
  const RunnerClock::time_point entered = RunnerClock::now();
  auto broken = [&](std::size_t done) {
    if (!reading) return IoResult::end;
    return pipe_broken(GetLastError()) && done == 0 ? IoResult::end : IoResult::garbage;
  };
  std::size_t done = 0;
  while (done < size) {
    OVERLAPPED io{};
    io.hEvent = io_event_;
    ResetEvent(io_event_);
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 20));
    BOOL finished = reading ? ReadFile(pipe_, bytes + done, chunk, nullptr, &io)
                            : WriteFile(pipe_, bytes + done, chunk, nullptr, &io);
    if (!finished && GetLastError() != ERROR_IO_PENDING) return broken(done);
    DWORD moved = 0;
    if (!finished) {
      for (;;) {
        bool cut = cut_deadline().has_value();
        DWORD wait = deadline ? milliseconds_until(wait_until(*deadline, entered)) : INFINITE;
        HANDLE waits[2] = {io_event_, cut_event};
        DWORD count = !cut && cut_event ? 2 : 1;
        DWORD woken = WaitForMultipleObjects(count, waits, FALSE, wait);
        if (woken == WAIT_OBJECT_0) break;
        if (woken == WAIT_OBJECT_0 + 1) continue;  // the stop: wait again, by its deadline
        // Out of time: the transfer is called off, but what it moved is kept.
        CancelIoEx(pipe_, &io);
        if (GetOverlappedResult(pipe_, &io, &moved, TRUE) && moved > 0) break;
        return IoResult::timeout;
      }
    }
    if (moved == 0 && !GetOverlappedResult(pipe_, &io, &moved, FALSE)) return broken(done);
    done += moved;
    // What is in the pipe is taken even past the deadline (as natively); a
    // runner that sends empty writes, however fast, still meets it.
    if (moved == 0 && deadline && RunnerClock::now() > wait_until(*deadline, entered)) return IoResult::timeout;
  }
  return IoResult::ok;
}

void WindowsChild::kill() {
  if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_), pipe_ = INVALID_HANDLE_VALUE;
  if (process_) {
    TerminateProcess(process_, 1);
    WaitForSingleObject(process_, 5000);
    CloseHandle(process_);
    process_ = nullptr;
  }
  if (job_) CloseHandle(job_), job_ = nullptr;
}

std::optional<RunnerEnding> WindowsChild::ending(std::chrono::milliseconds wait) {
  if (!process_) return std::nullopt;
  if (WaitForSingleObject(process_, static_cast<DWORD>(wait.count())) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(process_, &code)) return std::nullopt;
  bool noted = static_cast<DWORD>(note_->signal) == code && code != 0;
  // Exit statuses with both top bits set are the system's error codes: a
  // process ended by an exception it did not handle.
  if (noted || (code & 0xC0000000u) == 0xC0000000u || code == EXCEPTION_BREAKPOINT) {
    return RunnerEnding{.kind = "crash", .detail = exception_words(code), .noted = noted};
  }
  // The C runtime's abort (and std::terminate) ends a process with status 3,
  // which the runner itself never does.
  if (code == 3) return RunnerEnding{.kind = "crash", .detail = "abort (exit status 3)", .noted = false};
  return RunnerEnding{.kind = "protocol", .detail = "the runner ended with status " + std::to_string(code),
                      .noted = false};
}

// ---- the child's side -------------------------------------------------------

std::uintptr_t module_end = 0;

// The last chance: an exception nothing handled. Notes it and ends the
// process with its code, before anything else of the system's can show a box.
LONG WINAPI on_unhandled(EXCEPTION_POINTERS* info) {
  DWORD code = info->ExceptionRecord->ExceptionCode;
  if (CallNote* note = current_call_note) {
    note->signal = static_cast<std::int32_t>(code);
    auto pc = reinterpret_cast<std::uintptr_t>(info->ExceptionRecord->ExceptionAddress);
    // Outside the module: no offset to tell.
    note->pc = pc >= note->module_base && pc < module_end ? pc : 0;
    if (code == EXCEPTION_ACCESS_VIOLATION && info->ExceptionRecord->NumberParameters >= 2) {
      note->fault_address = info->ExceptionRecord->ExceptionInformation[1];
    }
    note->stack_overflow = code == EXCEPTION_STACK_OVERFLOW;
  }
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

// The child's end of the pipe: plain blocking reads and writes.
class HandleStream : public ByteStream {
 public:
  explicit HandleStream(HANDLE handle) : handle_(handle) {}
  IoResult read(std::uint8_t* bytes, std::size_t size, RunnerDeadline) override {
    std::size_t done = 0;
    while (done < size) {
      DWORD moved = 0;
      if (!ReadFile(handle_, bytes + done, static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 20)), &moved,
                    nullptr)) {
        return done == 0 ? IoResult::end : IoResult::garbage;
      }
      done += moved;
    }
    return IoResult::ok;
  }
  IoResult write(const std::uint8_t* bytes, std::size_t size, RunnerDeadline) override {
    std::size_t done = 0;
    while (done < size) {
      DWORD moved = 0;
      if (!WriteFile(handle_, bytes + done, static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 20)), &moved,
                     nullptr)) {
        return IoResult::end;
      }
      done += moved;
    }
    return IoResult::ok;
  }

 private:
  HANDLE handle_;
};

}  // namespace

std::unique_ptr<RunnerChild> start_runner_child(const std::string& program) {
  return std::make_unique<WindowsChild>(program);
}

void note_module_image(const void* address_in_module) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address_in_module), &module)) {
    return;
  }
  const auto* image = reinterpret_cast<const std::uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
  module_end = reinterpret_cast<std::uintptr_t>(module) + headers->OptionalHeader.SizeOfImage;
  current_call_note->module_base = reinterpret_cast<std::uintptr_t>(module);
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())));
  std::string file = utf8_from_wide(path.substr(path.find_last_of(L"\\/") + 1));
  std::snprintf(current_call_note->module_file, sizeof current_call_note->module_file, "%s", file.c_str());
}

void prepare_call_cuts() {
  if (!cut_event && !(cut_event = CreateEventW(nullptr, TRUE, FALSE, nullptr))) {
    throw HostError("cannot prepare for a stop: " + system_message(GetLastError()));
  }
}

void reset_call_cuts() {
  forget_cut();
  if (cut_event) ResetEvent(cut_event);
}

void cut_calls_short() noexcept {
  note_cut();
  if (cut_event) SetEvent(cut_event);
}

int serve_runner(const std::vector<std::string>& words) {
  CallNote* note = nullptr;
  HANDLE mapping = nullptr;
  if (words.size() == 2) {
    char* end = nullptr;
    unsigned long long value = std::strtoull(words[1].c_str(), &end, 10);
    if (!words[1].empty() && *end == '\0') {
      mapping = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
      note = static_cast<CallNote*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(CallNote)));
    }
  }
  if (!note || note->magic != kNoteMagic) {
    std::fprintf(stderr, "gaugehost: the runner mode is for the stand-in's own use\n");
    return 2;
  }
  current_call_note = note;
  // Nothing the module starts inherits the pipe or the note.
  SetHandleInformation(GetStdHandle(STD_INPUT_HANDLE), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(mapping, HANDLE_FLAG_INHERIT, 0);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(on_unhandled);
  // Requests and answers go on the pipe; anything a module prints goes to the stand-in's errors.
  HandleStream pipe(GetStdHandle(STD_INPUT_HANDLE));
  return serve_requests(pipe, pipe);
}

}  // namespace gaugehost
