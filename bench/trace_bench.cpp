// kpz-trace's work on a trace the size of a whole download at 115200 bps: the
// two handshakes, both images with the modem's holds, about 334,000 lines.
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>

#include "trace/summary.h"
#include "trace/svg_plot.h"
#include "trace/test_traces.h"
#include "trace/timeline.h"
#include "trace/trace_reader.h"
#include "trace/vcd_writer.h"

namespace {

namespace trace = kpz::trace;
using trace::kMillisecond;

constexpr std::uint32_t kRate = 115200;          // bits/s
constexpr std::size_t kBytesBetweenHolds = 168;  // as the modem's buffer fills at this rate

// Appends one image in blocks of at most 168 bytes, each followed by an XOFF, a pause and an XON,
// then the success verdict. For 6187 bytes the loop runs 37 times: 36 full blocks make 6048 bytes
// and the last carries 139. The two bytes sent beside each XOFF are not counted in sent.
void stream(trace::testing::TraceText& text, std::size_t bytes) {
  for (std::size_t sent = 0; sent < bytes; sent += kBytesBetweenHolds) {
    text.txImage(std::min(kBytesBetweenHolds, bytes - sent), kRate);
    text.alongside().rx({kpz::wire::kXoff}, kRate).txImage(2, kRate);
    text.pause(3 * kMillisecond).rx({kpz::wire::kXon}, kRate);
  }
  text.pause(270 * kMillisecond).rx({kpz::wire::kSuccess}, kRate);
}

// Built on the first call and kept until the program ends, so all three benchmarks work on the
// same text and may hold references to it. Each calls this before its timed loop, which keeps the
// building out of the measurement.
const std::string& downloadTrace() {
  static const std::string text = [] {
    trace::testing::TraceText t;
    t.at(660 * kMillisecond).handshake(kpz::wire::kLoaderStage, kpz::wire::loaderStageCode);
    t.erase();
    stream(t, 6187);
    t.pause(1250 * kMillisecond);
    t.handshake(kpz::wire::kModemCodeStage, kpz::wire::modemCodeStageCode).erase();
    stream(t, 323714);
    return t.text();
  }();
  return text;
}

// Times the whole chain from text to formatted summary, since parsing and the timeline are inside
// the loop. The byte rate is therefore measured against the input text.
void BM_TraceReadAndSummarise(benchmark::State& state) {
  const std::string& text = downloadTrace();
  std::size_t frames = 0;
  for (auto _ : state) {
    const trace::TraceFile file = trace::parseTrace(text);
    const trace::Summary summary = trace::summarise(file, trace::buildTimeline(file), "bench");
    benchmark::DoNotOptimize(trace::formatSummary(summary));
    frames = file.frames.size();
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_TraceReadAndSummarise)->Unit(benchmark::kMillisecond);

void BM_TracePlot(benchmark::State& state) {
  // Parsing and the timeline are done once, outside the loop, so only the drawing is timed.
  const trace::TraceFile file = trace::parseTrace(downloadTrace());
  const trace::Timeline timeline = trace::buildTimeline(file);
  for (auto _ : state) {
    benchmark::DoNotOptimize(trace::plotSvg(file, timeline, {}, "bench"));
  }
}
BENCHMARK(BM_TracePlot)->Unit(benchmark::kMillisecond);

void BM_TraceVcd(benchmark::State& state) {
  const trace::TraceFile file = trace::parseTrace(downloadTrace());
  for (auto _ : state) {
    // A new stream for each pass keeps the output from piling up over the iterations; its setup
    // and release are part of the measured time.
    std::ostringstream out;
    benchmark::DoNotOptimize(trace::writeVcd(file, {}, "bench", out));
  }
}
BENCHMARK(BM_TraceVcd)->Unit(benchmark::kMillisecond);

}  // namespace
