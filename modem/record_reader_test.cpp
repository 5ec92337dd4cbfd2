#include "modem/record_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "modem/test_streams.h"
#include "wire/contract.h"

namespace kpz::modem {
namespace {

using testing::record;
using testing::StreamBuilder;

struct Outcome {
  ReadStep last;                 // the step that ended the stream, or the last one taken
  std::size_t bytesTaken = 0;    // up to and including that step's byte
  std::uint32_t pages = 0;       // pages programmed over the whole stream
  std::uint32_t programmed = 0;  // bytes in them
};

Outcome readAll(RecordReader& reader, const std::vector<std::uint8_t>& stream) {
  Outcome out;
  for (const std::uint8_t b : stream) {
    const ReadStep step = reader.take(b);
    ++out.bytesTaken;
    out.pages += step.pagesProgrammed;
    out.programmed += step.bytesProgrammed;
    out.last = step;
    if (step.kind == ReadStep::Kind::kEnd || step.kind == ReadStep::Kind::kFailed) {
      break;
    }
  }
  return out;
}

TEST(ImageCrc, CatalogueCheckValue) {
  // CRC-16/MCRF4XX of "123456789" is 6F91 in the published CRC catalogue.
  std::uint16_t crc = kImageCrcInitial;
  for (const char c : std::string("123456789")) {
    crc = imageCrcStep(crc, static_cast<std::uint8_t>(c));
  }
  EXPECT_EQ(crc, 0x6F91);
}

// The table the reader folds whole bytes with agrees with the bit steps for
// every byte from every running value.
TEST(ImageCrc, ByteFoldMatchesBitSteps) {
  for (unsigned crc = 0; crc <= 0xFFFF; ++crc) {
    for (unsigned byte = 0; byte <= 0xFF; byte += 0x11) {
      const auto c = static_cast<std::uint16_t>(crc);
      const auto b = static_cast<std::uint8_t>(byte);
      ASSERT_EQ(imageCrcByte(c, b), imageCrcStep(c, b)) << crc << " " << byte;
    }
  }
}

// Four bytes at a time and the tail after them agree with a byte at a time,
// whatever the length and the running value.
TEST(ImageCrc, WordFoldMatchesByteFold) {
  std::vector<std::uint8_t> bytes(13);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(0x9D * i + 0x31);
  }
  for (const std::uint16_t start :
       {std::uint16_t{0xFFFF}, std::uint16_t{0x0000}, std::uint16_t{0x8408}}) {
    for (std::size_t count = 0; count <= bytes.size(); ++count) {
      SCOPED_TRACE(::testing::Message() << start << " " << count);
      std::uint16_t expected = start;
      for (std::size_t i = 0; i < count; ++i) {
        expected = imageCrcByte(expected, bytes[i]);
      }
      EXPECT_EQ(imageCrcBytes(start, bytes.data(), count), expected);
    }
  }
}

TEST(RecordReader, SoundStreamLandsInFlashAndPasses) {
  Flash flash;
  RecordReader reader(flash, ImageKind::kModemCode);
  // Two runs in different segments, the second one starting inside a page,
  // and a record whose offsets wrap within its segment.
  const auto stream = StreamBuilder(ImageKind::kModemCode)
                          .run(0x8000, 300)
                          .descriptor()
                          .run(0x8F6C, 21, 9)
                          .run(0x9100, 0)
                          .data(0xFFF8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
                          .bytes();
  const Outcome out = readAll(reader, stream);

  ASSERT_EQ(out.last.kind, ReadStep::Kind::kEnd);
  EXPECT_EQ(out.last.status, wire::kSuccess);
  EXPECT_EQ(out.bytesTaken, stream.size());
  // 4 segment records, 19 + 1 + 2 + 1 data records, start address, end.
  EXPECT_EQ(reader.records(), 4u + 19u + 1u + 2u + 1u + 1u + 1u);
  EXPECT_EQ(reader.dataBytes(), 300u + 21u + 12u);
  EXPECT_EQ(out.programmed, 300u + 21u + 12u + 16u);

  // Data at 16 x segment + offset.
  for (std::uint32_t i = 0; i < 300; ++i) {
    ASSERT_EQ(flash.at(0x80000 + i), static_cast<std::uint8_t>(i * 7 + (i >> 8))) << i;
  }
  EXPECT_EQ(flash.at(0x8F6C0), 9);
  EXPECT_EQ(flash.at(0x8F6C0 + 0x0010), static_cast<std::uint8_t>(16 * 7 + 9));
  EXPECT_EQ(flash.at(0x91000 + 0xFFF8), 1);
  EXPECT_EQ(flash.at(0x91000 + 0xFFFF), 8);
  EXPECT_EQ(flash.at(0x91000 + 0x0000), 9);  // wrapped to the segment's start
  EXPECT_EQ(flash.at(0x91000 + 0x0003), 12);
  EXPECT_EQ(flash.at(0xF7FF0), 'K');
  EXPECT_EQ(flash.at(0x80000 + 300), kErasedByte);
  ASSERT_TRUE(reader.startAddress().has_value());
  EXPECT_EQ((*reader.startAddress())[0], 0x8000);

  // A finished reader takes nothing more.
  EXPECT_EQ(reader.take(0x00).kind, ReadStep::Kind::kMore);
}

TEST(RecordReader, PagesAreProgrammedWholeAndSeparately) {
  Flash flash;
  RecordReader reader(flash, ImageKind::kLoader);
  // 1000 bytes from a page boundary: seven full pages and one of 104 bytes,
  // then the descriptor's page and a page of 40.
  const Outcome out = readAll(reader, testing::smallImage(ImageKind::kLoader, 1000));
  ASSERT_EQ(out.last.kind, ReadStep::Kind::kEnd);
  EXPECT_EQ(out.pages, 8u + 1u + 1u);
  EXPECT_EQ(out.programmed, 1000u + 16u + 40u);
}

TEST(RecordReader, DescriptorMismatchesFailTheVerdict) {
  struct Case {
    std::string what;
    std::function<void(Descriptor&)> spoil;
  };
  const std::vector<Case> cases = {
      {"the other image's tag", [](Descriptor& d) { d[3] = 'M'; }},
      {"count one short", [](Descriptor& d) { --d[4]; }},
      {"count's high byte", [](Descriptor& d) { d[7] = 1; }},
      {"CRC low byte", [](Descriptor& d) { d[8] ^= 0x01; }},
      {"CRC high byte", [](Descriptor& d) { d[9] ^= 0x80; }},
      {"a padding byte", [](Descriptor& d) { d[15] = 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Flash flash;
    RecordReader reader(flash, ImageKind::kLoader);
    const auto stream = StreamBuilder(ImageKind::kLoader)
                            .run(0xC000, 200)
                            .descriptor()
                            .spoilDescriptor(c.spoil)
                            .bytes();
    const Outcome out = readAll(reader, stream);
    ASSERT_EQ(out.last.kind, ReadStep::Kind::kEnd);
    EXPECT_EQ(out.last.status, wire::kBadCrc);
  }

  // No descriptor at all, and one of the wrong length, fail too.
  for (const auto& stream :
       {StreamBuilder(ImageKind::kLoader).run(0xC000, 200).bytes(),
        StreamBuilder(ImageKind::kLoader).run(0xC000, 200).run(kDescriptorSegment, 15).bytes()}) {
    Flash flash;
    RecordReader reader(flash, ImageKind::kLoader);
    const Outcome out = readAll(reader, stream);
    ASSERT_EQ(out.last.kind, ReadStep::Kind::kEnd);
    EXPECT_EQ(out.last.status, wire::kBadCrc);
  }
}

TEST(RecordReader, BadRecordsStopTheStream) {
  const std::array<std::uint8_t, 2> segment = {0x80, 0x00};
  const std::array<std::uint8_t, 3> three = {1, 2, 3};
  const std::array<std::uint8_t, 16> sixteen{};
  std::array<std::uint8_t, 16> fiveA{};
  fiveA.fill(0x5A);
  std::vector<std::uint8_t> badChecksum = record(record_type::kData, 0x0010, sixteen);
  badChecksum.back() ^= 0x01;
  struct Case {
    std::string what;
    std::vector<std::uint8_t> bad;
    std::uint8_t status;
  };
  const std::vector<Case> cases = {
      {"checksum", badChecksum, wire::kBadLineChecksum},
      {"segment record of 3 bytes", record(record_type::kExtendedSegmentAddress, 0, three),
       wire::kBadLineChecksum},
      {"start record of 3 bytes", record(record_type::kStartSegmentAddress, 0, three),
       wire::kBadLineChecksum},
      {"end record with data", record(record_type::kEndOfFile, 0, three), wire::kBadLineChecksum},
      {"extended linear address", record(0x04, 0, segment), wire::kBadLineChecksum},
      {"unknown type", record(0x7F, 0, three), wire::kBadLineChecksum},
      // Bytes that would have to go from 0 back to 1 in cells just written.
      {"overlapping data", record(record_type::kData, 0x0008, fiveA), wire::kWriteError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Flash flash;
    RecordReader reader(flash, ImageKind::kModemCode);
    std::vector<std::uint8_t> stream = record(record_type::kExtendedSegmentAddress, 0, segment);
    const std::vector<std::uint8_t> ones(16, 0xA5);
    const auto first = record(record_type::kData, 0x0000, ones);
    stream.insert(stream.end(), first.begin(), first.end());
    stream.insert(stream.end(), c.bad.begin(), c.bad.end());
    const std::size_t goodLength = stream.size();
    const auto rest = testing::smallImage(ImageKind::kModemCode);
    stream.insert(stream.end(), rest.begin(), rest.end());

    const Outcome out = readAll(reader, stream);
    ASSERT_EQ(out.last.kind, ReadStep::Kind::kFailed);
    EXPECT_EQ(out.last.status, c.status);
    EXPECT_EQ(out.bytesTaken, goodLength);
    EXPECT_EQ(reader.records(), 3u);
    EXPECT_TRUE(reader.finished());
    // More than the longest record's worth of bytes, each ignored.
    for (int i = 0; i < 600; ++i) {
      ASSERT_EQ(reader.take(0).kind, ReadStep::Kind::kMore) << i;
    }
  }
}

TEST(RecordReader, RewritingACellVerifiesOnlyWithTheSameValue) {
  // The run puts 14 and 21 at offsets 2 and 3; a later record writes there again.
  struct Case {
    std::vector<std::uint8_t> again;
    ReadStep::Kind kind;
    std::uint8_t status;
  };
  const std::vector<Case> cases = {
      {{14, 21}, ReadStep::Kind::kEnd, wire::kSuccess},
      {{0x12, 0x34}, ReadStep::Kind::kFailed, wire::kWriteError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.again[0]));
    Flash flash;
    RecordReader reader(flash, ImageKind::kLoader);
    const auto stream = StreamBuilder(ImageKind::kLoader)
                            .run(0xC000, 64)
                            .data(0x0002, c.again)
                            .descriptor()
                            .bytes();
    const Outcome out = readAll(reader, stream);
    EXPECT_EQ(out.last.kind, c.kind);
    EXPECT_EQ(out.last.status, c.status);
  }
}

TEST(RecordReader, RecordsCrossingAndRevisitingPagesLandWhereTheySay) {
  Flash flash;
  RecordReader reader(flash, ImageKind::kModemCode);
  // In segment 0xA000 (0xA0000, a page boundary): a record across the end of
  // page 0, one back in page 0, one in page 1 again, and one that ends
  // exactly at the end of page 1.
  const auto stream = StreamBuilder(ImageKind::kModemCode)
                          .run(0xA000, 0)
                          .data(0x0078, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
                          .data(0x0010, {21, 22, 23, 24})
                          .data(0x0088, {31, 32})
                          .data(0x00FC, {41, 42, 43, 44})
                          .descriptor()
                          .bytes();
  const Outcome out = readAll(reader, stream);
  ASSERT_EQ(out.last.kind, ReadStep::Kind::kEnd);
  EXPECT_EQ(out.last.status, wire::kSuccess);
  EXPECT_EQ(reader.dataBytes(), 12u + 4u + 2u + 4u);
  EXPECT_EQ(out.programmed, 12u + 4u + 2u + 4u + 16u);
  const std::vector<std::pair<std::uint32_t, std::uint8_t>> cells = {
      {0xA0077, kErasedByte}, {0xA0078, 1},  {0xA007F, 8},           {0xA0080, 9},  {0xA0083, 12},
      {0xA0084, kErasedByte}, {0xA0010, 21}, {0xA0013, 24},          {0xA0088, 31}, {0xA0089, 32},
      {0xA00FC, 41},          {0xA00FF, 44}, {0xA0100, kErasedByte},
  };
  for (const auto& [address, value] : cells) {
    SCOPED_TRACE(address);
    EXPECT_EQ(flash.at(address), value);
  }
}

TEST(RecordReader, TheLongestRecordIsReadWhole) {
  Flash flash;
  RecordReader reader(flash, ImageKind::kModemCode);
  std::vector<std::uint8_t> longest(255);
  for (std::size_t i = 0; i < longest.size(); ++i) {
    longest[i] = static_cast<std::uint8_t>(i);
  }
  const auto stream =
      StreamBuilder(ImageKind::kModemCode).run(0xA000, 0).data(0, longest).descriptor().bytes();
  const Outcome out = readAll(reader, stream);
  ASSERT_EQ(out.last.kind, ReadStep::Kind::kEnd);
  EXPECT_EQ(out.last.status, wire::kSuccess);
  EXPECT_EQ(flash.at(0xA0000), 0);
  EXPECT_EQ(flash.at(0xA00FE), 254);
  EXPECT_EQ(flash.at(0xA00FF), kErasedByte);
}

// Bytes handed over in runs inside records read as they do one at a time: the
// same records, the same sums, the same end and the same flash.
TEST(RecordReader, RunsInsideRecordsReadAsSingleBytes) {
  std::vector<std::uint8_t> badSum = testing::smallImage(ImageKind::kLoader, 300);
  badSum[testing::recordsEnd(badSum, 7) - 2] ^= 0x10;  // a data byte of record 7
  const std::vector<std::vector<std::uint8_t>> streams = {
      testing::smallImage(ImageKind::kLoader, 1000), badSum};
  for (std::size_t s = 0; s < streams.size(); ++s) {
    SCOPED_TRACE(s);
    const auto& stream = streams[s];
    Flash oneFlash;
    RecordReader one(oneFlash, ImageKind::kLoader);
    const Outcome expected = readAll(one, stream);
    Flash runFlash;
    RecordReader runs(runFlash, ImageKind::kLoader);
    ReadStep last;
    std::size_t at = 0;
    for (std::size_t chunk = 0; at < stream.size(); chunk = (chunk + 7) % 23) {
      at += runs.takeInside(stream.data() + at, std::min(chunk, stream.size() - at));
      if (at < stream.size()) {
        last = runs.take(stream[at++]);
      }
      if (last.kind == ReadStep::Kind::kEnd || last.kind == ReadStep::Kind::kFailed) {
        break;
      }
    }
    EXPECT_EQ(last.kind, expected.last.kind);
    EXPECT_EQ(last.status, expected.last.status);
    EXPECT_EQ(at, expected.bytesTaken);
    EXPECT_EQ(runs.records(), one.records());
    EXPECT_TRUE(std::equal(runFlash.contents().begin(), runFlash.contents().end(),
                           oneFlash.contents().begin()));
  }
}

TEST(RecordReader, DataBeyondTheFlashIsAWriteError) {
  Flash flash;
  RecordReader reader(flash, ImageKind::kModemCode);
  // FFFF:0010 is 0x100000, one past the 1 MB.
  const auto stream = StreamBuilder(ImageKind::kModemCode).run(0xFFFF, 32).bytes();
  const Outcome out = readAll(reader, stream);
  ASSERT_EQ(out.last.kind, ReadStep::Kind::kFailed);
  EXPECT_EQ(out.last.status, wire::kWriteError);
  EXPECT_EQ(reader.records(), 3u);
}

#ifdef KPZ_BUILT_IN_IMAGES
TEST(RecordReader, EmbeddedImagesPass) {
  struct Case {
    ImageKind kind;
    std::vector<std::uint8_t> stream;
    std::uint32_t records;
    std::uint32_t dataBytes;  // besides the descriptor's 16
  };
  const std::vector<Case> cases = {
      {ImageKind::kLoader, testing::embeddedLoader(), 299, 4680 - 16},
      {ImageKind::kModemCode, testing::embeddedModemCode(), 15432, 246516 - 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.records);
    Flash flash;
    RecordReader reader(flash, c.kind);
    const Outcome out = readAll(reader, c.stream);
    ASSERT_EQ(out.last.kind, ReadStep::Kind::kEnd);
    EXPECT_EQ(out.last.status, wire::kSuccess);
    EXPECT_EQ(out.bytesTaken, c.stream.size());
    EXPECT_EQ(reader.records(), c.records);
    EXPECT_EQ(reader.dataBytes(), c.dataBytes);
    EXPECT_EQ(out.programmed, c.dataBytes + 16);
    EXPECT_EQ(flash.at(0xF7FF3), c.kind == ImageKind::kLoader ? 'L' : 'M');

    // Each image only passes as what it is.
    Flash other;
    RecordReader wrongKind(
        other, c.kind == ImageKind::kLoader ? ImageKind::kModemCode : ImageKind::kLoader);
    EXPECT_EQ(readAll(wrongKind, c.stream).last.status, wire::kBadCrc);
  }
}
#endif

}  // namespace
}  // namespace kpz::modem
