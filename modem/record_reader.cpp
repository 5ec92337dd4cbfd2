#include "modem/record_reader.h"

#include <algorithm>
#include <bit>
#include <span>

#include "wire/contract.h"

namespace kpz::modem {

std::array<std::uint8_t, 4> descriptorTag(ImageKind kind) {
  return kind == ImageKind::kLoader ? wire::kLoaderTag : wire::kModemCodeTag;
}

ReadStep RecordReader::boundary() {
  if (finished_) {
    taken_ = 0;
    return {};
  }
  if (taken_ == 1) {
    expected_ = kHeaderLength + 1 + record_[0];
    return {};
  }
  return finishRecord();
}

ReadStep RecordReader::fail(ReadStep step, std::uint8_t status) {
  finished_ = true;
  step.kind = ReadStep::Kind::kFailed;
  step.status = status;
  return step;
}

// Called with the checksum byte taken: all 5 + n bytes of a good record add up to 0.
ReadStep RecordReader::finishRecord() {
  ++records_;
  const bool checksumGood = sum_ == 0;
  sum_ = 0;
  taken_ = 0;
  expected_ = 1;
  length_ = record_[0];
  address_ = static_cast<std::uint16_t>(record_[1] << 8 | record_[2]);
  type_ = record_[3];
  ReadStep step;
  step.recordType = type_;
  if (!checksumGood) {
    return fail(step, wire::kBadLineChecksum);
  }
  const std::span<const std::uint8_t> data(this->data(), length_);
  // A record whose type or length does not fit its kind is as unusable as one
  // with a bad checksum; the firmware has only the one code for a bad line.
  switch (type_) {
    case record_type::kData:
      if (!storeData(step)) {
        return fail(step, wire::kWriteError);
      }
      step.kind = ReadStep::Kind::kRecord;
      return step;
    case record_type::kExtendedSegmentAddress:
      if (length_ != 2) {
        return fail(step, wire::kBadLineChecksum);
      }
      segment_ = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
      step.kind = ReadStep::Kind::kRecord;
      return step;
    case record_type::kStartSegmentAddress:
      if (length_ != 4) {
        return fail(step, wire::kBadLineChecksum);
      }
      start_ = std::array<std::uint16_t, 2>{static_cast<std::uint16_t>(data[0] << 8 | data[1]),
                                            static_cast<std::uint16_t>(data[2] << 8 | data[3])};
      step.kind = ReadStep::Kind::kRecord;
      return step;
    case record_type::kEndOfFile:
      if (length_ != 0) {
        return fail(step, wire::kBadLineChecksum);
      }
      if (!flushPage(step)) {
        return fail(step, wire::kWriteError);
      }
      finished_ = true;
      step.kind = ReadStep::Kind::kEnd;
      step.status = verdict();
      return step;
    default:
      return fail(step, wire::kBadLineChecksum);
  }
}

// Puts a good Data record's bytes into the page buffer, programming the page
// before whenever a byte belongs to another one. Offsets wrap within the
// segment, as the format defines; an address beyond the flash is a write error.
bool RecordReader::storeData(ReadStep& step) {
  const bool isDescriptor = !descriptor_ && length_ == kDescriptorLength &&
                            segment_ == kDescriptorSegment && address_ == 0;
  if (isDescriptor) {
    descriptor_.emplace();
    std::copy_n(data(), kDescriptorLength, descriptor_->begin());
  }
  // The CRC and the count are kept in registers for the record and stored
  // once, not after each byte.
  std::uint16_t crc = dataCrc_;
  std::uint32_t counted = dataBytes_;
  bool stored = true;
  const std::uint32_t first = 16u * segment_ + address_;
  if (!isDescriptor && pageBase_ && address_ + length_ <= 0x10000u &&
      first + length_ <= kFlashSize && first >= *pageBase_ &&
      first + length_ <= *pageBase_ + kFlashPageSize) [[likely]] {
    // The whole record falls in the page being gathered, without wrapping
    // within its segment: the checks of each byte's address all pass. When
    // a cell does not take its byte, the loop below programs the bytes up to
    // it, its address checks passing as here.
    const std::uint32_t from = first - *pageBase_;
    if (allVerify(page_.data() + from, data(), length_)) [[likely]] {
      programAll(page_.data() + from, data(), length_);
      markFilled(from, from + length_);
      dataCrc_ = imageCrcBytes(crc, data(), length_);
      dataBytes_ = counted + length_;
      return true;
    }
  }
  for (std::size_t i = 0; i < length_; ++i) {
    const std::uint8_t value = data()[i];
    if (!isDescriptor) {
      crc = imageCrcByte(crc, value);
      ++counted;
    }
    const auto offset = static_cast<std::uint16_t>(address_ + i);
    const std::uint32_t address = 16u * segment_ + offset;
    if (address >= kFlashSize) {
      stored = false;
      break;
    }
    const std::uint32_t base = address - address % kFlashPageSize;
    if (pageBase_ && *pageBase_ != base && !flushPage(step)) {
      stored = false;
      break;
    }
    if (!pageBase_) {
      pageBase_ = base;
      pageFilled_ = {};
      page_.fill(kErasedByte);
    }
    const std::uint32_t slot = address - base;
    if (!programSlot(slot, value)) {
      stored = false;
      break;
    }
  }
  dataCrc_ = crc;
  dataBytes_ = counted;
  return stored;
}

// Programs the gathered page, one flash operation for each run of filled cells.
bool RecordReader::flushPage(ReadStep& step) {
  if (!pageBase_) {
    return true;
  }
  const std::uint32_t base = *pageBase_;
  pageBase_.reset();
  ++step.pagesProgrammed;
  step.bytesProgrammed +=
      static_cast<std::uint32_t>(std::popcount(pageFilled_[0]) + std::popcount(pageFilled_[1]));
  // The page's filled slots searched a word at a time for the runs of filled
  // slots, each programmed as one.
  const std::array<std::uint64_t, 2>& filled = pageFilled_;
  std::uint32_t slot = nextSlot(filled, 0, true);
  while (slot < kFlashPageSize) {
    const std::uint32_t end = nextSlot(filled, slot, false);
    if (!flash_.program(base + slot, std::span(page_.data() + slot, end - slot))) {
      return false;
    }
    slot = nextSlot(filled, end, true);
  }
  return true;
}

// The first slot from `from` on that is filled (or, with `isFilled` false,
// empty), or kFlashPageSize when there is none.
std::uint32_t RecordReader::nextSlot(const std::array<std::uint64_t, 2>& filled, std::uint32_t from,
                                     bool isFilled) {
  while (from < kFlashPageSize) {
    std::uint64_t word = filled[from / 64];
    if (!isFilled) {
      word = ~word;
    }
    word >>= from % 64;
    if (word != 0) {
      return from + static_cast<std::uint32_t>(std::countr_zero(word));
    }
    from = (from / 64 + 1) * 64;
  }
  return kFlashPageSize;
}

std::uint8_t RecordReader::verdict() const {
  if (!descriptor_) {
    return wire::kBadCrc;
  }
  const Descriptor& d = *descriptor_;
  const auto tag = descriptorTag(kind_);
  constexpr std::size_t c = wire::kDescriptorCountAt;
  const std::uint32_t count =
      static_cast<std::uint32_t>(d[c]) | static_cast<std::uint32_t>(d[c + 1]) << 8 |
      static_cast<std::uint32_t>(d[c + 2]) << 16 | static_cast<std::uint32_t>(d[c + 3]) << 24;
  const auto crc =
      static_cast<std::uint16_t>(d[wire::kDescriptorCrcAt] | d[wire::kDescriptorCrcAt + 1] << 8);
  const bool good = std::equal(tag.begin(), tag.end(), d.begin()) && count == dataBytes_ &&
                    crc == dataCrc_ &&
                    std::all_of(d.begin() + wire::kDescriptorZerosAt, d.end(),
                                [](std::uint8_t b) { return b == 0; });
  return good ? wire::kSuccess : wire::kBadCrc;
}

}  // namespace kpz::modem
