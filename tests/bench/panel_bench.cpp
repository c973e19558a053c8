// Benchmarks of one frame of the whole panel: drawing every gauge, and the
// module calls of every gauge. Run: build/<tree>/tests/panel_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "host/draw/panel.h"
#include "host/draw/render.h"
#include "host/run/session.h"
#include "host/run/spare_runner.h"
#include "tests/support/test_support.h"

namespace {

const std::vector<std::pair<ID32, double>> kReadings = {
    {74, 12345}, {76, 29.92}, {328, 8191}, {562, 11000}, {732, 432000}, {791, 1500},
    {351, 1248}, {45, 90},    {22, 45},    {61, 250},    {63, 51200}};

// The words of every module of the 32-bit tree.
std::vector<std::string> gauge_words() {
  std::vector<std::string> words;
  for (const std::string& file : gaugehost::gauge_files((testsupport::cross_tree() / "gauges").string())) {
    words.push_back(std::filesystem::path(file).stem().string().substr(std::string("korvan_").size()));
  }
  return words;
}

gaugehost::RunOptions options_of(const std::string& word, bool in_runner) {
  gaugehost::RunOptions options;
  options.module_path = testsupport::staged_gauge(word);
  options.variables = kReadings;
  if (in_runner) options.runner = testsupport::native_gaugehost();
  return options;
}

// Every module of the 32-bit tree, loaded natively at one reading each, in
// this process or each in a runner of its own.
struct Panel {
  std::vector<std::unique_ptr<gaugehost::GaugeRun>> runs;
  std::vector<gaugehost::GaugeArt> art;
  std::vector<PIXPOINT> origins;
  int width = 0, height = 0;

  explicit Panel(bool in_runners) {
    for (const std::string& word : gauge_words()) {
      runs.push_back(std::make_unique<gaugehost::GaugeRun>(options_of(word, in_runners)));
      runs.back()->initialize();
      runs.back()->frame();
      art.push_back(gaugehost::load_art(runs.back()->bitmaps(), runs.back()->displays()));
      const gaugehost::ArtBitmap& background = art.back().at(256);
      origins.push_back({width, 0});
      width += background.width + gaugehost::kSheetGap;
      height = std::max(height, background.height);
    }
  }
  ~Panel() {
    for (auto& run : runs) run->kill();
  }
};

Panel& panel(bool in_runners = false) {
  static Panel in_process(false);
  if (!in_runners) return in_process;
  static Panel runners(true);
  return runners;
}

void BM_DrawPanelFrame(benchmark::State& state) {
  Panel& p = panel();
  gaugehost::Canvas canvas(p.width, p.height);
  for (auto _ : state) {
    canvas.reset(p.width, p.height);
    for (std::size_t i = 0; i < p.runs.size(); ++i) {
      gaugehost::draw_gauge(canvas, p.art[i], p.runs[i]->displays(), p.origins[i]);
    }
    benchmark::DoNotOptimize(canvas.pixels.data());
  }
  state.counters["gauges"] = static_cast<double>(p.runs.size());
}
BENCHMARK(BM_DrawPanelFrame)->Unit(benchmark::kMicrosecond);

void BM_ModuleCallsOfPanelFrame(benchmark::State& state) {
  Panel& p = panel();
  for (auto _ : state) {
    for (auto& run : p.runs) run->frame();
    benchmark::ClobberMemory();
  }
  state.counters["gauges"] = static_cast<double>(p.runs.size());
}
BENCHMARK(BM_ModuleCallsOfPanelFrame)->Unit(benchmark::kMicrosecond);

// The same frame with each module in a runner: a round trip over its pipes
// each, one after another.
void BM_ModuleCallsOfPanelFrameInRunners(benchmark::State& state) {
  Panel& p = panel(true);
  for (auto _ : state) {
    for (auto& run : p.runs) run->frame();
    benchmark::ClobberMemory();
  }
  state.counters["gauges"] = static_cast<double>(p.runs.size());
}
BENCHMARK(BM_ModuleCallsOfPanelFrameInRunners)->Unit(benchmark::kMicrosecond);

// And side by side, as a replay's frames go: every request out, then every answer.
void BM_ModuleCallsOfPanelFrameInRunnersSideBySide(benchmark::State& state) {
  Panel& p = panel(true);
  std::vector<gaugehost::GaugeRun*> runs;
  for (auto& run : p.runs) runs.push_back(run.get());
  for (auto _ : state) {
    gaugehost::frame_all(runs);
    benchmark::ClobberMemory();
  }
  state.counters["gauges"] = static_cast<double>(p.runs.size());
}
BENCHMARK(BM_ModuleCallsOfPanelFrameInRunnersSideBySide)->Unit(benchmark::kMicrosecond);

// Starting the nine runners and loading a module in each, then ending them.
void BM_LoadPanelInRunners(benchmark::State& state) {
  std::vector<std::string> words = gauge_words();
  for (auto _ : state) {
    std::vector<std::unique_ptr<gaugehost::GaugeRun>> runs;
    for (const std::string& word : words) runs.push_back(std::make_unique<gaugehost::GaugeRun>(options_of(word, true)));
    benchmark::DoNotOptimize(runs.data());
  }
  state.counters["gauges"] = static_cast<double>(words.size());
}
BENCHMARK(BM_LoadPanelInRunners)->Unit(benchmark::kMillisecond);

// As the workbench loads its panel: the nine runners start at once, then the
// modules load one after another, each in a runner already up.
void BM_LoadPanelInRunnersStartedAtOnce(benchmark::State& state) {
  std::vector<std::string> words = gauge_words();
  gaugehost::default_runner().program = testsupport::native_gaugehost();
  for (auto _ : state) {
    gaugehost::start_spare_runners(static_cast<int>(words.size()));
    std::vector<std::unique_ptr<gaugehost::GaugeRun>> runs;
    for (const std::string& word : words) runs.push_back(std::make_unique<gaugehost::GaugeRun>(options_of(word, true)));
    benchmark::DoNotOptimize(runs.data());
  }
  gaugehost::default_runner().program.reset();
  state.counters["gauges"] = static_cast<double>(words.size());
}
BENCHMARK(BM_LoadPanelInRunnersStartedAtOnce)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
