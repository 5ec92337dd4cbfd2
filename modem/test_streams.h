// Test helpers for the modem: record streams built to order and the
// embedded images as whole streams.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "image/embedded_streams.h"
#include "modem/image_crc.h"
#include "modem/record_reader.h"

namespace kpz::modem::testing {

using Bytes = std::vector<std::uint8_t>;

// One record as it goes on the wire, checksum appended.
inline std::vector<std::uint8_t> record(std::uint8_t type, std::uint16_t address,
                                        std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()),
                                     static_cast<std::uint8_t>(address >> 8),
                                     static_cast<std::uint8_t>(address), type};
  for (const std::uint8_t b : data) {
    bytes.push_back(b);
  }
  std::uint8_t sum = 0;
  for (const std::uint8_t b : bytes) {
    sum = static_cast<std::uint8_t>(sum + b);
  }
  bytes.push_back(static_cast<std::uint8_t>(-sum));
  return bytes;
}

// Builds an image stream of the embedded images' shape: runs of Data records
// under Extended Segment Address records, a descriptor at F7FF:0000 computed
// over all other data, a Start Segment Address record and the end record.
class StreamBuilder {
 public:
  explicit StreamBuilder(ImageKind kind) : kind_(kind) {}

  // A run of `count` bytes from offset 0 of `segment`, in 16-byte records;
  // the byte values follow from their position.
  StreamBuilder& run(std::uint16_t segment, std::uint32_t count, std::uint8_t seed = 0) {
    segment_ = segment;
    items_.push_back({Item::kSegment, segment, {}});
    for (std::uint32_t offset = 0; offset < count; offset += 16) {
      std::vector<std::uint8_t> bytes;
      for (std::uint32_t i = offset; i < std::min(count, offset + 16); ++i) {
        bytes.push_back(static_cast<std::uint8_t>(i * 7 + (i >> 8) + seed));
      }
      data(static_cast<std::uint16_t>(offset), bytes);
    }
    return *this;
  }
  StreamBuilder& data(std::uint16_t address, std::vector<std::uint8_t> bytes) {
    items_.push_back({Item::kData, address, std::move(bytes)});
    return *this;
  }
  // The descriptor goes where this is called; its contents are filled in by bytes().
  StreamBuilder& descriptor() {
    items_.push_back({Item::kSegment, kDescriptorSegment, {}});
    items_.push_back({Item::kDescriptor, 0, {}});
    return *this;
  }
  // Changes the descriptor after it has been computed, to make it wrong.
  StreamBuilder& spoilDescriptor(std::function<void(Descriptor&)> spoil) {
    spoil_ = std::move(spoil);
    return *this;
  }

  Descriptor computedDescriptor() const {
    std::uint32_t count = 0;
    std::uint16_t crc = kImageCrcInitial;
    for (const Item& item : items_) {
      if (item.kind == Item::kData) {
        for (const std::uint8_t b : item.bytes) {
          crc = imageCrcStep(crc, b);
          ++count;
        }
      }
    }
    Descriptor d{};
    const auto tag = descriptorTag(kind_);
    std::copy(tag.begin(), tag.end(), d.begin());
    for (int i = 0; i < 4; ++i) {
      d[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(count >> (8 * i));
    }
    d[8] = static_cast<std::uint8_t>(crc);
    d[9] = static_cast<std::uint8_t>(crc >> 8);
    return d;
  }

  // The records of the stream, each as its bytes.
  std::vector<std::vector<std::uint8_t>> records() const {
    Descriptor d = computedDescriptor();
    if (spoil_) {
      spoil_(d);
    }
    std::vector<std::vector<std::uint8_t>> out;
    for (const Item& item : items_) {
      switch (item.kind) {
        case Item::kSegment: {
          const std::array<std::uint8_t, 2> s = {static_cast<std::uint8_t>(item.value >> 8),
                                                 static_cast<std::uint8_t>(item.value)};
          out.push_back(record(record_type::kExtendedSegmentAddress, 0, s));
          break;
        }
        case Item::kData:
          out.push_back(record(record_type::kData, item.value, item.bytes));
          break;
        case Item::kDescriptor:
          out.push_back(record(record_type::kData, 0, d));
          break;
      }
    }
    const std::array<std::uint8_t, 4> start = {0x80, 0x00, 0x00, 0x00};
    out.push_back(record(record_type::kStartSegmentAddress, 0, start));
    out.push_back(record(record_type::kEndOfFile, 0, {}));
    return out;
  }

  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> stream;
    for (const auto& r : records()) {
      stream.insert(stream.end(), r.begin(), r.end());
    }
    return stream;
  }

 private:
  struct Item {
    enum Kind { kSegment, kData, kDescriptor } kind;
    std::uint16_t value;  // segment, or data address
    std::vector<std::uint8_t> bytes;
  };
  ImageKind kind_;
  std::uint16_t segment_ = 0;
  std::vector<Item> items_;
  std::function<void(Descriptor&)> spoil_;
};

// A small sound image of the given kind: two runs and the descriptor.
inline std::vector<std::uint8_t> smallImage(ImageKind kind, std::uint32_t bytes = 1000) {
  return StreamBuilder(kind).run(0xC000, bytes).descriptor().run(0xFC00, 40, 3).bytes();
}

inline std::vector<std::uint8_t> embeddedLoader() {
  return loaderStream();
}

inline std::vector<std::uint8_t> embeddedModemCode() {
  return modemCodeStream();
}

// Where record `count` of a stream ends: the number of bytes it and the
// records before it take.
inline std::size_t recordsEnd(std::span<const std::uint8_t> stream, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t r = 0; r < count && at < stream.size(); ++r) {
    at += 5u + stream[at];
  }
  return at;
}

}  // namespace kpz::modem::testing
