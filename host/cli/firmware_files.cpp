/*
 * Chooses the images of a run and carries them, from Intel HEX files or from the build, into the
 * program's global image store and into what the simulated modem expects. loadFirmware reads and
 * checks without changing the store; fillImageStore then lays the result out in it, and
 * expectFirmware hands the same streams to the modem. The built-in images are themselves read out
 * of the store, so loadFirmware and builtInFirmwareText see the build's own only as long as no
 * file's image has been placed there.
 */
#include "host/cli/firmware_files.h"

#include <sysexits.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "firmware/crc16.h"
#include "firmware/hex_file.h"
#include "firmware/image_records.h"
#include "image/embedded_streams.h"
#include "image/image_store.h"
#include "trace/number_format.h"

namespace kpz::host {
namespace {

using Stream = std::vector<std::uint8_t>;

// The mask keeps the result at four digits, which fit the buffer with their terminator: 0x1F gives
// "001F".
std::string hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value & 0xFFFFu);
  return text;
}

// The CRC has to be taken before the stream is moved into shared ownership, as the parameter no
// longer holds the bytes afterwards.
FirmwareImage imageOf(FirmwareSource source, std::string path, Stream stream) {
  const std::uint16_t crc = firmware::crcOfBytes(stream);
  return {source, std::move(path), std::make_shared<const Stream>(std::move(stream)), crc};
}

FirmwareImage builtInImage(const char* file, Stream stream) {
  // The file name alone tells the two kinds of build apart: an empty one means test firmware, and
  // the image's path then stays empty too.
  const bool embedded = file[0] != '\0';
  return imageOf(embedded ? FirmwareSource::kEmbedded : FirmwareSource::kTestFirmware,
                 embedded ? file : "", std::move(stream));
}

// The file's image, or the error and exit code when it is missing or bad.
bool readImage(const std::string& path, const firmware::StreamLimits& limits, FirmwareImage& image,
               FirmwareLoad& load) {
  firmware::HexReadResult read = firmware::readHexFile(path, limits);
  if (!read.error.empty()) {
    load.error = std::move(read.error);
    // A file that cannot be read gives 66; one that was read but breaks the format or the limits
    // gives 65. In both cases image keeps its former value, as it is assigned only after a good
    // read.
    load.exitCode = read.unreadable ? EX_NOINPUT : EX_DATAERR;
    return false;
  }
  image = imageOf(FirmwareSource::kFile, path, std::move(read.stream));
  return true;
}

// Differs from sourceName in that it names the file as well, for the reports on a single image.
std::string describeSource(const FirmwareImage& image) {
  switch (image.source) {
    case FirmwareSource::kTestFirmware:
      return "built-in test firmware";
    case FirmwareSource::kEmbedded:
      return "embedded at build time from " + image.path;
    case FirmwareSource::kFile:
      return image.path;
  }
  return "";
}

// Follows image.stream without a check, so the image has to come from imageOf; a default
// FirmwareImage holds a null pointer.
std::string imageReport(std::string_view name, const FirmwareImage& image) {
  using trace::withThousands;
  const firmware::ImageFacts facts = firmware::imageFacts(*image.stream);
  std::string text = std::string(name) + ": " + describeSource(image) + "\n";
  text += "  " + withThousands(facts.bytes) + " bytes, " + withThousands(facts.records) +
          " records, " + withThousands(facts.dataBytes) + " data bytes in " +
          withThousands(facts.dataRecords) + " Data records\n";
  text += "  " + std::to_string(facts.runs.size()) + (facts.runs.size() == 1 ? " run" : " runs") +
          ":\n";
  for (const firmware::ImageRun& run : facts.runs) {
    text += "    segment " + hex4(run.segment) + ": " + withThousands(run.dataBytes) +
            " data bytes in " + withThousands(run.dataRecords) +
            (run.dataRecords == 1 ? " record\n" : " records\n");
  }
  // A start address is optional in an image, so the line is left out when the records give none.
  if (facts.hasStart) {
    text += "  start address " + hex4(facts.startCs) + ":" + hex4(facts.startIp) + "\n";
  }
  text += "  CRC-16/MCRF4XX 0x" + hex4(image.crc) + "\n";
  return text;
}

}  // namespace

std::string sourceName(FirmwareSource source) {
  switch (source) {
    case FirmwareSource::kTestFirmware:
      return "built-in test firmware";
    case FirmwareSource::kEmbedded:
      return "embedded at build time";
    case FirmwareSource::kFile:
      return "file";
  }
  return "";
}

bool Firmware::carriesTestFirmware() const {
  return loader.source == FirmwareSource::kTestFirmware ||
         modemCode.source == FirmwareSource::kTestFirmware;
}

// Begins with the build's images and replaces those for which a path is given, the loader first:
// with two bad files the error is the loader's. On any failure load.firmware stays empty, and
// error and exitCode say why.
FirmwareLoad loadFirmware(const std::string& loaderHex, const std::string& modemHex) {
  FirmwareLoad load;
  Firmware firmware;
  firmware.loader = builtInImage(embeddedLoaderFile, loaderStream());
  firmware.modemCode = builtInImage(embeddedModemCodeFile, modemCodeStream());
  if (!loaderHex.empty() && !readImage(loaderHex, firmware::kLoaderLimits, firmware.loader, load)) {
    return load;
  }
  if (!modemHex.empty() &&
      !readImage(modemHex, firmware::kModemCodeLimits, firmware.modemCode, load)) {
    return load;
  }
  // The readers' limits leave the builder nothing to refuse; should it, the
  // fault is this program's.
  try {
    // The modem code alone decides the branch. A loader file without a modem code file still runs
    // with the build's chunk table, CRC and step, since those describe only the modem code.
    if (modemHex.empty()) {
      // The build's modem code keeps the chunks, the CRC and the step it was
      // built with, so that a store damaged at build time is still caught.
      firmware.store.loader = *firmware.loader.stream;
      firmware.store.modemCode = *firmware.modemCode.stream;
      for (std::size_t entry = 0; entry < firmware::kChunkCount; ++entry) {
        firmware.store.chunkLengths[entry] = modemCodeChunks.length[entry];
      }
      firmware.store.expectedModemCodeCrc = expectedModemCodeCrc;
      firmware.store.progressStep = progressStep;
    } else {
      // Modem code from a file has no values from the build, so its chunks, CRC and step are
      // worked out from the bytes.
      firmware.store = firmware::storeFor(*firmware.loader.stream, *firmware.modemCode.stream);
    }
  } catch (const std::invalid_argument& error) {
    load.error = std::string("internal error: ") + error.what();
    load.exitCode = EX_SOFTWARE;
    return load;
  }
  load.firmware = std::move(firmware);
  return load;
}

std::string fillImageStore(const Firmware& firmware) {
  if (firmware.loader.source != FirmwareSource::kFile &&
      firmware.modemCode.source != FirmwareSource::kFile) {
    return {};
  }
  // Done before the store is cleared, so that the layout is complete by the time the old contents
  // go.
  const firmware::StoreLayout layout = firmware::layOut(firmware.store);
  // The readers' limits keep every block within its 65,535 bytes, so the
  // blocks always fit; a layout that does not is a fault of this program.
  if (layout.memory.size() > sizeof imageStore.memory) {
    return "internal error: the images need " + std::to_string(layout.memory.size()) +
           " bytes of the image store's " + std::to_string(sizeof imageStore.memory);
  }
  // One file is enough to rewrite the whole memory, the other image included. Clearing it first
  // leaves nothing of longer former images behind the new ones.
  std::memset(imageStore.memory, 0, sizeof imageStore.memory);
  std::memcpy(imageStore.memory, layout.memory.data(), layout.memory.size());
  // The table has to change together with the memory: a base or length left from the former images
  // would make the program read the wrong bytes as modem code.
  for (std::size_t entry = 0; entry < firmware::kChunkCount; ++entry) {
    imageStore.modemCodeChunks.base[entry] = layout.bases[entry];
    imageStore.modemCodeChunks.length[entry] = firmware.store.chunkLengths[entry];
  }
  imageStore.loaderBase = layout.loaderBase;
  // The cast loses nothing for a loader file, because its reader refuses more than 65,535 bytes,
  // the largest value 16 bits hold.
  imageStore.loaderLength = static_cast<std::uint16_t>(firmware.store.loader.size());
  imageStore.expectedModemCodeCrc = firmware.store.expectedModemCodeCrc;
  imageStore.progressStep = firmware.store.progressStep;
  return {};
}

// Shares the streams with config, which may therefore outlive firmware. For test firmware the
// field is left as it was, so a run with one file and one test image sets only one of the two.
void expectFirmware(const Firmware& firmware, modem::ModemConfig& config) {
  if (firmware.loader.source != FirmwareSource::kTestFirmware) {
    config.expectedLoader = firmware.loader.stream;
  }
  if (firmware.modemCode.source != FirmwareSource::kTestFirmware) {
    config.expectedModemCode = firmware.modemCode.stream;
  }
}

std::string builtInFirmwareText() {
  const FirmwareImage loader = builtInImage(embeddedLoaderFile, loaderStream());
  const FirmwareImage modemCode = builtInImage(embeddedModemCodeFile, modemCodeStream());
  char crc[8];
  // This is the CRC the store expects, not the one builtInImage computes from the bytes, which
  // imageReport prints.
  std::snprintf(crc, sizeof crc, "%04X", static_cast<unsigned>(expectedModemCodeCrc));
  return "loader image: " + describeSource(loader) + ", " + std::to_string(loader.stream->size()) +
         " bytes\n" + "modem code image: " + describeSource(modemCode) + ", " +
         std::to_string(modemCode.stream->size()) + " bytes, CRC-16 0x" + crc + "\n";
}

std::string firmwareReport(const Firmware& firmware) {
  using trace::withThousands;
  std::string text = imageReport("loader", firmware.loader);
  text += "  one block of " + withThousands(firmware.store.loader.size()) + " bytes\n";
  text += imageReport("modem code", firmware.modemCode);
  text += "  chunks:";
  for (const std::uint16_t length : firmware.store.chunkLengths) {
    text += ' ';
    text += withThousands(length);
  }
  const std::size_t total = firmware.store.modemCode.size();
  const std::size_t step = firmware.store.progressStep;
  // Counts whole steps only: 10,000 bytes at a step of 300 fill 33 cells. The test for zero keeps
  // an unset step from dividing by zero.
  const std::size_t cells = step == 0 ? 0 : total / step;
  text += "\n  progress step " + withThousands(step) + " bytes (" + std::to_string(cells) +
          " of 50 cells)\n";
  return text;
}

}  // namespace kpz::host
