// Benchmarks of one frame of the whole panel: drawing every gauge, the PNGs
// of its gauges, and the module calls of every gauge.
// Run: build/<tree>/tests/panel_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "host/draw/kept_panel.h"
#include "host/draw/panel.h"
#include "host/draw/png.h"
#include "host/draw/render.h"
#include "host/run/session.h"
#include "tests/support/test_support.h"

namespace {

using gaugehost::ElementDisplay;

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

gaugehost::RunOptions options_of(const std::string& word) {
  gaugehost::RunOptions options;
  options.module_path = testsupport::staged_gauge(word);
  options.variables = kReadings;
  return options;
}

// Every module of the 32-bit tree, loaded at one reading each, each in the
// emulated engine.
struct Panel {
  std::vector<std::unique_ptr<gaugehost::GaugeRun>> runs;
  std::vector<gaugehost::GaugeArt> art;
  std::vector<PIXPOINT> origins;
  int width = 0, height = 0;

  Panel() {
    for (const std::string& word : gauge_words()) {
      runs.push_back(std::make_unique<gaugehost::GaugeRun>(options_of(word)));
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

Panel& panel() {
  static Panel in_process;
  return in_process;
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

// A kept panel's frame where one gauge of nine moved (the oil pressure
// needle, turning back and forth by a degree): that gauge is drawn again
// and the window composed again over its place only.
void BM_DrawPanelFrameOneGaugeMoved(benchmark::State& state) {
  Panel& p = panel();
  std::vector<std::vector<ElementDisplay>> displays;
  for (auto& run : p.runs) displays.push_back(run->displays());
  std::size_t moving = 0;
  for (std::size_t i = 0; i < p.runs.size(); ++i) {
    if (p.runs[i]->gauge_name() == "korvan_oilpress") moving = i;
  }
  std::vector<gaugehost::PaintedGauge> gauges;
  for (std::size_t i = 0; i < p.runs.size(); ++i) gauges.push_back({&p.art[i], &displays[i], p.origins[i]});
  gaugehost::KeptPanel kept;
  kept.frame(gauges);
  ElementDisplay& needle = displays[moving].back();
  const double angle = needle.angle;
  bool turned = false;
  for (auto _ : state) {
    turned = !turned;
    needle.angle = turned ? angle + 1.0 : angle;
    benchmark::DoNotOptimize(kept.frame(gauges).pixels.data());
  }
  state.counters["gauges"] = static_cast<double>(p.runs.size());
}
BENCHMARK(BM_DrawPanelFrameOneGaugeMoved)->Unit(benchmark::kMicrosecond);

// Each gauge's picture of a frame, drawn once.
std::vector<gaugehost::Canvas> gauge_pictures() {
  Panel& p = panel();
  std::vector<gaugehost::Canvas> pictures;
  for (std::size_t i = 0; i < p.runs.size(); ++i) {
    const gaugehost::ArtBitmap& background = p.art[i].at(256);
    pictures.emplace_back(background.width, background.height);
    gaugehost::draw_gauge(pictures.back(), p.art[i], p.runs[i]->displays());
  }
  return pictures;
}

// The nine PNGs of a live frame, every gauge changed: by the commands'
// encoder (which /api/gauge used) and by the quick one the workbench uses.
template <typename Encode>
void panel_pngs(benchmark::State& state, Encode encode) {
  std::vector<gaugehost::Canvas> pictures = gauge_pictures();
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const gaugehost::Canvas& picture : pictures) bytes += encode(picture).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
void BM_PanelPngsFileEncoder(benchmark::State& state) { panel_pngs(state, gaugehost::encode_png); }
void BM_PanelPngsQuickEncoder(benchmark::State& state) { panel_pngs(state, gaugehost::encode_fast_png); }
BENCHMARK(BM_PanelPngsFileEncoder)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PanelPngsQuickEncoder)->Unit(benchmark::kMicrosecond);

// The altimeter scaled to 800 x 800, the largest picture /api/gauge gives.
template <typename Encode>
void large_png(benchmark::State& state, Encode encode) {
  gaugehost::Canvas picture = gaugehost::scaled(gauge_pictures().front(), 800, 800);
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = encode(picture).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["png_bytes"] = static_cast<double>(bytes);
}
void BM_Png800FileEncoder(benchmark::State& state) { large_png(state, gaugehost::encode_png); }
void BM_Png800QuickEncoder(benchmark::State& state) { large_png(state, gaugehost::encode_fast_png); }
BENCHMARK(BM_Png800FileEncoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png800QuickEncoder)->Unit(benchmark::kMicrosecond);

void BM_ModuleCallsOfPanelFrame(benchmark::State& state) {
  Panel& p = panel();
  for (auto _ : state) {
    for (auto& run : p.runs) run->frame();
    benchmark::ClobberMemory();
  }
  state.counters["gauges"] = static_cast<double>(p.runs.size());
}
BENCHMARK(BM_ModuleCallsOfPanelFrame)->Unit(benchmark::kMicrosecond);

// One value callback of the oil pressure gauge's needle, as a frame makes
// it: the slot filled, the call, the result read back.
void BM_OneValueCallback(benchmark::State& state) {
  gaugehost::GaugeRun run(options_of("oilpress"));
  run.initialize();
  gaugehost::ModuleEngine& engine = run.engine();
  const gaugehost::ElementRecord& needle = engine.records().elements.at(1);
  const gaugehost::CallAbout call{.kind = gaugehost::CallKind::value};
  double value = 0;
  for (auto _ : state) {
    engine.fill(needle.slots[0], 11000.0);
    value = engine.value(needle.callbacks[0], needle.address, call);
    benchmark::DoNotOptimize(value);
  }
  run.kill();
}
BENCHMARK(BM_OneValueCallback)->Unit(benchmark::kMicrosecond);

// Loading the nine modules into engines of their own, and unloading them.
void BM_LoadPanel(benchmark::State& state) {
  std::vector<std::string> words = gauge_words();
  for (auto _ : state) {
    std::vector<std::unique_ptr<gaugehost::GaugeRun>> runs;
    for (const std::string& word : words) runs.push_back(std::make_unique<gaugehost::GaugeRun>(options_of(word)));
    benchmark::DoNotOptimize(runs.data());
  }
  state.counters["gauges"] = static_cast<double>(words.size());
}
BENCHMARK(BM_LoadPanel)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
