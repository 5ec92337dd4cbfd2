/*
 * Generates the built-in images from their plans and checks a stream against a plan. buildImage
 * makes the data of the runs from the plan's seed, sums up their length and CRC in a descriptor,
 * and only then writes the records. checkImage goes the opposite way: it parses the stream,
 * compares its layout with the plan, and works out the descriptor again from the bytes it finds.
 * Both use descriptorFor, so the two sides share one descriptor layout.
 */
#include "firmware/image_builder.h"

#include <algorithm>

#include "firmware/crc16.h"
#include "firmware/image_records.h"

namespace kpz::firmware {
namespace {

// SplitMix64: a small generator whose output is fixed by its seed on every
// host and compiler, so the images are the same in every build.
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  // Gives out each 64-bit result low byte first, by shifting, so the host's byte order plays no
  // part. left_ starts at 0, so the first call computes a result and the next seven use up the
  // rest of it. The unsigned arithmetic wraps by design.
  std::uint8_t nextByte() {
    if (left_ == 0) {
      state_ += 0x9E3779B97F4A7C15u;
      std::uint64_t z = state_;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
      bits_ = z ^ (z >> 31);
      left_ = 8;
    }
    const auto byte = static_cast<std::uint8_t>(bits_ & 0xFFu);
    bits_ >>= 8;
    --left_;
    return byte;
  }

 private:
  std::uint64_t state_;
  std::uint64_t bits_ = 0;
  int left_ = 0;
};

// Segment and length must both match. A run at the descriptor's segment with another length would
// be filled with generated bytes and counted like the rest.
bool isDescriptorRun(const RunPlan& run) {
  return run.segment == kDescriptorSegment && run.dataBytes == kDescriptorLength;
}

// High byte first, as Intel HEX address records have it: 0xC000 becomes C0 00.
std::vector<std::uint8_t> wordData(std::initializer_list<std::uint16_t> words) {
  std::vector<std::uint8_t> data;
  for (const std::uint16_t value : words) {
    data.push_back(static_cast<std::uint8_t>(value >> 8));
    data.push_back(static_cast<std::uint8_t>(value & 0xFFu));
  }
  return data;
}

// Here numbers go low byte first, unlike in wordData. The loader's other runs hold 4632 + 16 + 16
// = 4664 bytes, 0x1238, stored as 38 12 00 00. Bytes that no field covers stay 0.
std::array<std::uint8_t, kDescriptorLength> descriptorFor(const std::array<std::uint8_t, 4>& tag,
                                                          std::uint32_t count, std::uint16_t crc) {
  std::array<std::uint8_t, kDescriptorLength> descriptor{};
  std::copy(tag.begin(), tag.end(), descriptor.begin());
  for (std::size_t i = 0; i < 4; ++i) {
    descriptor[wire::kDescriptorCountAt + i] = static_cast<std::uint8_t>(count >> (8 * i));
  }
  descriptor[wire::kDescriptorCrcAt] = static_cast<std::uint8_t>(crc & 0xFFu);
  descriptor[wire::kDescriptorCrcAt + 1] = static_cast<std::uint8_t>(crc >> 8);
  return descriptor;
}

}  // namespace

ImagePlan builtInLoaderPlan() {
  return {.name = "loader",
          .tag = wire::kLoaderTag,
          .runs = {{0xC000, 4632}, {0xF7FF, 16}, {0xFBFF, 16}, {0xFFFF, 16}},
          .startCs = 0xFFFF,
          .startIp = 0x0000,
          .seed = 0x4B505A4C6F616465u};
}

// These runs make a stream of 323,714 bytes, which kBuiltInModemChunks and kBuiltInProgressStep in
// the header are worked out from, so a change of any length has to be carried over there. Segments
// also limit the lengths: 63,164 bytes from 8000:0000 end just below address 8F6BC, and the next
// run starts at 8F6C0.
ImagePlan builtInModemPlan() {
  return {.name = "modem code",
          .tag = wire::kModemCodeTag,
          .runs = {{0x8000, 63164},
                   {0x8F6C, 30622},
                   {0x96E6, 18400},
                   {0x9B64, 7704},
                   {0x9D46, 2228},
                   {0x9DD2, 5922},
                   {0x9F45, 5291},
                   {0xA090, 10984},
                   {0xA33F, 4630},
                   {0xA461, 57158},
                   {0xB256, 18924},
                   {0xB6F5, 15072},
                   {0xBAA3, 1712},
                   {0xF7FF, 16},
                   {0xFBFF, 16},
                   {0xFC00, 4657},
                   {0xFFFF, 16}},
          .startCs = 0x8000,
          .startIp = 0x0000,
          .seed = 0x4B505A4D6F64656Du};
}

std::vector<std::uint8_t> buildImage(const ImagePlan& plan) {
  // The data of every run first, so that the descriptor can count and check
  // all the other data bytes before any record is written.
  SplitMix64 random(plan.seed);
  std::vector<std::vector<std::uint8_t>> runData;
  std::uint32_t count = 0;
  std::uint16_t crc = kCrcInitial;
  for (const RunPlan& run : plan.runs) {
    // Starts as zeros, and the descriptor run keeps them until its content is known.
    std::vector<std::uint8_t> data(run.dataBytes);
    // The descriptor run draws nothing from the generator, so the bytes of the runs behind it do
    // not depend on it. It is left out of count and CRC because it cannot cover itself.
    if (!isDescriptorRun(run)) {
      for (std::uint8_t& byte : data) {
        byte = random.nextByte();
      }
      count += run.dataBytes;
      // Passing the last value back in chains the CRC across runs, so the order of the runs in the
      // plan matters.
      crc = crcOfBytes(data, crc);
    }
    runData.push_back(std::move(data));
  }
  // Needs a loop of its own: in both built-in plans runs follow the descriptor, and the totals are
  // complete only after the last one.
  for (std::size_t i = 0; i < plan.runs.size(); ++i) {
    if (isDescriptorRun(plan.runs[i])) {
      const auto descriptor = descriptorFor(plan.tag, count, crc);
      runData[i].assign(descriptor.begin(), descriptor.end());
    }
  }

  std::vector<std::uint8_t> stream;
  for (std::size_t i = 0; i < plan.runs.size(); ++i) {
    appendRecord(stream, {.type = record_type::kExtendedSegmentAddress,
                          .data = wordData({plan.runs[i].segment})});
    const std::vector<std::uint8_t>& data = runData[i];
    // Cuts the run into full records and one shorter rest. The offset goes into a 16-bit field, so
    // a run may hold at most 65,536 bytes. An empty run would get no Data record, which
    // describeLayout refuses.
    for (std::size_t at = 0; at < data.size(); at += kMaxDataRecordLength) {
      const std::size_t end = std::min(data.size(), at + kMaxDataRecordLength);
      appendRecord(stream, {.type = record_type::kData,
                            .address = static_cast<std::uint16_t>(at),
                            .data = {data.begin() + static_cast<std::ptrdiff_t>(at),
                                     data.begin() + static_cast<std::ptrdiff_t>(end)}});
    }
  }
  // CS comes first, then IP, the order in which describeLayout reads them back.
  appendRecord(stream, {.type = record_type::kStartSegmentAddress,
                        .data = wordData({plan.startCs, plan.startIp})});
  appendRecord(stream, {.type = record_type::kEndOfFile});
  return stream;
}

// Stops at the first difference. The pseudo-random bytes are not generated again: what is checked
// is that the descriptor agrees with the data bytes the stream really holds.
std::string checkImage(std::span<const std::uint8_t> stream, const ImagePlan& plan) {
  const std::string name(plan.name);
  const RawReadResult read = readRawStream(stream);
  if (!read.error.empty()) {
    return name + " image: " + read.error;
  }
  StreamLayout layout;
  if (const std::string error = describeLayout(read.records, layout); !error.empty()) {
    return name + " image: " + error;
  }
  // Has to come before the loop, which uses one index for both lists.
  if (layout.runs.size() != plan.runs.size()) {
    return name + " image: " + std::to_string(layout.runs.size()) + " runs, not " +
           std::to_string(plan.runs.size());
  }
  for (std::size_t i = 0; i < plan.runs.size(); ++i) {
    if (layout.runs[i].segment != plan.runs[i].segment ||
        layout.runs[i].dataBytes != plan.runs[i].dataBytes) {
      return name + " image: run " + std::to_string(i + 1) + " differs from its plan";
    }
  }
  if (layout.startCs != plan.startCs || layout.startIp != plan.startIp) {
    return name + " image: wrong start address";
  }

  // The descriptor against the data bytes of every other Data record.
  std::uint32_t count = 0;
  std::uint16_t crc = kCrcInitial;
  std::uint16_t segment = 0;
  const ImageRecord* descriptor = nullptr;
  for (const ImageRecord& record : read.records) {
    if (record.type == record_type::kExtendedSegmentAddress) {
      segment = static_cast<std::uint16_t>(record.data[0] << 8 | record.data[1]);
    } else if (record.type == record_type::kData) {
      // Only the first record at offset 0 of this segment is taken as the descriptor; any other
      // Data record goes into the count and CRC, just as buildImage leaves out nothing but the
      // descriptor run.
      if (segment == kDescriptorSegment && record.address == 0 && descriptor == nullptr) {
        // Points into read.records, which does not change for the rest of the function.
        descriptor = &record;
        continue;
      }
      count += static_cast<std::uint32_t>(record.data.size());
      crc = crcOfBytes(record.data, crc);
    }
  }
  // The length check also protects the comparison below, which reads as many bytes as the expected
  // descriptor has.
  if (descriptor == nullptr || descriptor->data.size() != kDescriptorLength) {
    return name + " image: no 16-byte descriptor record at segment F7FF offset 0";
  }
  const auto expected = descriptorFor(plan.tag, count, crc);
  if (!std::equal(expected.begin(), expected.end(), descriptor->data.begin())) {
    return name + " image: the descriptor does not match the image's data bytes";
  }
  return {};
}

}  // namespace kpz::firmware
