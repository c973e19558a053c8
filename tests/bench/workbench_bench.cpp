// Figures of the live workbench (a bench program, not a test):
//   build/native/tests/workbench_bench [--wine] [--in-process] [--samples N]
//   build/native/tests/workbench_bench --load PORT PID PAGES SECONDS [--still]
//   build/native/tests/workbench_bench --slow PORT SECONDS
// The second drives a server already running (tests/bench/workbench_frames.sh
// starts it): PAGES pages, and unless --still a slider POSTing every
// variable every 4 ms; it prints the server's CPU and each page's frames a
// second. The third drives a server of slow gauges beside the oil pressure
// gauge (tests/bench/workbench_slow.sh): a page, the oil pressure slider
// POSTing every 4 ms, and a GET /api/state every 100 ms; it prints the GETs'
// times, the pictures the page gets of each gauge and what the state says
// of the slow ones. The first is run from the folder holding dist/ (after
// scripts/build.sh). It prints
//  - latency from POST /api/set to the new picture arriving on a page's
//    WebSocket (p50, p99), natively or with gaugehost.exe under Wine;
//  - pictures per second a page receives while a slider moves continuously
//    (one variable) and while every variable moves at once;
//  - the serving process's memory;
//  - where a frame's time goes, measured in this process on the same
//    modules: the module calls of a frame, drawing, PNG encoding, the
//    message to the pages.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "host/run/session.h"
#include "host/serve/workbench.h"
#include "tests/e2e/serve/serve_client.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono;
using nlohmann::json;

// Returns the path of the first panel_snippet.cfg found one folder below dist/release. The path is
// relative, so it resolves against the current folder. With several release folders the choice
// follows directory order, which the standard leaves unspecified. A missing dist/release also ends
// in an exception, thrown by the iterator itself.
std::string snippet() {
  for (const auto& entry : std::filesystem::directory_iterator("dist/release")) {
    if (std::filesystem::exists(entry.path() / "panel_snippet.cfg")) return (entry.path() / "panel_snippet.cfg").string();
  }
  throw std::runtime_error("no dist/release/*/panel_snippet.cfg");
}

// Takes its own copy, so the caller's samples stay in the order they were measured. The index is p
// * size rounded down: of 300 samples p50 is sorted index 150 and p99 index 297, the third
// largest. The min matters at p = 1, where the index would be one past the end. Needs at least one
// value.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

// Reads just the one process: VmRSS is what it holds now, VmHWM its peak. The lines go out as the
// kernel writes them, units included. If the process is gone the file doesn't open and the result
// is empty.
std::string memory_of(pid_t pid) {
  // Under Wine the program is a child of the started shell; sum the group's
  // resident memory (the emulator's included) by reading every process.
  std::string out;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS") || line.starts_with("VmHWM")) out += line + "  ";
  }
  return out;
}

// Adds up VmRSS, in kB, over the processes whose process group is `group`. A caller passing a pid
// gets a sum only if that process leads its group. Pages shared between processes count once for
// each of them, so the total can exceed the memory really in use.
long group_rss_kb(pid_t group) {
  long total = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    // Process folders in /proc are named by pid; the other entries there don't start with a digit.
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The second field of stat is the program's name in parentheses, and the name may itself hold
    // spaces or parentheses. Searching for the last one keeps the fields aligned: "12 (a) b) S 1
    // 900" leaves "S 1 900", so the group is 900. A process that ended meanwhile gives empty text
    // and is passed over.
    std::size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    long ppid, pgrp;
    fields >> state >> ppid >> pgrp;
    if (pgrp != group) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      // stol skips the blanks after the colon and stops before "kB". Kernel threads have no such
      // line and add nothing.
      if (line.starts_with("VmRSS:")) total += std::stol(line.substr(6));
    }
  }
  return total;
}

// The every-variable slider's body at step `step`: all nine gauges change.
std::string every_variable_body(int step) {
  return R"({"variables": {"74": )" + std::to_string(step * 7 % 99999) + R"(, "76": )" +
         std::to_string(28.1 + (step % 340) * 0.01) + R"(, "328": )" + std::to_string(step * 997 % 16383) +
         R"(, "562": )" + std::to_string(step * 37 % 22000) + R"(, "732": )" + std::to_string(step * 911 % 576000) +
         R"(, "791": )" + std::to_string(step * 3 % 3200) + R"(, "351": )" + std::to_string(step * 11 % 6864) +
         R"(, "45": )" + std::to_string(step % 360) + R"(, "22": )" + std::to_string(step * 2 % 360) + R"(, "61": )" +
         std::to_string(step % 650) + R"(, "63": )" + std::to_string(step * 97 % 83200) + "}}";
}

// Sends one change at a time and waits for its picture before the next, so requests don't queue
// behind each other. The page connects and takes its first message before any POST, which keeps
// that message from passing as an answer.
void latency(serve_client::ServerProcess& server, int samples) {
  serve_client::Live page(server.port());
  page.next(seconds(30));  // the snapshot
  serve_client::Http client(server.port());
  std::vector<double> ms;
  for (int i = 1; i <= samples; ++i) {
    // Stays within 1 to 22000: i = 1 gives 138, i = 160 gives 21921, and i = 161 wraps to 58. As
    // 137 and 22000 share no factor, no value repeats within 22000 samples.
    int value = (i * 137) % 22000 + 1;  // a new needle position each time
    auto t0 = steady_clock::now();
    client.post("/api/set", R"({"variables": {"562": )" + std::to_string(value) + "}}");
    // Messages lacking either text are skipped, and each wait gets a fresh 30 s. A plain text
    // search keeps JSON parsing out of the measured time.
    for (;;) {
      std::optional<std::string> message = page.next(seconds(30));
      if (!message) throw std::runtime_error("no picture within 30 s");
      if (message->find("\"korvan_oilpress\"") != std::string::npos && message->find("\"png\"") != std::string::npos) {
        break;
      }
    }
    // The clock started before the POST, so the figure includes the whole request and its reply.
    ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
  }
  std::printf("latency POST /api/set -> picture on the WebSocket, %d samples: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
              samples, percentile(ms, 0.5), percentile(ms, 0.99), *std::max_element(ms.begin(), ms.end()));
}

void sustained(serve_client::ServerProcess& server, bool every_variable, double seconds_to_run) {
  serve_client::Live page(server.port());
  page.next(seconds(30));
  std::atomic<bool> running{true};
  std::atomic<int> posts{0};
  std::thread slider([&] {
    serve_client::Http client(server.port());
    for (int step = 0; running; ++step) {
      double t = step * 0.01;
      std::string body;
      if (every_variable) {
        body = every_variable_body(step);
      } else {
        body = R"({"variables": {"562": )" + std::to_string(11000 + 10000 * std::sin(t)) + "}}";
      }
      serve_client::Reply reply = client.post("/api/set", body);
      if (reply.status != 200) throw std::runtime_error("POST /api/set: " + reply.body);
      ++posts;
      std::this_thread::sleep_for(milliseconds(4));  // a slider's input events come every few ms
    }
  });
  std::this_thread::sleep_for(milliseconds(300));
  int frames = 0;
  std::size_t pictures = 0, bytes = 0;
  auto t0 = steady_clock::now();
  while (duration<double>(steady_clock::now() - t0).count() < seconds_to_run) {
    std::optional<std::string> message = page.next(seconds(5));
    if (!message) continue;
    json news = json::parse(*message);
    bytes += message->size();
    std::size_t with_picture = 0;
    for (const auto& [name, gauge] : news["gauges"].items()) with_picture += gauge.contains("png");
    if (with_picture > 0) ++frames;
    pictures += with_picture;
  }
  double elapsed = duration<double>(steady_clock::now() - t0).count();
  running = false;
  slider.join();
  std::printf("%s: %.1f frames with new pictures a second (%.1f gauge pictures/s, %.0f kB/s to the page; "
              "%.0f POST /api/set a second)\n",
              every_variable ? "every variable moving (all nine gauges change)" : "oil pressure slider moving",
              frames / elapsed, pictures / elapsed, bytes / elapsed / 1024, posts / (elapsed + 0.3));
}

// Passes the call's index to `work`, so that each call can set a different reading. There is no
// warm-up, so the first call is part of the mean; `times` must be above zero.
template <class Work>
double mean_ms(int times, Work work) {
  auto t0 = steady_clock::now();
  for (int i = 0; i < times; ++i) work(i);
  return duration<double, std::milli>(steady_clock::now() - t0).count() / times;
}

// Times the workbench's steps by calling it directly, without HTTP or a WebSocket. The modules are
// copied to a folder of their own in the layout of dist/gauges. `dir` is declared before `bench`
// and so outlives it.
void breakdown() {
  testsupport::TempDir dir;
  std::filesystem::create_directories(dir.path() / "linux");
  for (const auto& entry : std::filesystem::directory_iterator("dist/gauges")) {
    if (entry.path().extension() == ".gau") std::filesystem::copy_file(entry.path(), dir.path() / entry.path().filename());
  }
  for (const auto& entry : std::filesystem::directory_iterator("dist/gauges/linux")) {
    std::filesystem::copy_file(entry.path(), dir.path() / "linux" / entry.path().filename());
  }
  gaugehost::serve::Workbench bench(
      {.directory = dir.path().string(), .layout = snippet(), .window = "Window00"});
  bench.take_news(true);
  // Every frame below gets this same time, so from one call to the next only the values passed to
  // set differ.
  auto now = gaugehost::serve::Clock::now();
  double idle = mean_ms(500, [&](int) { bench.frame(now); });
  // One variable: the oil and fuel pressure needles move.
  double one_frame = mean_ms(500, [&](int i) {
    bench.set({{562, 1000.0 + i * 37}});
    bench.frame(now);
  });
  // Cost by subtraction: the same work plus take_news, less the mean of one_frame. It is a
  // difference of two separate runs, so small results carry the noise of both. The PNG figures
  // below are made the same way.
  double one_news = mean_ms(500, [&](int i) {
    bench.set({{562, 2000.0 + i * 37}});
    bench.frame(now);
    bench.take_news(true);
  }) - one_frame;
  double one_png = mean_ms(200, [&](int i) {
    bench.set({{562, 3000.0 + i * 37}});
    bench.frame(now);
    bench.png("korvan_oilpress");
  }) - one_frame;
  // A page's picture at the size it shows the gauge (fit, 2x, the largest allowed).
  std::vector<std::pair<int, double>> scaled_ms;
  // Each size goes through the same 50 readings, 4000 to 5813, so the sizes compare like with
  // like.
  for (int side : {191, 293, 400, 800}) {
    scaled_ms.emplace_back(side, mean_ms(50, [&](int i) {
                                   bench.set({{562, 4000.0 + i * 37}});
                                   bench.frame(now);
                                   bench.png("korvan_oilpress", gaugehost::serve::PictureSize{side, side});
                                 }) - one_frame);
  }
  std::printf("a frame of the nine gauges, nothing changing: %.3f ms (module calls)\n", idle);
  std::printf("a frame with one variable moving two gauges: %.3f ms (module calls and drawing both)\n", one_frame);
  std::printf("  then the pages' message (PNG encoding of both, base64, JSON): %.3f ms; one PNG alone: %.3f ms\n",
              one_news, one_png);
  for (const auto& [side, ms] : scaled_ms) {
    std::printf("  one PNG scaled to %d x %d (a page's picture at the size shown): %.3f ms\n", side, side, ms);
  }
  // Every gauge changing.
  double all_frame = mean_ms(100, [&](int i) {
    bench.set({{74, 100.0 + i * 7}, {76, 28.1 + (i % 300) * 0.01}, {328, i % 2 ? 0.0 : 16383.0},
               {562, 1000.0 + i * 37}, {732, 1000.0 + i * 911}, {791, 10.0 + i}, {351, 10.0 + i * 11},
               {45, static_cast<double>(i % 360)}, {22, static_cast<double>(i * 2 % 360)}, {61, 10.0 + i},
               {63, 100.0 + i * 97}});
    bench.frame(now);
  });
  double all_news = mean_ms(100, [&](int i) {
    bench.set({{74, 50.0 + i * 7}, {76, 28.2 + (i % 300) * 0.01}, {328, i % 2 ? 16383.0 : 0.0},
               {562, 500.0 + i * 37}, {732, 500.0 + i * 911}, {791, 5.0 + i}, {351, 5.0 + i * 11},
               {45, static_cast<double>((i + 7) % 360)}, {22, static_cast<double>((i * 2 + 7) % 360)},
               {61, 5.0 + i}, {63, 50.0 + i * 97}});
    bench.frame(now);
    bench.take_news(true);
  }) - all_frame;
  std::printf("a frame with every gauge changing: %.3f ms (module calls and drawing nine); the message: %.3f ms\n",
              all_frame, all_news);
}

// The CPU time (user and system) process `pid` has used, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) throw std::runtime_error("no process " + std::to_string(pid));
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // Fields 3 to 13, then utime and stime (14 and 15), in clock ticks.
  for (int i = 3; i <= 13; ++i) fields >> field;
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A running server under load: `pages` pages each counting its messages, and
// a slider that POSTs every variable every 4 ms unless `still`.
int load(int port, pid_t pid, int pages, double seconds_to_run, bool still) {
  std::vector<std::unique_ptr<serve_client::Live>> live;
  for (int i = 0; i < pages; ++i) {
    live.push_back(std::make_unique<serve_client::Live>(port));
    live.back()->next(seconds(30));  // the snapshot
  }
  std::atomic<bool> running{true}, measuring{false};
  std::atomic<int> posts{0};
  // A page's slider sends an input every 4 ms without waiting for the last
  // answer (a browser keeps several requests in flight): four connections,
  // each on its own slot of a 16-ms round.
  constexpr int kSliderConnections = 4;
  std::vector<std::thread> slider;
  for (int c = 0; c < kSliderConnections && !still; ++c) {
    slider.emplace_back([&, c] {
      serve_client::Http client(port);
      auto next = steady_clock::now() + milliseconds(4 * c);
      for (int step = c; running; step += kSliderConnections) {
        std::this_thread::sleep_until(next);
        next += milliseconds(4 * kSliderConnections);
        serve_client::Reply reply = client.post("/api/set", every_variable_body(step));
        if (reply.status != 200) throw std::runtime_error("POST /api/set: " + reply.body);
        if (measuring) ++posts;
      }
    });
  }
  std::vector<long> frames(static_cast<std::size_t>(pages), 0);
  std::vector<std::thread> readers;
  for (int i = 0; i < pages; ++i) {
    readers.emplace_back([&, i] {
      while (running) {
        std::optional<std::string> message = live[static_cast<std::size_t>(i)]->next(milliseconds(200));
        if (message && measuring && message->find("\"png\"") != std::string::npos) ++frames[static_cast<std::size_t>(i)];
      }
    });
  }
  std::this_thread::sleep_for(seconds(1));  // settled
  double cpu0 = cpu_seconds(pid);
  auto t0 = steady_clock::now();
  measuring = true;
  std::this_thread::sleep_for(duration<double>(seconds_to_run));
  measuring = false;
  double cpu = cpu_seconds(pid) - cpu0;
  double elapsed = duration<double>(steady_clock::now() - t0).count();
  running = false;
  for (std::thread& thread : slider) thread.join();
  for (std::thread& reader : readers) reader.join();
  std::sort(frames.begin(), frames.end());
  std::printf("pages %d  input %s  server CPU %.2f %% of a core  frames with pictures a page a second: ", pages,
              still ? "none" : "every variable every 4 ms", 100.0 * cpu / elapsed);
  if (pages == 0) {
    std::printf("-");
  } else {
    std::printf("min %.1f median %.1f max %.1f", frames.front() / elapsed, frames[frames.size() / 2] / elapsed,
                frames.back() / elapsed);
  }
  std::printf("  (%.0f POST /api/set a second)\n", posts / elapsed);
  return 0;
}

// A slider on one variable that sends every 4 ms without waiting for the
// last answer, as load()'s does.
class Slider {
 public:
  Slider(int port, ID32 token) {
    for (int c = 0; c < kConnections; ++c) {
      threads_.emplace_back([this, port, token, c] {
        serve_client::Http client(port);
        auto next = steady_clock::now() + milliseconds(4 * c);
        for (int step = c; running_; step += kConnections) {
          std::this_thread::sleep_until(next);
          next += milliseconds(4 * kConnections);
          std::string body = R"({"variables": {")" + std::to_string(token) + R"(": )" +
                             std::to_string(11000 + 10000 * std::sin(step * 0.01)) + "}}";
          if (client.post("/api/set", body).status != 200) throw std::runtime_error("POST /api/set refused");
        }
      });
    }
  }
  ~Slider() {
    running_ = false;
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  static constexpr int kConnections = 4;
  std::atomic<bool> running_{true};
  std::vector<std::thread> threads_;
};

int slow(int port, double seconds_to_run) {
  serve_client::Live page(port);
  json snapshot = json::parse(*page.next(seconds(30)));
  std::map<std::string, long> pictures;
  for (const auto& [name, gauge] : snapshot["gauges"].items()) pictures[name] = 0;
  std::vector<double> gets;
  json last;
  {
    Slider slider(port, 562);
    std::atomic<bool> running{true};
    std::thread reader([&] {
      while (running) {
        std::optional<std::string> message = page.next(milliseconds(200));
        if (!message) continue;
        json news = json::parse(*message);
        for (const auto& [name, gauge] : news["gauges"].items()) pictures[name] += gauge.contains("png");
      }
    });
    serve_client::Http client(port);
    auto t0 = steady_clock::now();
    while (duration<double>(steady_clock::now() - t0).count() < seconds_to_run) {
      auto asked = steady_clock::now();
      serve_client::Reply reply = client.get("/api/state?events=1");
      gets.push_back(duration<double, std::milli>(steady_clock::now() - asked).count());
      if (reply.status != 200) throw std::runtime_error("GET /api/state: " + reply.body);
      last = reply.json();
      std::this_thread::sleep_until(asked + milliseconds(100));
    }
    running = false;
    reader.join();
  }
  std::printf("GET /api/state, %zu while the slider moved for %.0f s: median %.1f ms, max %.1f ms\n", gets.size(),
              seconds_to_run, percentile(gets, 0.5), *std::max_element(gets.begin(), gets.end()));
  for (const auto& [name, count] : pictures) {
    const json& gauge = last["gauges"][name];
    std::printf("  %-18s %6.1f pictures a second on the page; state: busy %s, busy_seconds %s, frames_missed %s, error %s\n",
                name.c_str(), count / seconds_to_run, gauge.value("busy", json()).dump().c_str(),
                gauge.value("busy_seconds", json()).dump().c_str(), gauge.value("frames_missed", json()).dump().c_str(),
                gauge.value("error", json()).dump().c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--slow") == 0) {
    try {
      return slow(std::atoi(argv[2]), std::atof(argv[3]));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "workbench_bench: %s\n", e.what());
      return 1;
    }
  }
  if (argc >= 6 && std::strcmp(argv[1], "--load") == 0) {
    try {
      bool still = argc > 6 && std::strcmp(argv[6], "--still") == 0;
      return load(std::atoi(argv[2]), static_cast<pid_t>(std::atoi(argv[3])), std::atoi(argv[4]), std::atof(argv[5]),
                  still);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "workbench_bench: %s\n", e.what());
      return 1;
    }
  }
  bool wine = false;
  bool in_process = false;
  int samples = 300;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--wine") == 0) wine = true;
    if (std::strcmp(argv[i], "--in-process") == 0) in_process = true;
    if (std::strcmp(argv[i], "--samples") == 0 && i + 1 < argc) samples = std::atoi(argv[++i]);
  }
  try {
    std::vector<std::string> arguments = {"serve", "dist/gauges", "--layout", snippet(), "--port", "0"};
    if (in_process) arguments.insert(arguments.begin(), "--in-process");
    {
      serve_client::ServerProcess server(arguments, wine, seconds(wine ? 300 : 30));
      std::printf("%s server, pid %d\n", wine ? "Wine" : "native", server.pid());
      latency(server, samples);
      sustained(server, false, 5.0);
      sustained(server, true, 5.0);
      if (wine) {
        std::printf("memory: %ld kB resident in the server's process group (Wine and its emulator included)\n",
                    group_rss_kb(server.pid()));
      } else {
        std::printf("memory: %s\n", memory_of(server.pid()).c_str());
      }
    }
    if (!wine) {
      std::printf("-- in this process, the modules in the emulated engine, as the server runs them:\n");
      breakdown();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "workbench_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
