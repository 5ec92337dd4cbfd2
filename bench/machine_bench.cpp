// The simulated PC's own speed: events per second on a bare machine, and the
// serial link pumping bytes at 115200 bit/s through the program's rings and
// UART handler to a far end, as simulated seconds per CPU second.

#include <benchmark/benchmark.h>

#include <cstdint>

#include "driver/program_state.h"
#include "pc/machine.h"
#include "platform/pc_platform.h"
#include "serial/interrupt_hooks.h"
#include "serial/serial_port.h"
#include "serial/tick_timers.h"
#include "settings/link_settings.h"

namespace {

using kpz::pc::Machine;
using kpz::pc::Nanoseconds;

// Counts what arrives and answers nothing.
class CountingFarEnd : public kpz::pc::LineReceiver {
 public:
  explicit CountingFarEnd(kpz::pc::LineRate rate) : rate_(rate) {}
  kpz::pc::LineRate receiveRate() const override { return rate_; }
  void frameReceived(const kpz::pc::ReceivedFrame&) override { ++bytes; }
  std::uint64_t bytes = 0;

 private:
  kpz::pc::LineRate rate_;
};

// A machine that only keeps time: the timer tick and its BIOS handler.
void BM_MachineEvents(benchmark::State& state) {
  Machine machine;
  machine.makeCurrent();
  for (auto _ : state) {
    machine.idle();
  }
  state.counters["events"] = benchmark::Counter(
      static_cast<double>(machine.scheduler().eventsRun()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MachineEvents);

// The image transmitters' loop: queue, kick while not busy, otherwise kick and
// spin until the ring has room again.
void BM_SerialLinkAt115200(benchmark::State& state) {
  Machine machine;
  machine.makeCurrent();
  CountingFarEnd far(kpz::pc::LineRate{1});
  machine.line().attach(kpz::pc::LineSide::kFar, &far);
  kpz::resetProgramState();
  kpz::linkSettings.divisor = 1;
  kpz::openPort();
  const Nanoseconds start = machine.now();
  std::uint8_t byte = 0;
  for (auto _ : state) {
    if (kpz::queueByte(byte++) == 0) {
      kpz::kickTransmitter();
    } else {
      while (static_cast<std::uint16_t>(kpz::serialPort.txRing.writeIndex -
                                        kpz::serialPort.txRing.readIndex) %
                 kpz::kTxRingSize >
             10) {
        kpz::kickTransmitter();
        kpz::PcPlatform::idle();
      }
    }
  }
  kpz::closePort();
  machine.line().attach(kpz::pc::LineSide::kFar, nullptr);
  const double simulated = static_cast<double>(machine.now() - start) / 1e9;
  state.counters["sim_s_per_cpu_s"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
  state.counters["bytes_out"] = benchmark::Counter(static_cast<double>(far.bytes));
  state.SetBytesProcessed(static_cast<std::int64_t>(far.bytes));
}
BENCHMARK(BM_SerialLinkAt115200);

}  // namespace
