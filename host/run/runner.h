// The module runner: a module in a child process of its own, so that whatever
// it does (crash, hang, write garbage) is a finding and never the end of the
// stand-in. Under Windows only: the child is `gaugehost.exe runner`, the
// stand-in itself in its hidden runner mode, on one named pipe, in a job that
// ends it with the stand-in (docs/stand-in.md, "The module runner").
// Elsewhere the emulated engine is the modules' isolation and no runner
// starts (runner_emulated.cpp).
//
// Every message is a 32-bit length in the machine's order, then that many
// bytes of MessagePack: a request {"op": ...} or its answer. Version 1.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/base/host_error.h"
#include "host/run/call_note.h"

namespace gaugehost {

inline constexpr int kRunnerProtocol = 1;
inline constexpr const char* kRunnerWord = "runner";

// A stop the user asked for (SIGINT, SIGTERM) cuts runner calls short: from
// that moment every call, the one under way and those of the unloading after
// it, must answer within kStopGrace of it (each read still gets a tenth of a
// second), or its runner is ended as a hang. A module that answers is
// unloaded as ever; hung ones hold the stop up for about this long. Linux
// only, as the runner is.
inline constexpr std::chrono::milliseconds kStopGrace{800};
// Sets up what cut_calls_short needs; call before a handler may call it.
void prepare_call_cuts();
// Safe in a signal handler and in a console handler's thread.
void cut_calls_short() noexcept;
// Calls are no longer cut short (a stop is done with).
void reset_call_cuts();

// What went wrong in a runner, said in one line and as JSON.
struct Finding {
  std::string kind;    // "crash", "hang" or "protocol"
  std::string module;  // the .gau file
  std::string call;    // "load", "service code 6", "the value callback of element 1 at value 13 ...", ...
  std::string detail;  // the signal, the deadline, what was wrong with the answer
  std::string at;      // module + offset, when known

  std::string text() const;
  nlohmann::ordered_json json() const;
};

class ModuleFault : public HostError {
 public:
  explicit ModuleFault(Finding finding) : HostError(finding.text()), finding_(std::move(finding)) {}
  const Finding& finding() const { return finding_; }

 private:
  Finding finding_;
};

class RunnerChild;

class Runner {
 public:
  // Starts `program` in its runner mode for the module at `module_path`.
  Runner(const std::string& program, const std::string& module_path, double call_timeout_seconds);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // One request and its answer. An answer {"error": text} throws HostError;
  // a crash, a hang or a broken answer ends the runner and throws ModuleFault,
  // and so does every call after it.
  nlohmann::json call(const nlohmann::json& request);
  // The same call in two halves, so that several runners work side by side:
  // the request goes now, its answer is taken later (by the same deadline).
  void send(const nlohmann::json& request);
  nlohmann::json receive();

  // Ends the runner without a word, at once.
  void stop();

 private:
  [[noreturn]] void fail(const std::string& kind, const std::string& detail);
  std::string call_text() const;

  std::string module_path_;
  double timeout_;
  std::unique_ptr<RunnerChild> child_;
  std::string last_op_;
  std::chrono::steady_clock::time_point deadline_;
  std::optional<Finding> fault_;
};

// The child's side: serves one module on its pipe until told to unload or
// until the parent goes away. `words` are the command line's, from the
// runner word on. Returns the process's exit status.
int serve_runner(const std::vector<std::string>& words);

}  // namespace gaugehost
