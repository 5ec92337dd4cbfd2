// Throughput of the start-up image check: the program's table-free CRC over
// the embedded modem code, beside a table-driven byte-wise CRC-16/MCRF4XX of
// the same image for comparison.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "image/image_store.h"

namespace {

std::int64_t modemCodeBytes() {
  std::int64_t bytes = 0;
  for (int entry = 0; entry < kpz::kModemCodeChunkCount; ++entry) {
    bytes += kpz::modemCodeChunks.length[entry];
  }
  return bytes;
}

void BM_ModemCodeCrc(benchmark::State& state) {
  for (auto _ : state) {
    kpz::imageCrcState = {};
    benchmark::DoNotOptimize(kpz::modemCodeCrc());
  }
  kpz::imageCrcState = {};
  state.SetBytesProcessed(state.iterations() * modemCodeBytes());
}
BENCHMARK(BM_ModemCodeCrc);

// The classic 256-entry table of the reflected polynomial 0x8408.
constexpr std::array<std::uint16_t, 256> kCrcTable = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned crc = byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0x8408u : crc >> 1;
    }
    table[byte] = static_cast<std::uint16_t>(crc);
  }
  return table;
}();

void BM_TableDrivenCrcReference(benchmark::State& state) {
  for (auto _ : state) {
    std::uint16_t crc = 0xFFFF;
    for (int entry = 0; entry < kpz::kModemCodeChunkCount; ++entry) {
      const std::uint8_t* block = kpz::paragraphBytes(kpz::modemCodeChunks.base[entry]);
      for (std::uint16_t i = 0; i < kpz::modemCodeChunks.length[entry]; ++i) {
        crc = static_cast<std::uint16_t>((crc >> 8) ^ kCrcTable[(crc ^ block[i]) & 0xFFu]);
      }
    }
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(state.iterations() * modemCodeBytes());
}
BENCHMARK(BM_TableDrivenCrcReference);

}  // namespace
