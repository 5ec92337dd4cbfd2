/*
 * Runs the real program entry in this process, on a machine, DOS environment and modem built anew
 * for each call. The machine and the environment must be made current before kpzMain starts, and
 * the results are read while those objects still exist.
 */
#include "bench/quiet_download.h"

#include <filesystem>
#include <string>

#include "driver/main_sequence.h"
#include "driver/program_state.h"
#include "pc/dos.h"

namespace kpz::bench {
namespace {

// After its verdict the modem restarts into what it received (the new
// firmware takes 1 s).
constexpr pc::Nanoseconds kModemSettles = 1500 * pc::kMillisecond;

}  // namespace

QuietDownload runQuietDownload(std::uint32_t bitsPerSecond, const modem::ModemConfig& modemConfig,
                               pc::Trace* trace,
                               const std::function<void(const modem::SimulatedModem&)>& inspect) {
  // Program state is global and outlives a run, so a second download would otherwise start from
  // what the first one left.
  resetProgramState();
  pc::Machine machine;
  machine.makeCurrent();
  pc::MemorySink output;
  pc::KeyQueue keys;
  pc::DosEnvironment dos(output, keys);
  dos.makeCurrent();
  // No configuration file: the download alone.
  dos.setWorkingDirectory(std::filesystem::path("/nonexistent/kpz-bench"));
  modem::SimulatedModem modem(machine.scheduler(), machine.line(), modemConfig);
  machine.line().setTrace(trace);

  std::string program = "kpz";
  std::string quiet = "/q";
  std::string rate = "/b=" + std::to_string(bitsPerSecond);
  char* argv[] = {program.data(), quiet.data(), rate.data()};
  QuietDownload download;
  download.exitCode = kpzMain(3, argv);
  dos.flush();
  // Time and frames are taken before the settling wait below, which therefore does not count in
  // either figure.
  download.simulated = machine.now();
  // The line counts frames by sender and byte value, so the total is a sum over both sides and all
  // 256 values.
  for (int byte = 0; byte < 256; ++byte) {
    for (const pc::LineSide side : {pc::LineSide::kPc, pc::LineSide::kFar}) {
      download.frames += machine.line().framesSent(side, static_cast<std::uint8_t>(byte));
    }
  }
  if (inspect) {
    machine.scheduler().runUntil(machine.now() + kModemSettles);
    inspect(modem);
  }
  machine.line().setTrace(nullptr);
  return download;
}

}  // namespace kpz::bench
