#include "trace/plain_frame.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "trace/trace_reader.h"

namespace kpz::trace {
namespace {

class Gathered : public TraceSink {
 public:
  void frame(const Frame& frame) override { trace.frames.push_back(frame); }
  void comment(Comment comment) override { trace.comments.push_back(std::move(comment)); }
  TraceFile trace;
};

// All a read gave, as text to compare: every frame and comment with all their
// fields, and the error that ended it.
std::string describe(const TraceFile& trace, const std::string& error) {
  std::string text;
  for (const Frame& frame : trace.frames) {
    text += std::to_string(frame.line) + ": " + std::to_string(frame.end) + " " +
            (frame.toModem() ? "tx " : "rx ") + std::to_string(frame.byte) + " " +
            std::to_string(frame.bitsPerSecond) + "\n";
  }
  for (const Comment& comment : trace.comments) {
    text += std::to_string(comment.line) + ": #" + comment.text + " @" +
            std::to_string(comment.nextFrame) + " " +
            (comment.time ? std::to_string(*comment.time) : "-") + " " +
            std::string(comment.body()) + "\n";
  }
  return text + error;
}

// The text read in pieces of `piece` bytes. A byte at a time, every line goes
// on into the next piece, so the careful reader reads them all; in one piece,
// the plain reader reads what it can.
std::string readInPieces(std::string_view text, std::size_t piece) {
  Gathered gathered;
  std::string error;
  try {
    TraceParser parser("t", gathered);
    for (std::size_t at = 0; at < text.size(); at += piece) {
      parser.feed(text.substr(at, piece));
    }
    parser.finish();
  } catch (const TraceError& failure) {
    error = failure.what();
  }
  return describe(gathered.trace, error);
}

void expectBothReadersAgree(const std::string& text) {
  EXPECT_EQ(readInPieces(text, text.size()), readInPieces(text, 1)) << text;
}

// Enough after a line for the plain reader to look at it.
const std::string kPadding = "# " + std::string(PlainFrameReader::kReach, '-') + "\n";

TEST(PlainFrameReader, TakesTheLinesTheProgramsWriteAndLeavesTheRest) {
  const struct {
    std::string line;
    bool plain;
  } cases[] = {
      {"0.659193 tx A5 115200\n", true},
      {"0.659193 rx 4b 115200\r\n", true},
      {"62.815509 rx 0F 9600\n", true},
      {"1234567.1234567 tx FF 1234567\n", true},  // each field as long as a word holds
      {"1234567.1234567 tx FF 1234567\r\n", true},
      {"0.5 tx 00 0009600\n", true},
      {"12345678.5 tx 00 9600\n", false},  // longer fields: the careful reader's
      {"123456789.5 tx 00 9600\n", false},
      {"0.12345678 tx 00 9600\n", false},
      {"0.123456789 tx 00 9600\n", false},
      {"0.5 tx 00 12345678\n", false},
      {"0.5 tx 00 123456789\n", false},
      {"5 tx 00 9600\n", false},  // other ways of writing a frame
      {"0.5  tx 00 9600\n", false},
      {"0.5\ttx 00 9600\n", false},
      {"0.5 tx 0 9600\n", false},
      {"0.5 tx 00\t9600\n", false},
      {"0.5 tx 00 9600 \n", false},
      {"0.1234567890 tx 00 9600\n", false},  // faults
      {"5. tx 00 9600\n", false},
      {".5 tx 00 9600\n", false},
      {"0/5 tx 00 9600\n", false},  // the bytes either side of the digits
      {"0:5 tx 00 9600\n", false},
      {"0.5/ tx 00 9600\n", false},
      {"0.5\xff tx 00 9600\n", false},
      {"\x80.5 tx 00 9600\n", false},
      {"0.5 tx 00 96:0\n", false},
      {"0.5 tx 00 9600\x80\n", false},
      {"0.5 tX 00 9600\n", false},
      {"0.5 tx 0g 9600\n", false},
      {"0.5 tx 00 0\n", false},
      {"0.5 tx 00 00\n", false},
      {"0.5 tx 00 9600x\n", false},
      {"0.5 tx 00 9600\r\r\n", false},
      {"0.5 tx 00 9600\r", false},
      {"# 0.5 tx 00 9600\n", false},
      {"\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string text = c.line + kPadding;
    Gathered gathered;
    PlainFrameReader reader;
    const PlainFrameReader::Run run =
        reader.read(text.data(), text.data() + text.size(), 7, gathered);
    EXPECT_EQ(run.frames, c.plain ? 1u : 0u);
    EXPECT_EQ(run.stop, text.data() + (c.plain ? c.line.size() : 0));
    if (c.plain) {
      EXPECT_EQ(gathered.trace.frames.at(0).line, 7u);
    }
    expectBothReadersAgree(text);
  }
}

TEST(PlainFrameReader, StopsShortOfTheEndOfWhatItMayLookAt) {
  const std::string line = "0.659193 tx A5 115200\n";
  const std::string text =
      line + line + std::string(PlainFrameReader::kReach - line.size() - 1, '\n');
  Gathered gathered;
  PlainFrameReader reader;
  const PlainFrameReader::Run run =
      reader.read(text.data(), text.data() + text.size(), 1, gathered);
  EXPECT_EQ(run.frames, 1u) << "the second line starts fewer than kReach bytes before the end";
  EXPECT_EQ(run.stop, text.data() + line.size());
}

TEST(PlainFrameReader, LinesInARowReadAsEachAlone) {
  // The whole seconds and the rate are compared with the last line's bytes:
  // a line that starts or ends alike but is not the same must be read anew.
  const char* const runs[] = {
      "1.5 tx 00 9600\n1.5 tx 01 96000\n1.5 tx 02 960\n",
      "1.5 tx 00 9600\n11.5 tx 01 9600\n1.25 tx 02 9600\n",
      "11.5 tx 00 9600\n1.5 tx 01 9600\n",
      "1.5 tx 00 9600\r\n1.5 tx 01 9600\n1.5 tx 02 9600\r\n",
      "1.5 tx 00 9600\n1.5 tx 01 9600 \n1.5 tx 02 9600\n",
      "1.5 tx 00 9600\n1.5 tx 01 9600x\n",
      "1.5 tx 00 9600\n1.5x tx 01 9600\n",
      "1.5 tx 00 9600\n1. tx 01 9600\n",
      "9.999999 tx 00 9600\n10.000000 rx 01 9600\n",
  };
  for (const char* run : runs) {
    SCOPED_TRACE(run);
    expectBothReadersAgree(run + kPadding);
  }
}

// Lines put together from pieces mostly as the programs write them, now and
// then another way or wrong, with a stray byte here and there: the readers
// must agree on every frame, comment and error.
std::string randomLine(std::mt19937& random) {
  const auto pick = [&](auto... choices) {
    const std::string_view all[] = {choices...};
    return std::string(all[random() % sizeof...(choices)]);
  };
  const auto digits = [&](std::size_t most) {
    std::string text(random() % (most + 1), '0');
    for (char& c : text) {
      c = static_cast<char>('0' + random() % 10);
    }
    return text;
  };
  const auto often = [&](const std::string& usual, const std::string& other) {
    return random() % 8 != 0 ? usual : other;
  };
  switch (random() % 16) {
    case 0:
      return "# " + digits(3) + "." + digits(7) + " a note\n";
    case 1:
      return pick("\n", "\r\n", "#\n");
    default:
      break;
  }
  std::string line =
      often(pick("0", "1", "12", "0000001"), digits(10)) + often(".", pick("", ",", "..")) +
      often(digits(7), digits(11)) + often(" ", pick("", "  ", "\t")) +
      often(pick("tx", "rx"), pick("tX", "xx", "t")) + often(" ", pick("", "  ", "\t")) +
      often(pick("A5", "0f", "4B", "00"), pick("0", "100", "g0", "")) +
      often(" ", pick("", "  ", "\t")) + often(pick("9600", "115200", "57600"), digits(11)) +
      often("", pick(" ", "x", "\r", "\t")) + often("\n", "\r\n");
  if (random() % 10 == 0) {
    static constexpr char kStray[] = "0/:9.\xff\x80 \t\r\n\0x";
    line.insert(random() % line.size(), 1, kStray[random() % (sizeof kStray - 1)]);
  }
  return line;
}

TEST(PlainFrameReader, ReadsRandomLinesAsTheCarefulReaderDoes) {
  std::mt19937 random(20);
  for (int trace = 0; trace < 3000; ++trace) {
    std::string text;
    for (int line = 0; line < 8; ++line) {
      text += randomLine(random);
    }
    expectBothReadersAgree(text + kPadding);
    if (HasFailure()) {
      return;  // one trace that tells the fault is enough
    }
  }
}

}  // namespace
}  // namespace kpz::trace
