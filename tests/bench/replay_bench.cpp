// Benchmarks of the replay's animation export, per frame: replaying and
// drawing the sample flight's panel, and encoding a frame into the animated
// WebP. Run: build/<tree>/tests/replay_bench
// The whole export is timed by the command itself (its JSON gives the seconds
// spent drawing and encoding); the streaming memory by
// tests/bench/replay_streaming.sh.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "host/replay/animation.h"
#include "host/replay/replay.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

std::string gauges_folder() { return testsupport::staged_gauges_folder(); }

gaugehost::ReplayPanel release_panel() {
  fs::path snippet = fs::path(KORVAN_NATIVE_TREE) / "release" / ("korvan-gauges-" KORVAN_VERSION) / "panel_snippet.cfg";
  return {.gauges = gauges_folder(), .layout = snippet.string(), .window = "Window00"};
}

const std::string kSample = (testsupport::source_dir() / "docs/flights/sample_circuit.csv").string();

// A frame of the sample flight every 1/30 s: rows, presses, module calls and drawing.
void BM_ReplayFrame(benchmark::State& state) {
  auto replay = std::make_unique<gaugehost::Replay>(kSample, release_panel());
  double t = 0;
  for (auto _ : state) {
    if (t > replay->outline().last_time) {
      state.PauseTiming();
      replay = std::make_unique<gaugehost::Replay>(kSample, release_panel());
      t = 0;
      state.ResumeTiming();
    }
    gaugehost::Canvas frame = replay->frame_at(t);
    benchmark::DoNotOptimize(frame.pixels.data());
    t += 1.0 / 30;
  }
}
BENCHMARK(BM_ReplayFrame)->Unit(benchmark::kMillisecond);

// Encoding consecutive frames of the sample flight, each against the one
// before, at lossless method state.range(0) and quality state.range(1).
void BM_EncodeFrame(benchmark::State& state) {
  std::vector<gaugehost::Canvas> frames;
  {
    gaugehost::Replay replay(kSample, release_panel());
    // The steep turn, where most needles move.
    for (int i = 0; i < 300; ++i) frames.push_back(replay.frame_at(85.0 + i / 30.0));
  }
  gaugehost::FrameEncoder encoder(frames[0].width, frames[0].height, static_cast<int>(state.range(0)),
                                  static_cast<int>(state.range(1)));
  gaugehost::EncodedFrame encoded;
  encoder.encode(frames[0], encoded);  // the whole first frame, before the timed loop
  std::size_t i = 1;
  double bytes = 0;
  for (auto _ : state) {
    encoder.encode(frames[i++ % frames.size()], encoded);
    bytes += static_cast<double>(encoded.bitstream.size());
  }
  state.counters["bytes_per_frame"] = bytes / static_cast<double>(i - 1);
}
BENCHMARK(BM_EncodeFrame)
    ->ArgNames({"method", "quality"})
    ->Args({gaugehost::kWebpMethod, gaugehost::kWebpQuality})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 25}})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
