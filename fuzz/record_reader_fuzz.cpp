// Any byte stream through the modem's record reader: it never reads or writes
// outside its buffers and the flash, and every stream ends in one of its
// answers or is still waiting for more. The first input byte picks the image
// kind and whether each record's checksum is made right before it is read, so
// that random inputs also reach the data, segment and end records.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "modem/flash.h"
#include "modem/record_reader.h"
#include "wire/contract.h"

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "record reader: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kpz::modem::ReadStep;
  if (size == 0) {
    return 0;
  }
  const bool loader = (data[0] & 1) != 0;
  const bool repairChecksums = (data[0] & 2) != 0;
  std::vector<std::uint8_t> stream(data + 1, data + size);
  if (repairChecksums) {
    std::size_t at = 0;
    while (at + 5 <= stream.size()) {
      const std::size_t end = at + 4 + stream[at];  // the checksum's place
      if (end >= stream.size()) {
        break;
      }
      std::uint8_t sum = 0;
      for (std::size_t i = at; i < end; ++i) {
        sum = static_cast<std::uint8_t>(sum + stream[i]);
      }
      stream[end] = static_cast<std::uint8_t>(-sum);
      at = end + 1;
    }
  }

  // One flash for all inputs: erasing it is cheap when little was written.
  static kpz::modem::Flash flash;
  flash.erase();
  kpz::modem::RecordReader reader(
      flash, loader ? kpz::modem::ImageKind::kLoader : kpz::modem::ImageKind::kModemCode);
  std::uint32_t records = 0;
  std::uint64_t programmed = 0;
  bool finished = false;
  for (const std::uint8_t byte : stream) {
    const ReadStep step = reader.take(byte);
    programmed += step.bytesProgrammed;
    check(reader.records() >= records, "record count went back");
    records = reader.records();
    if (finished) {
      check(step.kind == ReadStep::Kind::kMore && step.pagesProgrammed == 0,
            "a finished reader took a byte");
      continue;
    }
    switch (step.kind) {
      case ReadStep::Kind::kMore:
      case ReadStep::Kind::kRecord:
        break;
      case ReadStep::Kind::kEnd:
        check(step.status == kpz::wire::kSuccess || step.status == kpz::wire::kBadCrc,
              "verdict other than 20 or 25");
        finished = true;
        break;
      case ReadStep::Kind::kFailed:
        check(step.status == kpz::wire::kBadLineChecksum || step.status == kpz::wire::kWriteError,
              "error other than 24 or 28");
        finished = true;
        break;
    }
    check(finished == reader.finished(), "finished() disagrees with the steps");
  }
  // Only programmed bytes leave the erased state, and only data bytes are programmed.
  check(flash.programmedCells() <= programmed, "flash cells changed that were not programmed");
  check(programmed <= reader.dataBytes() + kpz::modem::kDescriptorLength,
        "more bytes programmed than data came");
  return 0;
}
