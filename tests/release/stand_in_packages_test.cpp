// The stand-in's packages the main job leaves in dist/: the Debian package
// (its fields, its dependencies against the libraries the program links, an
// install simulated by apt, the unpacked program run on the release's
// modules) and the Windows zip, unpacked elsewhere and used under Wine as its
// README and serve.cmd say.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "gauge_manifest.h"
#include "tests/e2e/serve/serve_client.h"
#include "tests/e2e/shell.h"
#include "tests/support/test_support.h"

namespace stand_in_packages {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::file_bytes;
using ::testing::HasSubstr;

fs::path dist() { return testsupport::dist_root() / "dist"; }
fs::path release_archive() { return dist() / ("korvan-gauges-" KORVAN_VERSION ".zip"); }
const std::string kWindowsName = "gaugehost-" KORVAN_VERSION "-windows";

std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The command's standard output, or a failure with its error output.
std::string output_of(const std::string& command) {
  e2e::Outcome outcome = e2e::run(command);
  EXPECT_EQ(outcome.status, 0) << command << "\n" << outcome.err;
  return outcome.out;
}

std::string architecture() {
  std::string text = output_of("dpkg --print-architecture");
  return text.substr(0, text.find('\n'));
}

fs::path deb() { return dist() / ("gaugehost_" KORVAN_VERSION "_" + architecture() + ".deb"); }

// The archive unpacked into `folder`, with cmake's own unpacker.
void unpack(const fs::path& archive, const fs::path& folder) {
  fs::create_directories(folder);
  ASSERT_EQ(e2e::run("cd " + quoted(folder) + " && cmake -E tar xf " + quoted(archive)).status, 0) << archive;
}

// The control fields, continuation lines joined.
std::map<std::string, std::string> control_fields(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::string last;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(" ") && !last.empty()) {
      fields[last] += "\n" + line;
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    last = line.substr(0, colon);
    fields[last] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return fields;
}

// The Debian packages of the libraries the program links, as dpkg knows the files.
std::set<std::string> packages_of_linked_libraries(const fs::path& program) {
  std::set<std::string> packages;
  std::istringstream lines(output_of("ldd " + quoted(program)));
  const std::regex library(R"(=> (/\S+))");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, library)) continue;
    const std::string path = match[1];
    e2e::Outcome owner;
    // Under a merged /usr dpkg may know a file by either name.
    for (const std::string& name : {path, "/usr" + path, fs::canonical(path).string()}) {
      owner = e2e::run("dpkg -S '" + name + "'");
      if (owner.status == 0) break;
    }
    EXPECT_EQ(owner.status, 0) << "no package holds " << path;
    std::string name = owner.out.substr(0, owner.out.find(':'));
    packages.insert(name);
  }
  return packages;
}

// The package names of a Depends field, without versions.
std::set<std::string> names_in(const std::string& depends) {
  std::set<std::string> names;
  const std::regex name(R"((?:^|,)\s*([a-z0-9][a-z0-9+.-]*))");
  for (auto it = std::sregex_iterator(depends.begin(), depends.end(), name); it != std::sregex_iterator(); ++it) {
    names.insert((*it)[1]);
  }
  return names;
}

TEST(DebianPackage, ItsFieldsNameTheVersionAndThePackagesOfEveryLinkedLibrary) {
  ASSERT_TRUE(fs::exists(deb())) << deb() << " is missing: run scripts/build.sh first";
  std::map<std::string, std::string> fields = control_fields(output_of("dpkg-deb -f " + quoted(deb())));
  EXPECT_EQ(fields["Package"], "gaugehost");
  EXPECT_EQ(fields["Version"], KORVAN_VERSION);
  EXPECT_EQ(fields["Architecture"], architecture());
  EXPECT_FALSE(fields["Maintainer"].empty());
  EXPECT_THAT(fields["Description"], HasSubstr("stand-in"));
  EXPECT_GT(std::stoi(fields["Installed-Size"]), 1000) << "kilobytes, the program among them";
  // Every library the program links, by its package's name, and nothing else.
  const std::set<std::string> linked = packages_of_linked_libraries(dist() / "host/gaugehost");
  EXPECT_THAT(linked, ::testing::IsSupersetOf({"libc6", "libunicorn2", "libwebp7", "zlib1g"}));
  EXPECT_EQ(names_in(fields["Depends"]), linked) << fields["Depends"];
  // dpkg-deb -I shows the same fields, and the package's size.
  std::string info = output_of("dpkg-deb -I " + quoted(deb()));
  EXPECT_THAT(info, HasSubstr("Package: gaugehost"));
  EXPECT_THAT(info, HasSubstr("Depends: " + fields["Depends"]));
}

TEST(DebianPackage, AptWouldInstallIt) {
  // The file's own folder: apt reads a local package by a path with a slash.
  e2e::Outcome simulated =
      e2e::run("cd " + quoted(dist()) + " && apt-get install --simulate ./" + deb().filename().string());
  ASSERT_EQ(simulated.status, 0) << simulated.out << simulated.err;
  EXPECT_THAT(simulated.out, ::testing::ContainsRegex("Inst gaugehost \\(" KORVAN_VERSION " "));
  EXPECT_THAT(simulated.out, ::testing::ContainsRegex("Conf gaugehost \\(" KORVAN_VERSION " "));
}

class UnpackedDebianPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    unpacked_ = new testsupport::TempDir;
    ASSERT_EQ(e2e::run("dpkg-deb -x " + quoted(deb()) + " " + quoted(root())).status, 0);
    unpack(release_archive(), unpacked_->path() / "release");
  }
  static void TearDownTestSuite() { delete unpacked_; }
  static fs::path root() { return unpacked_->path() / "root"; }
  static fs::path gauges() { return unpacked_->path() / "release" / ("korvan-gauges-" KORVAN_VERSION) / "Gauges"; }
  static std::string program() { return quoted(root() / "usr/bin/gaugehost"); }

 private:
  static inline testsupport::TempDir* unpacked_ = nullptr;
};

TEST_F(UnpackedDebianPackage, HoldsTheProgramItsManPageAndTheDocuments) {
  EXPECT_TRUE(file_bytes(root() / "usr/bin/gaugehost") == file_bytes(dist() / "host/gaugehost"));
  EXPECT_EQ(fs::status(root() / "usr/bin/gaugehost").permissions() & fs::perms::others_exec, fs::perms::others_exec);
  // The man page: the program's --help, and every command's after it.
  std::string page = output_of("gzip -dc " + quoted(root() / "usr/share/man/man1/gaugehost.1.gz"));
  EXPECT_THAT(page, HasSubstr(".TH GAUGEHOST \"1\""));
  EXPECT_THAT(page, HasSubstr(".SH NAME\ngaugehost \\- the host stand-in"));
  std::string help = output_of(program() + " --help");
  std::istringstream lines(help.substr(help.find("\nCommands:\n") + 11));
  int commands = 0;
  for (std::string line; std::getline(lines, line) && line.starts_with("  ");) {
    std::string command = line.substr(2, line.find(' ', 2) - 2);
    // Its own --help in full, its usage line as the program prints it.
    EXPECT_THAT(page, HasSubstr(".SS \"gaugehost " + command + "\"\n.nf\n")) << command;
    std::string own = output_of(program() + " " + command + " --help");
    std::size_t usage = own.find("Usage: ");
    ASSERT_NE(usage, std::string::npos) << command;
    EXPECT_THAT(page, HasSubstr(own.substr(usage, own.find('\n', usage) - usage))) << command;
    ++commands;
  }
  EXPECT_GE(commands, 11);
  const fs::path doc = root() / "usr/share/doc/gaugehost";
  EXPECT_THAT(file_bytes(doc / "copyright"), HasSubstr("MIT License"));
  EXPECT_THAT(file_bytes(doc / "copyright"), HasSubstr("GPL-2.0"));
  for (const char* document : {"README.md", "docs/stand-in.md", "docs/workbench.md", "docs/replay.md",
                               "docs/install.md", "docs/flights/sample_circuit.csv"}) {
    EXPECT_TRUE(file_bytes(doc / document) == file_bytes(testsupport::source_dir() / document)) << document;
  }
}

TEST_F(UnpackedDebianPackage, ItsProgramChecksAndRunsTheReleasesModules) {
  std::string modules;
  int count = 0;
  for (const auto& entry : fs::directory_iterator(gauges())) {
    modules += " " + quoted(entry.path());
    ++count;
  }
  ASSERT_EQ(count, 9);
  std::string checked = output_of(program() + " check" + modules);
  EXPECT_EQ(std::count(checked.begin(), checked.end(), '\n'), 9) << checked;
  EXPECT_EQ(std::regex_search(checked, std::regex(": (?!ok$)", std::regex::multiline)), false) << checked;
  EXPECT_EQ(checked.find(": ok\n") != std::string::npos, true) << checked;

  json ran = json::parse(output_of(program() + " run " + quoted(gauges() / "korvan_oilpress.gau") + " --set 562=11000"));
  EXPECT_EQ(ran["gauge"], "korvan_oilpress");
  EXPECT_EQ(ran["elements"][1]["value"], 55.0);
}

// ---- Packing -------------------------------------------------------------------

// What scripts/package-stand-in.sh reads of a dist folder, copied into `dir`/dist.
fs::path copy_of_dist(const fs::path& dir) {
  const fs::path copy = dir / "dist";
  fs::create_directories(copy / "host");
  for (const char* program : {"gaugehost", "gaugehost.exe"}) fs::copy_file(dist() / "host" / program, copy / "host" / program);
  fs::create_directories(copy / "gauges");
  for (const auto& entry : fs::directory_iterator(dist() / "gauges")) {
    if (entry.path().extension() == ".gau") fs::copy_file(entry.path(), copy / "gauges" / entry.path().filename());
  }
  fs::copy(dist() / "release", copy / "release", fs::copy_options::recursive);
  return copy;
}

// The script on `dist` with `environment` before it; its error output in `errors`.
// With `from`, the script runs there and `dist_folder` is given as it is, relative to it.
int pack(const fs::path& dist_folder, const std::string& environment, std::string& errors, const fs::path& from = {}) {
  e2e::Outcome outcome = e2e::run((from.empty() ? std::string() : "cd " + quoted(from) + " && ") + "env " + environment +
                                  " bash " + quoted(testsupport::source_dir() / "scripts/package-stand-in.sh") + " " +
                                  quoted(dist_folder));
  errors = outcome.err;
  return outcome.status;
}

std::vector<fs::path> packages_in(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(".zip") || name.ends_with(".deb") || name.find(".part.") != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Packed again at the same time, from copies with other times and modes on
// disk, both packages have the same bytes; a link planted where one goes is
// replaced, and what it pointed to stays as it was.
TEST(StandInPacking, TheSameInputsGiveTheSameBytesAndNoLinkIsWrittenThrough) {
  testsupport::TempDir dir;
  const fs::path copy = copy_of_dist(dir.path());
  std::string errors;
  ASSERT_EQ(pack(copy, "SOURCE_DATE_EPOCH=1700000000", errors), 0) << errors;
  std::vector<fs::path> first = packages_in(copy);
  ASSERT_EQ(first.size(), 2u);
  std::map<fs::path, std::string> bytes;
  for (const fs::path& package : first) bytes[package.filename()] = file_bytes(package);

  ASSERT_EQ(e2e::run("touch -d '2031-05-06 07:08:09' $(find " + quoted(copy) + " -type f) && chmod -R go-rwx " +
                     quoted(copy / "gauges"))
                .status,
            0);
  const fs::path victim = dir.path() / "victim";
  { std::ofstream(victim) << "keep me"; }
  for (const fs::path& package : first) {
    fs::remove(package);
    fs::create_symlink(victim, package);
  }
  ASSERT_EQ(pack(copy, "SOURCE_DATE_EPOCH=1700000000", errors), 0) << errors;
  EXPECT_EQ(file_bytes(victim), "keep me");
  EXPECT_EQ(packages_in(copy), first) << "no temporary file left";
  for (const fs::path& package : first) {
    EXPECT_FALSE(fs::is_symlink(package)) << package;
    EXPECT_TRUE(file_bytes(package) == bytes[package.filename()]) << package << " depends on more than its inputs";
  }
}

TEST(StandInPacking, AFolderOfAnOddNamePacksTheSameBytes) {
  testsupport::TempDir dir;
  fs::path folder = copy_of_dist(dir.path());
  std::string errors;
  ASSERT_EQ(pack(folder, "SOURCE_DATE_EPOCH=1700000000", errors), 0) << errors;
  std::map<fs::path, std::string> bytes;
  for (const fs::path& package : packages_in(folder)) bytes[package.filename()] = file_bytes(package);
  ASSERT_EQ(bytes.size(), 2u);
  // Named as an option would be, with blanks, quotes and wildcards, not ASCII.
  for (const char* name : {"-dist", "--", "my dist 'q' \"d\" [1]*?", "d\tist $HOME \u00e9"}) {
    SCOPED_TRACE(name);
    const fs::path renamed = dir.path() / name;
    fs::rename(folder, renamed);
    folder = renamed;
    EXPECT_EQ(pack(name, "SOURCE_DATE_EPOCH=1700000000", errors, dir.path()), 0) << errors;
    EXPECT_EQ(errors, "");
    std::vector<fs::path> packed = packages_in(folder);
    EXPECT_EQ(packed.size(), 2u);
    for (const fs::path& package : packed) {
      EXPECT_TRUE(file_bytes(package) == bytes[package.filename()]) << package;
    }
  }
}

TEST(StandInPacking, BadInputGetsOneLineAndStatusTwo) {
  testsupport::TempDir dir;
  const fs::path good = copy_of_dist(dir.path());
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> spoil;
    std::string environment;
    const char* says;
  };
  const Case cases[] = {
      {"no such folder", [](const fs::path& d) { fs::remove_all(d); }, "", "no folder"},
      {"no stand-in texts", [](const fs::path& d) { fs::remove_all(d / "release" / kWindowsName); }, "",
       "no stand-in texts in"},
      {"no Windows stand-in", [](const fs::path& d) { fs::remove(d / "host/gaugehost.exe"); }, "",
       "host/gaugehost.exe: gather the trees first"},
      {"no modules", [](const fs::path& d) { fs::remove_all(d / "gauges"); }, "", "gather the trees first"},
      {"a time zip cannot hold", [](const fs::path&) {}, "SOURCE_DATE_EPOCH=100",
       "SOURCE_DATE_EPOCH '100' is not a time from 1980 to 2107"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path spoilt = dir.path() / c.label / "dist";
    fs::create_directories(spoilt.parent_path());
    fs::copy(good, spoilt, fs::copy_options::recursive);
    c.spoil(spoilt);
    std::string errors;
    EXPECT_EQ(pack(spoilt, c.environment, errors), 2);
    EXPECT_THAT(errors, HasSubstr(c.says));
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    if (fs::exists(spoilt)) {
      EXPECT_THAT(packages_in(spoilt), ::testing::IsEmpty()) << "no partial package";
    }
  }
}

// ---- The Windows zip under Wine ------------------------------------------------

// A port nothing listens on just now.
int free_port() {
  int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(socket_fd);
  return ntohs(address.sin_port);
}

class WindowsZip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path zip = dist() / (kWindowsName + ".zip");
    ASSERT_TRUE(fs::exists(zip)) << zip << " is missing: run scripts/build.sh first";
    unpacked_ = new testsupport::TempDir;
    // Elsewhere, under a name with a space, as a download folder may be.
    unpack(zip, unpacked_->path() / "My downloads");
  }
  static void TearDownTestSuite() { delete unpacked_; }
  static fs::path folder() { return unpacked_->path() / "My downloads" / kWindowsName; }

 private:
  static inline testsupport::TempDir* unpacked_ = nullptr;
};

TEST_F(WindowsZip, HoldsTheProgramItsTextsAndTheModulesInOneFolder) {
  std::set<std::string> expected = {"gaugehost.exe", "serve.cmd", "README.txt", "LICENSE.txt"};
  for (const auto& entry : fs::directory_iterator(dist() / "gauges")) {
    if (entry.path().extension() == ".gau") expected.insert("Gauges/" + entry.path().filename().string());
  }
  EXPECT_EQ(expected.size(), 13u);
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder().parent_path())) {
    if (entry.is_regular_file()) found.insert(fs::relative(entry.path(), folder()).generic_string());
  }
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(file_bytes(folder() / "gaugehost.exe") == file_bytes(dist() / "host/gaugehost.exe"));
  for (const std::string& file : expected) {
    if (file.starts_with("Gauges/")) {
      EXPECT_TRUE(file_bytes(folder() / file) == file_bytes(dist() / "gauges" / fs::path(file).filename())) << file;
    }
  }
  // Texts for Windows: CR LF line ends, the commands the README gives.
  for (const char* text : {"README.txt", "serve.cmd", "LICENSE.txt"}) {
    std::string bytes = file_bytes(folder() / text);
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), std::count(bytes.begin(), bytes.end(), '\r')) << text;
  }
  std::string readme = file_bytes(folder() / "README.txt");
  for (const char* command : {"  gaugehost run Gauges\\korvan_oilpress.gau", "  gaugehost check Gauges\\*.gau\r\n",
                              "  gaugehost serve Gauges\r\n"}) {
    EXPECT_THAT(readme, HasSubstr(command));
  }
}

// The README's check command as cmd runs it: the program expands the wildcard.
TEST_F(WindowsZip, WineChecksTheModulesAsTheReadmeSays) {
  const std::string command = "cd " + quoted(folder()) + " && WINE_TIMEOUT=180 bash " +
                              quoted(testsupport::source_dir() / "scripts/wine.sh") +
                              " cmd /c 'gaugehost.exe check Gauges\\*.gau'";
  e2e::Outcome checked;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    checked = e2e::run(command);
    if (checked.status == 0 || !e2e::wine_failed_by_itself(checked)) break;
    std::fprintf(stderr, "note: Wine failed on its own (attempt %d); running again\n", attempt);
  }
  ASSERT_EQ(checked.status, 0) << checked.out << checked.err;
  std::vector<std::string> lines = e2e::lines_of(checked.out);
  ASSERT_EQ(lines.size(), manifest::kGaugeCount) << checked.out;
  for (const std::string& line : lines) EXPECT_THAT(line, ::testing::MatchesRegex("Gauges\\\\korvan_[a-z]+\\.gau: ok\r?"));
}

// serve.cmd, started from the folder above it, under Wine: the workbench on
// its Gauges folder answers the page and the API, and the page is opened, through
// Wine's browser launcher, in the Linux browser, here a stand-in that notes
// what it was asked to open.
TEST_F(WindowsZip, WineRunsServeCmdWhichServesTheGaugesAndOpensThePage) {
  testsupport::TempDir browser;
  const fs::path opened = browser.path() / "opened";
  {
    std::ofstream script(browser.path() / "xdg-open");
    script << "#!/bin/sh\necho \"$@\" >>'" << opened.string() << "'\n";
  }
  fs::permissions(browser.path() / "xdg-open", fs::perms::owner_all);
  const int port = free_port();
  const std::map<std::string, std::string> environment = {
      {"GAUGEHOST_PORT", std::to_string(port)},
      {"PATH", browser.path().string() + ":" + std::getenv("PATH")}};
  std::unique_ptr<serve_client::ServerProcess> server;
  for (int attempt = 1; attempt <= 3 && !server; ++attempt) {
    try {
      server = std::make_unique<serve_client::ServerProcess>(
          serve_client::ServerProcess::Command{{"cmd", "/c", kWindowsName + "\\serve.cmd"}, true}, 300s,
          environment, folder().parent_path());
    } catch (const std::exception& e) {
      ASSERT_TRUE(testsupport::wine_failed_by_itself(e.what())) << e.what();
      std::fprintf(stderr, "note: Wine failed by itself (attempt %d); running again\n", attempt);
    }
  }
  ASSERT_TRUE(server) << "Wine failed by itself three times";
  EXPECT_EQ(server->port(), port) << server->start_line();
  serve_client::Http client(server->port());
  serve_client::Reply page = client.get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.headers["content-type"], HasSubstr("text/html"));
  serve_client::Reply state = client.get("/api/state");
  ASSERT_EQ(state.status, 200) << state.body;
  const json gauges = state.json()["gauges"];
  EXPECT_EQ(gauges.size(), manifest::kGaugeCount);
  for (const auto& [name, gauge] : gauges.items()) {
    EXPECT_TRUE(gauge["error"].is_null()) << name << ": " << gauge["error"];
    EXPECT_FALSE(gauge["elements"].empty()) << name;
  }
  // The page, opened once the server has had its start.
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  std::string asked;
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       asked.empty() && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(200ms)) {
    if (fs::exists(opened)) asked = file_bytes(opened);
  }
  EXPECT_EQ(asked, url + "\n");
  // Stopped as a user stops it, with the console's Ctrl-C.
  server->stop(20s, SIGINT);
  EXPECT_THROW(serve_client::Http(port, 2s).get("/api/state"), std::exception) << "the server is gone";
}

}  // namespace
}  // namespace stand_in_packages
