// The loader's and the boot firmware's reader of an image stream: Intel HEX
// records held as raw bytes (length, address high and low, type, data,
// checksum), read one byte at a time. Data goes through a one-page buffer into
// the flash model; the end record flushes the last page and checks the image
// descriptor (wire/image_records.h), which gives the verdict.
//
// The reader knows nothing of time: it says how much flash it programmed while
// taking a byte, and the modem turns that into a programming pause.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "modem/flash.h"
#include "modem/image_crc.h"
#include "wire/contract.h"
#include "wire/image_records.h"

namespace kpz::modem {

enum class ImageKind : std::uint8_t { kLoader, kModemCode };

namespace record_type = wire::record_type;
using wire::kDescriptorLength;
using wire::kDescriptorSegment;

inline constexpr std::uint32_t kFlashPageSize = 128;  // bytes programmed in one operation

using Descriptor = std::array<std::uint8_t, kDescriptorLength>;

// The tag an image of this kind carries in its descriptor.
std::array<std::uint8_t, 4> descriptorTag(ImageKind kind);

// What taking one byte did.
struct ReadStep {
  enum class Kind : std::uint8_t {
    kMore,    // inside a record, or the reader has finished and ignores the byte
    kRecord,  // a good record other than the end record has been read
    kEnd,     // the end record has been read; status holds the verdict (20 or 25)
    kFailed,  // the stream is refused; status holds the error (24 or 28)
  };
  Kind kind = Kind::kMore;
  std::uint8_t recordType = 0;  // kRecord and kEnd: the type of the record just read
  std::uint8_t status = 0;
  std::uint32_t pagesProgrammed = 0;  // flash pages written while taking this byte
  std::uint32_t bytesProgrammed = 0;  // bytes in those pages
};

class RecordReader {
 public:
  RecordReader(Flash& flash, ImageKind kind) : flash_(flash), kind_(kind) {}

  // Takes the next byte of the stream. After kEnd or kFailed every further
  // byte is ignored. A byte inside a record is only kept and summed; the
  // rest waits for the record's last byte.
  ReadStep take(std::uint8_t byte) {
    record_[taken_] = byte;
    sum_ = static_cast<std::uint8_t>(sum_ + byte);
    if (++taken_ != expected_) [[likely]] {
      return {};
    }
    return boundary();
  }
  // Takes bytes while they stay inside the record being read, none of them
  // its first or its last: how many of the `count` it took. Each is taken as
  // take() would, which would say kMore for every one.
  std::size_t takeInside(const std::uint8_t* bytes, std::size_t count) {
    const std::size_t room = expected_ - taken_ - 1;
    const std::size_t n = count < room ? count : room;
    std::uint8_t* to = record_.data() + taken_;
    std::uint8_t sum = sum_;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      // Eight bytes at once, summed as four pairs in 16-bit lanes that the
      // multiplication adds up into the top lane, none of them overflowing.
      const std::uint64_t word = eightAt(bytes + i);
      std::memcpy(to + i, &word, sizeof word);
      constexpr std::uint64_t kLowBytes = 0x00FF00FF00FF00FFu;
      const std::uint64_t pairs = (word & kLowBytes) + ((word >> 8) & kLowBytes);
      sum = static_cast<std::uint8_t>(sum + ((pairs * 0x0001000100010001u) >> 48));
    }
    for (; i < n; ++i) {
      to[i] = bytes[i];
      sum = static_cast<std::uint8_t>(sum + bytes[i]);
    }
    sum_ = sum;
    taken_ += static_cast<std::uint32_t>(n);
    return n;
  }

  bool finished() const { return finished_; }
  ImageKind kind() const { return kind_; }
  // Records whose last byte has been taken, counted from 1, a refused one included.
  std::uint32_t records() const { return records_; }
  // The image's data bytes other than the descriptor's.
  std::uint32_t dataBytes() const { return dataBytes_; }
  const std::optional<Descriptor>& descriptor() const { return descriptor_; }
  // CS and IP of the Start Segment Address record, once read.
  const std::optional<std::array<std::uint16_t, 2>>& startAddress() const { return start_; }

 private:
  // Once the length byte, once the record's last byte; out of the per-byte path.
  [[gnu::noinline]] ReadStep boundary();
  ReadStep finishRecord();
  bool storeData(ReadStep& step);
  bool flushPage(ReadStep& step);
  // Programs `value` into the page's `slot`; false when the cell cannot take it.
  bool programSlot(std::uint32_t slot, std::uint8_t value) {
    if (!programVerifies(page_[slot], value)) {
      return false;
    }
    page_[slot] = programmedCell(page_[slot], value);
    pageFilled_[slot / 64] |= std::uint64_t{1} << (slot % 64);
    return true;
  }
  // Marks the page's slots from `from` up to `end` (at most kFlashPageSize) filled.
  void markFilled(std::uint32_t from, std::uint32_t end) {
    pageFilled_[0] |= slotBits(std::min(from, 64u), std::min(end, 64u));
    pageFilled_[1] |= slotBits(std::max(from, 64u) - 64, std::max(end, 64u) - 64);
  }
  // Bits `from` up to `end` of a word (from <= end <= 64).
  static std::uint64_t slotBits(std::uint32_t from, std::uint32_t end) {
    if (from >= end) {
      return 0;
    }
    const std::uint32_t width = end - from;
    const std::uint64_t ones = width == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << width) - 1;
    return ones << from;
  }
  std::uint8_t verdict() const;
  ReadStep fail(ReadStep step, std::uint8_t status);

  Flash& flash_;
  ImageKind kind_;
  bool finished_ = false;

  // The record being read, as it came: length, address high and low, type,
  // data and checksum. `expected_` is 1 until the length byte is in, then the
  // record's whole length.
  static constexpr std::size_t kHeaderLength = 4;
  std::array<std::uint8_t, kHeaderLength + 255 + 1> record_{};
  std::uint32_t taken_ = 0;
  std::uint32_t expected_ = 1;
  std::uint8_t sum_ = 0;
  // The record's fields, once it is whole.
  std::uint8_t length_ = 0;
  std::uint16_t address_ = 0;
  std::uint8_t type_ = 0;
  const std::uint8_t* data() const { return record_.data() + kHeaderLength; }

  std::uint32_t records_ = 0;
  std::uint16_t segment_ = 0;
  std::uint32_t dataBytes_ = 0;
  std::uint16_t dataCrc_ = kImageCrcInitial;
  std::optional<Descriptor> descriptor_;
  std::optional<std::array<std::uint16_t, 2>> start_;

  // The page being gathered before it is programmed.
  std::optional<std::uint32_t> pageBase_;
  std::array<std::uint8_t, kFlashPageSize> page_{};
  // The page's filled slots, a bit each: slots 0 to 63 in the first word.
  static_assert(kFlashPageSize == 128, "the filled slots are two words");
  std::array<std::uint64_t, 2> pageFilled_{};
  static std::uint32_t nextSlot(const std::array<std::uint64_t, 2>& filled, std::uint32_t from,
                                bool isFilled);
};

}  // namespace kpz::modem
