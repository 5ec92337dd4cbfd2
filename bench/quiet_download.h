// One quiet download run in this process, as `kpz --fast /q` runs it: the
// program on a fresh simulated PC against the simulated modem, for the
// benchmarks and the noise campaign.
#pragma once

#include <cstdint>
#include <functional>

#include "modem/simulated_modem.h"
#include "pc/machine.h"
#include "sim/trace.h"

namespace kpz::bench {

struct QuietDownload {
  int exitCode = -1;
  pc::Nanoseconds simulated = 0;  // from power-on to the program's end
  std::uint64_t frames = 0;       // put on the wire, both ways, by the program's end
};

// Runs the program with /q and the rate's /b switch against a modem of this
// configuration, with an optional trace of the line. When given, inspect sees
// the modem once the program has ended and the modem has had a second and a
// half to start what it received.
QuietDownload runQuietDownload(
    std::uint32_t bitsPerSecond, const modem::ModemConfig& modemConfig = {},
    pc::Trace* trace = nullptr,
    const std::function<void(const modem::SimulatedModem&)>& inspect = nullptr);

}  // namespace kpz::bench
