// A whole download on the simulated PC in fast mode, against the simulated
// modem: how many simulated seconds pass per CPU second, and how busy the line
// is while the modem code streams.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/quiet_download.h"
#include "sim/trace.h"
#include "trace/trace_reader.h"
#include "wire/contract.h"

namespace {

void BM_WholeDownload(benchmark::State& state) {
  const auto bitsPerSecond = static_cast<std::uint32_t>(state.range(0));
  double simulatedSeconds = 0;
  for (auto _ : state) {
    const kpz::bench::QuietDownload download = kpz::bench::runQuietDownload(bitsPerSecond);
    if (download.exitCode != 0) {
      state.SkipWithError("the download failed");
      return;
    }
    simulatedSeconds += static_cast<double>(download.simulated) / 1e9;
  }
  // Divided by the CPU time of all iterations.
  state.counters["sim_s_per_cpu_s"] =
      benchmark::Counter(simulatedSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WholeDownload)->Arg(57600)->Arg(115200)->Unit(benchmark::kMillisecond);

// One download exactly, for counting instructions under callgrind: the frames
// on the wire are the divisor of what runQuietDownload costs.
void BM_OneDownload(benchmark::State& state) {
  const auto bitsPerSecond = static_cast<std::uint32_t>(state.range(0));
  std::uint64_t frames = 0;
  for (auto _ : state) {
    const kpz::bench::QuietDownload download = kpz::bench::runQuietDownload(bitsPerSecond);
    if (download.exitCode != 0) {
      state.SkipWithError("the download failed");
      return;
    }
    frames = download.frames;
  }
  state.counters["frames"] = benchmark::Counter(static_cast<double>(frames));
}
BENCHMARK(BM_OneDownload)
    ->Arg(57600)
    ->Arg(115200)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

struct Frame {
  double end = 0;  // s
  bool toModem = false;
  std::uint8_t byte = 0;
};

std::vector<Frame> readFrames(const std::filesystem::path& path) {
  std::vector<Frame> frames;
  for (const kpz::trace::Frame& frame : kpz::trace::readTrace(path).frames) {
    frames.push_back({frame.seconds(), frame.toModem(), frame.byte});
  }
  return frames;
}

// The share of line time that carries modem code frames from the first to the
// last byte of the image, leaving out the spans in which the modem held the
// line with XOFF (from the end of its XOFF to the end of its XON).
double modemCodeUtilisation(const std::vector<Frame>& frames, std::uint32_t bitsPerSecond) {
  const double frameTime = double{kpz::wire::kFrameBits} / bitsPerSecond;  // s
  // The image starts after the second stage byte and its stage code.
  std::size_t first = 0;
  int seen = 0;
  for (std::size_t i = 0; i + 2 < frames.size(); ++i) {
    if (frames[i].toModem && frames[i].byte == kpz::wire::kModemCodeStage &&
        frames[i + 1].byte == kpz::wire::modemCodeStageCode[0] &&
        frames[i + 2].byte == kpz::wire::modemCodeStageCode[1]) {
      first = i + 3;
      ++seen;
    }
  }
  if (seen != 1) {
    throw std::runtime_error("no single modem code stage in the trace");
  }
  std::vector<const Frame*> image;
  std::vector<std::pair<double, double>> held;
  double xoffAt = -1;
  for (std::size_t i = first; i < frames.size(); ++i) {
    const Frame& frame = frames[i];
    if (frame.toModem) {
      image.push_back(&frame);
    } else if (frame.byte == kpz::wire::kXoff && xoffAt < 0) {
      xoffAt = frame.end;
    } else if (frame.byte == kpz::wire::kXon && xoffAt >= 0) {
      held.emplace_back(xoffAt, frame.end);
      xoffAt = -1;
    }
  }
  const std::size_t imageBytes = image.size();
  if (imageBytes == 0) {
    throw std::runtime_error("no modem code in the trace");
  }
  const double start = image.front()->end - frameTime;
  const double end = image.back()->end;
  if (xoffAt >= 0) {
    held.emplace_back(xoffAt, end);
  }
  auto overlap = [](double a0, double a1, double b0, double b1) {
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
  };
  double heldTime = 0;
  for (const auto& [from, to] : held) {
    heldTime += overlap(from, to, start, end);
  }
  double busy = 0;
  for (const Frame* frame : image) {
    double carried = frameTime;
    for (const auto& [from, to] : held) {
      carried -= overlap(frame->end - frameTime, frame->end, from, to);
    }
    busy += carried;
  }
  return busy / (end - start - heldTime);
}

void BM_ModemCodeLineUtilisation(benchmark::State& state) {
  const auto bitsPerSecond = static_cast<std::uint32_t>(state.range(0));
  const auto path = std::filesystem::temp_directory_path() /
                    ("kpz-bench-" + std::to_string(::getpid()) + ".trace");
  double utilisation = 0;
  for (auto _ : state) {
    {
      kpz::pc::Trace trace(path.string());
      if (kpz::bench::runQuietDownload(bitsPerSecond, {}, &trace).exitCode != 0) {
        state.SkipWithError("the download failed");
        return;
      }
      trace.flush();
    }
    utilisation = modemCodeUtilisation(readFrames(path), bitsPerSecond);
  }
  std::filesystem::remove(path);
  state.counters["line_utilisation_pct"] = utilisation * 100;
}
BENCHMARK(BM_ModemCodeLineUtilisation)
    ->Arg(57600)
    ->Arg(115200)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
