// The firmware a run sends: the images the build carries, or Intel HEX files
// given with --loader-hex and --modem-hex, read and checked before anything
// runs. The host fills the program's image store with them, as a loader places
// a program's data in memory, and the simulated modem can be told to expect
// exactly them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/image_store_builder.h"
#include "modem/simulated_modem.h"

namespace kpz::host {

enum class FirmwareSource : std::uint8_t {
  kTestFirmware,  // the built-in generated images
  kEmbedded,      // an Intel HEX file embedded at build time
  kFile,          // an Intel HEX file given at run time
};

// "built-in test firmware", "embedded at build time", "file".
std::string sourceName(FirmwareSource source);

struct FirmwareImage {
  FirmwareSource source = FirmwareSource::kTestFirmware;
  std::string path;  // the file, unless test firmware
  std::shared_ptr<const std::vector<std::uint8_t>> stream;
  std::uint16_t crc = 0;  // CRC-16/MCRF4XX of the stream
};

struct Firmware {
  FirmwareImage loader;
  FirmwareImage modemCode;
  firmware::StoreContents store;  // what the image store holds for the run

  // Either image is the built-in test firmware.
  bool carriesTestFirmware() const;
};

struct FirmwareLoad {
  std::optional<Firmware> firmware;
  std::string error;  // one line: "FILE:LINE: what is wrong", or "FILE: why it cannot be read"
  int exitCode = 0;   // EX_DATAERR for a bad file, EX_NOINPUT for one that cannot be read
};

// The images for a run: the build's own for an empty path, else the file's.
FirmwareLoad loadFirmware(const std::string& loaderHex, const std::string& modemHex);

// Fills the program's image store with the firmware; a store of the build's
// own images is left as it is. Empty, or what went wrong.
std::string fillImageStore(const Firmware& firmware);

// Tells the simulated modem to expect every image that is not test firmware.
void expectFirmware(const Firmware& firmware, modem::ModemConfig& config);

// The build's own images, for --version: "built-in test firmware" or
// "embedded at build time from FILE", with their sizes.
std::string builtInFirmwareText();

// What --show-firmware prints: each image's source, size, records, runs,
// start address and CRC, and the modem code's chunks and progress step.
std::string firmwareReport(const Firmware& firmware);

}  // namespace kpz::host
