// scripts/wine-session.sh: a command run with one Wine server for a prefix,
// and no process of the prefix left when it ends, whether it passed, failed
// or was interrupted, and whatever server it found or lost. Each case runs on
// a copy of the project's prefix (files linked, registry copied), so that the
// other Wine tests keep theirs; a workbench under Wine stands for a program
// the command leaves running. The cases of a new prefix make their own: its first
// boot, interrupted or stalled.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

extern char** environ;

namespace wine_session_test {
namespace {

namespace fs = std::filesystem;
using testsupport::file_bytes;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A prefix of its own: the project's, linked file by file, its registry copied.
fs::path copy_of_the_prefix(const fs::path& dir) {
  const char* exported = std::getenv("WINEPREFIX");
  fs::path project = exported ? fs::path(exported) : testsupport::source_dir() / "build/wineprefix";
  fs::path copy = dir / "prefix";
  std::string command = "bash '" + (testsupport::source_dir() / "scripts/wine.sh").string() + "' && cp -al " +
                        quoted(project) + " " + quoted(copy) + " && for f in " + quoted(copy) +
                        "/*.reg; do cp --remove-destination " + quoted(project) + "/$(basename \"$f\") \"$f\"; done";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return copy;
}

// Every process that belongs to the prefix: Wine's programs started for it,
// which carry it in their environment or work inside it, and its server,
// which works in a folder named after the prefix's device and inode.
std::vector<std::string> processes_of(const fs::path& prefix) {
  struct stat info{};
  stat(prefix.c_str(), &info);
  char server_folder[64];
  std::snprintf(server_folder, sizeof server_folder, "server-%llx-%llx", static_cast<unsigned long long>(info.st_dev),
                static_cast<unsigned long long>(info.st_ino));
  std::string marker = "WINEPREFIX=" + prefix.string();
  std::vector<std::string> found;
  // Processes come and go while /proc is read: a reading that fails on the
  // way starts again.
  for (int reading = 1;; ++reading) {
    found.clear();
    std::error_code listing;
    for (fs::directory_iterator entry("/proc", listing), end; !listing && entry != end; entry.increment(listing)) {
      std::string pid = entry->path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid())) continue;
      std::string environment = file_bytes(entry->path() / "environ");
      std::string command = file_bytes(entry->path() / "cmdline");
      std::error_code error;
      fs::path cwd = fs::read_symlink(entry->path() / "cwd", error);
      bool ours = false;
      std::istringstream variables(environment);
      for (std::string variable; std::getline(variables, variable, '\0');) ours = ours || variable == marker;
      if (!error && (cwd.filename() == server_folder || cwd.string().starts_with(prefix.string()))) ours = true;
      if (command.find(prefix.string()) != std::string::npos) ours = true;
      if (ours) {
        for (char& c : command) c = c == '\0' ? ' ' : c;
        found.push_back(pid + " " + command);
      }
    }
    if (!listing) break;
    if (reading == 10) {
      ADD_FAILURE() << "cannot read /proc: " << listing.message();
      break;
    }
  }
  return found;
}

struct Session {
  pid_t pid = -1;
  fs::path err;
};

// The session started in the background with the prefix and `command`.
Session start_session(const fs::path& prefix, const fs::path& dir, const std::string& command,
                      const std::string& environment = "") {
  Session session{.pid = -1, .err = dir / "err"};
  std::string line = "cd " + quoted(testsupport::dist_root()) + " && WINEPREFIX=" + quoted(prefix) + " " +
                     environment + " exec bash " + quoted(testsupport::source_dir() / "scripts/wine-session.sh") +
                     " bash -c " + "'" + command + "' </dev/null >/dev/null 2>" + quoted(session.err);
  const char* argv[] = {"/bin/bash", "-c", line.c_str(), nullptr};
  EXPECT_EQ(posix_spawn(&session.pid, "/bin/bash", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  return session;
}

int wait_for(const Session& session) {
  int status = 0;
  waitpid(session.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits until `ready` holds or `limit` has passed; whether it held.
template <typename Condition>
bool wait_until(Condition ready, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Starts a workbench under Wine in the background and waits until it runs
// (its output file may not be there yet at the first look: grep -s),
// or has ended without (under emulation Wine now and then fails by itself).
const std::string kLeaveAWorkbench =
    "bash \"$KORVAN_SOURCE/scripts/wine.sh\" dist/host/gaugehost.exe serve dist/gauges --port 0 "
    ">\"$KORVAN_DIR/served\" 2>&1 </dev/null & workbench=$!; "
    "for i in $(seq 600); do grep -qs serving \"$KORVAN_DIR/served\" && break; "
    "kill -0 $workbench 2>/dev/null || break; sleep 0.5; done; ";

// What a session said, without the lines of Wine's own failures under
// emulation (one of its helper processes crashing by itself), which the
// session and its command's retried Wine runs outlive.
std::string said_by(const fs::path& err) {
  std::istringstream in(file_bytes(err));
  std::string kept;
  for (std::string line; std::getline(in, line);) {
    if (!testsupport::wine_failed_by_itself(line)) kept += line + "\n";
  }
  return kept;
}

std::string environment_of(const fs::path& dir) {
  return "KORVAN_SOURCE=" + quoted(testsupport::source_dir()) + " KORVAN_DIR=" + quoted(dir);
}

// A server that answers is used as it is (the command sees it running), and
// a failing command that leaves a workbench running leaves nothing behind.
TEST(WineSession, UsesARunningServerAndLeavesNothingWhenTheCommandFails) {
  testsupport::TempDir dir;
  fs::path prefix = copy_of_the_prefix(dir.path());
  std::string server = "WINEPREFIX=" + quoted(prefix) + " wineserver -p";
  ASSERT_EQ(std::system(server.c_str()), 0);
  std::vector<std::string> before = processes_of(prefix);
  ASSERT_EQ(before.size(), 1u) << "one server";
  std::string server_pid = before[0].substr(0, before[0].find(' '));

  Session session = start_session(prefix, dir.path(),
                                  kLeaveAWorkbench + "source \"$KORVAN_SOURCE/scripts/wine-prefix.sh\"; running " + server_pid +
                                      " && echo alive >\"$KORVAN_DIR/seen\"; exit 3",
                                  environment_of(dir.path()));
  EXPECT_EQ(wait_for(session), 3);
  EXPECT_EQ(file_bytes(dir.path() / "seen"), "alive\n") << "the server found was not kept";
  EXPECT_NE(file_bytes(dir.path() / "served").find("serving"), std::string::npos) << file_bytes(dir.path() / "served");
  EXPECT_EQ(said_by(session.err), "");
  EXPECT_EQ(processes_of(prefix), std::vector<std::string>{});
}

// Interrupted while its command runs a workbench, the session ends both.
TEST(WineSession, AnInterruptionLeavesNothing) {
  testsupport::TempDir dir;
  fs::path prefix = copy_of_the_prefix(dir.path());
  Session session = start_session(prefix, dir.path(), kLeaveAWorkbench + "touch \"$KORVAN_DIR/up\"; sleep 600",
                                  environment_of(dir.path()));
  EXPECT_TRUE(wait_until([&] { return fs::exists(dir.path() / "up"); }, std::chrono::minutes(8)));
  kill(session.pid, SIGTERM);
  EXPECT_EQ(wait_for(session), 143);
  EXPECT_NE(file_bytes(session.err).find("wine-session: interrupted"), std::string::npos) << file_bytes(session.err);
  EXPECT_EQ(processes_of(prefix), std::vector<std::string>{});
}

// A server that does not answer (stopped) is ended first, with a line saying
// so, and the command runs with a new one.
TEST(WineSession, EndsAServerThatDoesNotAnswer) {
  testsupport::TempDir dir;
  fs::path prefix = copy_of_the_prefix(dir.path());
  std::string server = "WINEPREFIX=" + quoted(prefix) + " wineserver -p";
  ASSERT_EQ(std::system(server.c_str()), 0);
  std::vector<std::string> before = processes_of(prefix);
  ASSERT_EQ(before.size(), 1u) << "one server";
  pid_t stuck = std::stoi(before[0].substr(0, before[0].find(' ')));
  ASSERT_EQ(kill(stuck, SIGSTOP), 0);

  // Ended means gone or a zombie (nothing may reap a daemon here); the
  // command's own Wine run is retried, as emulated Wine now and then fails
  // by itself. 4: the stuck server still runs; 5: no Wine run worked.
  Session session = start_session(prefix, dir.path(),
                                  "source \"$KORVAN_SOURCE/scripts/wine-prefix.sh\"; running " + std::to_string(stuck) +
                                      " && exit 4; "
                                      "for a in 1 2 3; do WINEDEBUG=-all timeout 300 wine cmd /c exit && exit 0; done; "
                                      "exit 5",
                                  environment_of(dir.path()) + " WINE_ANSWER_SECONDS=20");
  EXPECT_EQ(wait_for(session), 0) << file_bytes(session.err);
  EXPECT_EQ(said_by(session.err),
            "wine-session: the Wine server of " + prefix.string() + " does not answer; ending it\n");
  EXPECT_EQ(processes_of(prefix), std::vector<std::string>{});
}

// A server that dies while the command runs leaves Wine's services behind
// (natively they outlive it, asleep), which no server ends any more: the
// session ends them with the rest.
TEST(WineSession, LeavesNothingWhenTheServerDiesUnderTheCommand) {
  testsupport::TempDir dir;
  fs::path prefix = copy_of_the_prefix(dir.path());
  // 4: no server was found; 5: the killed one still runs.
  Session session = start_session(prefix, dir.path(),
                                  "source \"$KORVAN_SOURCE/scripts/wine-prefix.sh\"; "
                                  "server=$(prefix_server) && kill -KILL $server || exit 4; "
                                  "for i in $(seq 50); do running $server || break; sleep 0.2; done; "
                                  "! running $server || exit 5",
                                  environment_of(dir.path()));
  EXPECT_EQ(wait_for(session), 0) << file_bytes(session.err);
  EXPECT_EQ(said_by(session.err), "");
  EXPECT_EQ(processes_of(prefix), std::vector<std::string>{});
}

// The prefix's server once it runs as a daemon (in its folder), or 0.
pid_t server_of(const fs::path& prefix) {
  for (const std::string& process : processes_of(prefix)) {
    std::string pid = process.substr(0, process.find(' '));
    std::error_code error;
    fs::path cwd = fs::read_symlink("/proc/" + pid + "/cwd", error);
    if (!error && cwd.filename().string().starts_with("server-") && process.find(" -w") == std::string::npos) {
      return std::stoi(pid);
    }
  }
  return 0;
}

// Interrupted while it makes a new prefix (before its command ever runs), the
// session ends the boot and every process it started, and the half-made
// prefix is not taken for a made one.
TEST(WineSession, AnInterruptionWhileMakingANewPrefixLeavesNothing) {
  testsupport::TempDir dir;
  fs::path prefix = dir.path() / "new";
  Session session = start_session(prefix, dir.path(), "touch \"$KORVAN_DIR/ran\"", environment_of(dir.path()));
  ASSERT_TRUE(wait_until([&] { return server_of(prefix) != 0; }, std::chrono::minutes(5))) << file_bytes(session.err);
  kill(session.pid, SIGTERM);
  EXPECT_EQ(wait_for(session), 143);
  EXPECT_NE(file_bytes(session.err).find("wine: interrupted while making " + prefix.string()), std::string::npos)
      << file_bytes(session.err);
  EXPECT_FALSE(fs::exists(dir.path() / "ran"));
  EXPECT_FALSE(fs::exists(prefix / ".korvan-prefix-made"));
  EXPECT_EQ(processes_of(prefix), std::vector<std::string>{});
}

// A first boot that fails under way is given up and its processes ended; the
// prefix is not taken for made, and the next attempt installs it again. Three
// faults, dealt once the boot is under way: every Wine program of the prefix
// (the server and the boot's clients) stopped, seen after the idle limit; the
// clients alone stopped (a hung boot under emulation sleeps that way), seen
// alike; every program killed, which fails the attempt at once. Only the
// last case boots again (in at most the three attempts, as Wine under
// emulation now and then fails by itself), as that is the one whose prefix
// Wine would otherwise take for installed.
TEST(WinePrefix, AFirstBootThatFailsUnderWayIsGivenUpAndTriedAgain) {
  struct Case {
    const char* what;
    int signal;
    // The fault left to the clients. Under emulation the server's own timers
    // keep it ticking over, which a watcher that counted it would take for
    // work; where the server stays idle too, the case holds either way.
    bool spare_server;
    int attempts;
    std::string said;  // why the watcher gave up, where it must be the one
  };
  for (const Case& fault : {Case{"stalled", SIGSTOP, false, 1, "stalled (no CPU used for 5 s)"},
                            Case{"clients stalled", SIGSTOP, true, 1, "stalled (no CPU used for 5 s)"},
                            Case{"killed", SIGKILL, false, 3, ""}}) {
    SCOPED_TRACE(fault.what);
    testsupport::TempDir dir;
    fs::path prefix = dir.path() / "new";
    fs::path err = dir.path() / "err";
    std::string line = "WINEPREFIX=" + quoted(prefix) + " WINE_BOOT_IDLE_SECONDS=5 WINE_BOOT_ATTEMPTS=" +
                       std::to_string(fault.attempts) + " exec bash " +
                       quoted(testsupport::source_dir() / "scripts/wine.sh") + " </dev/null >/dev/null 2>" +
                       quoted(err);
    const char* argv[] = {"/bin/bash", "-c", line.c_str(), nullptr};
    Session making{.pid = -1, .err = err};
    ASSERT_EQ(posix_spawn(&making.pid, "/bin/bash", nullptr, nullptr, const_cast<char**>(argv), environ), 0);

    // Dealt once the boot has written the prefix's update stamp, so that a
    // later attempt that left it in place would take the prefix for made.
    auto stamped = [&] {
      std::error_code error;
      return server_of(prefix) != 0 && fs::exists(prefix / ".update-timestamp", error);
    };
    ASSERT_TRUE(wait_until(stamped, std::chrono::minutes(5))) << file_bytes(err);
    pid_t server = server_of(prefix);
    for (const std::string& process : processes_of(prefix)) {
      std::string pid = process.substr(0, process.find(' '));
      if (fault.spare_server && std::stoi(pid) == server) continue;
      std::error_code error;
      // Wine's programs, not the script that watches them or its commands.
      std::string program = fs::read_symlink("/proc/" + pid + "/exe", error).string();
      if (program.find("qemu-i386") == std::string::npos && program.find("wine") == std::string::npos) continue;
      kill(std::stoi(pid), fault.signal);
    }

    bool made = fault.attempts > 1;
    EXPECT_EQ(wait_for(making), made ? 0 : 1) << file_bytes(err);
    std::string said = file_bytes(err);
    if (!fault.said.empty()) {
      EXPECT_NE(said.find("wine: the first boot of " + prefix.string() + " " + fault.said), std::string::npos) << said;
    }
    EXPECT_NE(said.find("wine: making the Wine prefix failed (attempt 1)"), std::string::npos) << said;
    EXPECT_EQ(fs::exists(prefix / ".korvan-prefix-made"), made);
    std::error_code no_registry;
    if (made) {
      EXPECT_GT(fs::file_size(prefix / "system.reg", no_registry), 100'000u) << "the registry of a half-made prefix";
    }
    else EXPECT_NE(said.find("wine: no Wine prefix at " + prefix.string()), std::string::npos) << said;
    EXPECT_EQ(processes_of(prefix), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace wine_session_test
