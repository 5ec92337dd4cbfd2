// The embedded images read record by record, as the modem reads them, and held
// against the layout of the built-in loader and modem code.
#include "image/image_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "firmware/crc16.h"
#include "image/test_streams.h"

namespace kpz {
namespace {

using testing::loaderStream;
using testing::modemCodeStream;

// The layout tests hold for the built-in images, not for a user's own.
#ifdef KPZ_BUILT_IN_LOADER
constexpr bool kBuiltInLoader = true;
#else
constexpr bool kBuiltInLoader = false;
#endif
#ifdef KPZ_BUILT_IN_MODEM_CODE
constexpr bool kBuiltInModemCode = true;
#else
constexpr bool kBuiltInModemCode = false;
#endif

struct Record {
  std::size_t offset = 0;  // of the length byte in the stream
  std::size_t size = 0;    // bytes, 5 + data length
  std::uint16_t address = 0;
  std::uint8_t type = 0;
  std::vector<std::uint8_t> data;
};

// Reads a raw stream from its first byte, checking every record's byte sum.
// Reading stops after the End Of File record or where a record would run past
// the end of the stream.
std::vector<Record> readRecords(const std::vector<std::uint8_t>& stream) {
  std::vector<Record> records;
  std::size_t offset = 0;
  while (offset + 5 <= stream.size()) {
    const std::size_t size = 5u + stream[offset];
    if (offset + size > stream.size()) {
      ADD_FAILURE() << "record at " << offset << " runs past the end";
      break;
    }
    unsigned sum = 0;
    for (std::size_t i = offset; i < offset + size; ++i) {
      sum += stream[i];
    }
    EXPECT_EQ(sum % 256, 0u) << "record at " << offset;
    Record record{
        .offset = offset,
        .size = size,
        .address = static_cast<std::uint16_t>(stream[offset + 1] << 8 | stream[offset + 2]),
        .type = stream[offset + 3],
        .data = {stream.begin() + static_cast<std::ptrdiff_t>(offset + 4),
                 stream.begin() + static_cast<std::ptrdiff_t>(offset + size - 1)}};
    offset += size;
    records.push_back(std::move(record));
    if (records.back().type == 0x01) {
      break;
    }
  }
  EXPECT_EQ(offset, stream.size()) << "the stream goes on after its end record";
  return records;
}

std::uint16_t word(const std::vector<std::uint8_t>& data, std::size_t at) {
  return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
}

struct SegmentRun {
  std::uint16_t segment = 0;
  std::uint32_t dataBytes = 0;
  std::uint8_t lastRecordLength = 0;
  bool operator==(const SegmentRun&) const = default;
};

std::ostream& operator<<(std::ostream& out, const SegmentRun& run) {
  return out << std::hex << "{0x" << run.segment << std::dec << ", " << run.dataBytes << ", "
             << int{run.lastRecordLength} << "}";
}

struct Summary {
  std::vector<SegmentRun> runs;
  std::size_t dataRecords = 0;
  std::uint16_t startCs = 0;
  std::uint16_t startIp = 0;
};

// The runs of a stream, checking the shape every image has: each run opened by
// an Extended Segment Address record, its Data records contiguous from offset
// 0 and 16 bytes long except the last; then Start Segment Address and End Of
// File, the latter always 00 0000 01 FF.
Summary summarise(const std::vector<Record>& records) {
  Summary summary;
  EXPECT_GE(records.size(), 3u);
  if (records.size() < 3) {
    return summary;
  }
  for (std::size_t i = 0; i + 2 < records.size(); ++i) {
    const Record& record = records[i];
    SCOPED_TRACE("record at " + std::to_string(record.offset));
    if (record.type == 0x02) {
      EXPECT_EQ(record.data.size(), 2u);
      EXPECT_EQ(record.address, 0);
      summary.runs.push_back({.segment = word(record.data, 0)});
      continue;
    }
    EXPECT_EQ(record.type, 0x00);
    EXPECT_FALSE(summary.runs.empty());
    if (summary.runs.empty()) {
      continue;
    }
    SegmentRun& run = summary.runs.back();
    if (run.dataBytes > 0) {
      EXPECT_EQ(run.lastRecordLength, 16) << "a short Data record inside a run";
    }
    EXPECT_EQ(record.address, run.dataBytes);
    EXPECT_LE(record.address + record.data.size(), 0x10000u);
    run.dataBytes += static_cast<std::uint32_t>(record.data.size());
    run.lastRecordLength = static_cast<std::uint8_t>(record.data.size());
    ++summary.dataRecords;
  }
  const Record& start = records[records.size() - 2];
  EXPECT_EQ(start.type, 0x03);
  EXPECT_EQ(start.size, 9u);
  if (start.data.size() == 4) {
    summary.startCs = word(start.data, 0);
    summary.startIp = word(start.data, 2);
  }
  const Record& end = records.back();
  EXPECT_EQ(end.type, 0x01);
  EXPECT_EQ(end.size, 5u);
  return summary;
}

// The descriptor record at segment F7FF offset 0: magic, the count and the
// CRC-16/MCRF4XX of every other data byte in stream order, six zero bytes.
void expectDescriptor(const std::vector<Record>& records, const std::string& magic) {
  std::uint16_t segment = 0;
  std::vector<std::uint8_t> others;
  std::vector<std::uint8_t> descriptor;
  for (const Record& record : records) {
    if (record.type == 0x02) {
      segment = word(record.data, 0);
    } else if (record.type == 0x00 && segment == 0xF7FF && record.address == 0) {
      descriptor = record.data;
    } else if (record.type == 0x00) {
      others.insert(others.end(), record.data.begin(), record.data.end());
    }
  }
  ASSERT_EQ(descriptor.size(), 16u);
  EXPECT_EQ(std::string(descriptor.begin(), descriptor.begin() + 4), magic);
  std::uint32_t count = 0;
  for (int i = 7; i >= 4; --i) {
    count = count << 8 | descriptor[static_cast<std::size_t>(i)];
  }
  EXPECT_EQ(count, others.size());
  EXPECT_EQ(descriptor[8] | descriptor[9] << 8, firmware::crcOfBytes(others));
  EXPECT_EQ(std::vector<std::uint8_t>(descriptor.begin() + 10, descriptor.end()),
            std::vector<std::uint8_t>(6, 0));
}

TEST(ImageStreams, ReadRecordByRecordToTheirEndRecords) {
  for (const auto& [name, stream] :
       {std::pair{"loader", loaderStream()}, std::pair{"modem code", modemCodeStream()}}) {
    SCOPED_TRACE(name);
    const std::vector<Record> records = readRecords(stream);
    summarise(records);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(std::vector<std::uint8_t>(stream.end() - 5, stream.end()),
              (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x01, 0xFF}));
  }
}

TEST(BuiltInLoader, HasItsLayoutAndDescriptor) {
  if (!kBuiltInLoader) {
    GTEST_SKIP() << "a user's loader image is embedded";
  }
  const std::vector<std::uint8_t> stream = loaderStream();
  EXPECT_EQ(stream.size(), 6187u);
  const std::vector<Record> records = readRecords(stream);
  EXPECT_EQ(records.size(), 299u);
  const Summary summary = summarise(records);
  EXPECT_EQ(summary.runs,
            (std::vector<SegmentRun>{
                {0xC000, 4632, 8}, {0xF7FF, 16, 16}, {0xFBFF, 16, 16}, {0xFFFF, 16, 16}}));
  EXPECT_EQ(summary.dataRecords, 293u);
  EXPECT_EQ(summary.startCs, 0xFFFF);
  EXPECT_EQ(summary.startIp, 0x0000);
  expectDescriptor(records, "KPZL");
}

TEST(BuiltInModemCode, HasItsLayoutAndDescriptor) {
  if (!kBuiltInModemCode) {
    GTEST_SKIP() << "a user's modem code image is embedded";
  }
  const std::vector<std::uint8_t> stream = modemCodeStream();
  EXPECT_EQ(stream.size(), 323714u);
  const std::vector<Record> records = readRecords(stream);
  EXPECT_EQ(records.size(), 15432u);
  const Summary summary = summarise(records);
  EXPECT_EQ(summary.runs, (std::vector<SegmentRun>{{0x8000, 63164, 12},
                                                   {0x8F6C, 30622, 14},
                                                   {0x96E6, 18400, 16},
                                                   {0x9B64, 7704, 8},
                                                   {0x9D46, 2228, 4},
                                                   {0x9DD2, 5922, 2},
                                                   {0x9F45, 5291, 11},
                                                   {0xA090, 10984, 8},
                                                   {0xA33F, 4630, 6},
                                                   {0xA461, 57158, 6},
                                                   {0xB256, 18924, 12},
                                                   {0xB6F5, 15072, 16},
                                                   {0xBAA3, 1712, 16},
                                                   {0xF7FF, 16, 16},
                                                   {0xFBFF, 16, 16},
                                                   {0xFC00, 4657, 1},
                                                   {0xFFFF, 16, 16}}));
  EXPECT_EQ(summary.dataRecords, 15413u);
  EXPECT_EQ(summary.startCs, 0x8000);
  EXPECT_EQ(summary.startIp, 0x0000);
  expectDescriptor(records, "KPZM");

  // Runs 1 to 13 cover one stretch of memory: each starts at the first
  // paragraph at or after the end of the run before.
  for (std::size_t i = 1; i < 13 && i < summary.runs.size(); ++i) {
    const SegmentRun& before = summary.runs[i - 1];
    EXPECT_EQ(summary.runs[i].segment, before.segment + (before.dataBytes + 15) / 16) << i + 1;
  }
}

TEST(BuiltInModemCode, ChunksEndWhereTheTableSays) {
  if (!kBuiltInModemCode) {
    GTEST_SKIP() << "a user's modem code image is embedded";
  }
  // Per chunk: its length and where its last byte lies within a record of
  // the stream (bytes into a record of the given size).
  struct ChunkEnd {
    std::uint16_t length;
    std::size_t bytesIntoRecord;
    std::size_t recordSize;
  };
  const ChunkEnd table[kModemCodeChunkCount] = {{59950, 9, 21},  {60005, 14, 21}, {60005, 21, 21},
                                                {60005, 12, 21}, {60005, 20, 21}, {23744, 5, 5}};
  const std::vector<Record> records = readRecords(modemCodeStream());
  std::size_t end = 0;
  std::size_t record = 0;
  for (int entry = 0; entry < kModemCodeChunkCount; ++entry) {
    SCOPED_TRACE("entry " + std::to_string(entry + 1));
    EXPECT_EQ(modemCodeChunks.length[entry], table[entry].length);
    end += modemCodeChunks.length[entry];
    while (record < records.size() && records[record].offset + records[record].size < end) {
      ++record;
    }
    ASSERT_LT(record, records.size());
    EXPECT_EQ(end - records[record].offset, table[entry].bytesIntoRecord);
    EXPECT_EQ(records[record].size, table[entry].recordSize);
  }
  EXPECT_EQ(record, records.size() - 1) << "the last chunk ends with the end record";
}

TEST(BuiltInModemCode, ProgressStepFillsFiftyCells) {
  if (!kBuiltInModemCode) {
    GTEST_SKIP() << "a user's modem code image is embedded";
  }
  EXPECT_EQ(progressStep, 6473);
  EXPECT_EQ(modemCodeStream().size() / progressStep, 50u);
}

TEST(ImageMemory, BlocksLieAlignedInStreamOrder) {
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(imageMemory) % 16, 0u);
  std::size_t end = 0;  // bytes into imageMemory
  for (int entry = 0; entry < kModemCodeChunkCount; ++entry) {
    SCOPED_TRACE("entry " + std::to_string(entry + 1));
    EXPECT_GE(modemCodeChunks.length[entry], 1);
    EXPECT_GE(16u * modemCodeChunks.base[entry], end);
    end = 16u * modemCodeChunks.base[entry] + modemCodeChunks.length[entry];
  }
  EXPECT_GE(16u * loaderBase, end) << "the loader lies behind the modem code";
}

TEST(ModemCodeCrc, WalksTheWholeImageFromTheValueItFinds) {
  const std::uint16_t reference = firmware::crcOfBytes(modemCodeStream());
  imageCrcState = {};
  EXPECT_EQ(modemCodeCrc(), reference);
  EXPECT_EQ(expectedModemCodeCrc, reference);
  EXPECT_EQ(imageCrcState.imageCrc, reference);
  // A second walk goes on from where the first ended; it is never reset.
  EXPECT_EQ(modemCodeCrc(), firmware::crcOfBytes(modemCodeStream(), reference));
  imageCrcState = {};
}

}  // namespace
}  // namespace kpz
