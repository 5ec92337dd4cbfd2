/*
 * Turns the record of a run into a JSON summary or a one-line failure message, and puts finished
 * text on disk under a name the user chose. The two formatters only read what they are given: the
 * setup, the record and, for the JSON, the trace library's stream and hold figures, which are
 * matched to the record's transfers by image. SummaryFile knows nothing of that content. Its
 * constructor checks the target and opens a temporary file beside it, commit writes, syncs and
 * renames that file, and the destructor removes whatever was not committed. commit works once per
 * object, since it closes the descriptor.
 */
#include "host/record/run_summary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "trace/json_writer.h"
#include "trace/number_format.h"
#include "trace/timeline.h"

namespace kpz::host {

namespace {

constexpr int kSecondsDecimals = 6;  // as the trace writes its times
constexpr int kPercentDecimals = 3;

// Both sides become double before the division, so the fraction survives: 1263 ms gives 1.263.
double seconds(pc::Nanoseconds time) {
  return static_cast<double>(time) / static_cast<double>(pc::kSecond);
}

// There is no default, so a compiler that checks switches over enums can report a model added
// without a name. A value outside the enum gives an empty string.
const char* uartName(pc::UartModel model) {
  switch (model) {
    case pc::UartModel::k8250:
      return "8250";
    case pc::UartModel::k16450:
      return "16450";
    case pc::UartModel::k16550:
      return "16550";
  }
  return "";
}

// Upper case, without a prefix, padded with zeros to at least `digits`; longer values are not cut.
// hex(0x1F, 4) gives "001F", hex(0x3F8, 3) gives "3F8".
std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// Every rate the PC used in its handshakes, in the order it first used them.
std::vector<std::uint32_t> speedsTried(const RunRecord& record) {
  // A linear search in a vector keeps the order of first use, which a set would lose. Handshakes
  // with {57600, 19200, 9600} and then {57600} give the first three rates once each.
  std::vector<std::uint32_t> speeds;
  for (const StageRecord& stage : record.stages) {
    for (const std::uint32_t speed : stage.speeds) {
      if (std::find(speeds.begin(), speeds.end(), speed) == speeds.end()) {
        speeds.push_back(speed);
      }
    }
  }
  return speeds;
}

// The trace library's figures of the stream of `image`, if it was streamed.
const trace::StreamFigures* streamOf(const trace::Summary& line, Image image) {
  // The trace library has its own StageKind, distinct from this namespace's, so the image is
  // translated before the search. The pointer returned leads into `line.streams` and is good only
  // as long as that summary lives.
  const trace::StageKind kind =
      image == Image::kModemCode ? trace::StageKind::kModemCode : trace::StageKind::kLoader;
  for (const trace::StreamFigures& stream : line.streams) {
    if (stream.stage == kind) {
      return &stream;
    }
  }
  return nullptr;
}

// The share of the streams' time in which the PC's wire carried their bytes, %.
std::optional<double> lineUseWhileStreaming(const trace::Summary& line) {
  // Times are summed before dividing, so a long stream weighs more than a short one: 1 s busy of 2
  // s and 9 s busy of 10 s give 10/12, about 83.3 %, not the mean of 50 and 90. Without streams
  // the span is 0 and there is no value, rather than a division by zero.
  pc::Nanoseconds busy = 0;
  pc::Nanoseconds span = 0;
  for (const trace::StreamFigures& stream : line.streams) {
    busy += stream.busy;
    span += stream.span;
  }
  if (span <= 0) {
    return std::nullopt;
  }
  return 100.0 * static_cast<double>(busy) / static_cast<double>(span);
}

// Widens the byte to a JSON integer and keeps "no byte" apart from a byte of value 0.
std::optional<std::uint64_t> byteOrNone(std::optional<std::uint8_t> byte) {
  return byte ? std::optional<std::uint64_t>(*byte) : std::nullopt;
}

// Writes the members common to the stages first, then those of the stage's kind, then the verdict
// and the outcome. A reader of the JSON has to look at which members are there, as they differ by
// kind.
void writeStage(trace::JsonWriter& json, const StageRecord& stage, const trace::Summary& line) {
  json.beginObject();
  json.member("name", stage.name());
  json.member("start", seconds(stage.start), kSecondsDecimals);
  json.member("seconds", seconds(stage.end - stage.start), kSecondsDecimals);
  json.member("bytesSent", stage.bytesSent);
  json.member("bytesReceived", stage.bytesReceived);
  switch (stage.kind) {
    case StageKind::kHandshake:
      json.key("speeds");
      json.beginArray();
      for (const std::uint32_t speed : stage.speeds) {
        json.value(std::uint64_t{speed});
      }
      json.endArray();
      json.member("rejected", stage.rejected);
      break;
    case StageKind::kTransfer:
      json.member("imageBytes", stage.imageSent.bytes);
      json.member("imageBytesTotal", stage.imageTotal.bytes);
      json.member("records", stage.imageSent.records);
      json.member("recordsTotal", stage.imageTotal.records);
      // The image counts above come from the record, these three from the trace's figures. When
      // the trace has no stream for the image they are left out altogether, not written as null or
      // 0.
      if (const trace::StreamFigures* stream = streamOf(line, stage.image)) {
        json.member("lineUsePercent", stream->lineUse(), kPercentDecimals);
        json.member("holds", std::uint64_t{stream->holds});
        json.member("heldSeconds", seconds(stream->held), kSecondsDecimals);
      }
      break;
    case StageKind::kConfiguration:
      json.member("lines", std::uint64_t{stage.lines});
      break;
    case StageKind::kReset:
      break;
  }
  json.member("verdict", byteOrNone(stage.verdict));
  json.member("completed", stage.completed);
  json.endObject();
}

// The hold figures here are for the whole line, while those in writeStage are for a single stream.
void writeLine(trace::JsonWriter& json, const RunRecord& record, const trace::Summary& figures) {
  const LineFigures& line = record.line;
  json.beginObject();
  json.member("bytesToModem", line.bytesToModem);
  json.member("bytesFromModem", line.bytesFromModem);
  json.member("lineUseWhileStreamingPercent", lineUseWhileStreaming(figures), kPercentDecimals);
  json.member("holds", std::uint64_t{figures.holds.count});
  json.member("heldSeconds", seconds(figures.holds.total), kSecondsDecimals);
  json.member("longestHoldSeconds", seconds(figures.holds.longest), kSecondsDecimals);
  // The key is already written at this point, so both branches must supply a value: an object or
  // null.
  json.key("lastHeard");
  if (line.lastHeardAt) {
    json.beginObject();
    json.member("at", seconds(*line.lastHeardAt), kSecondsDecimals);
    json.member("byte", std::uint64_t{line.lastHeardByte});
    json.endObject();
  } else {
    json.null();
  }
  json.endObject();
}

// " and " goes before the last item, ", " before the others: "57600", "57600 and 19200", "57600,
// 19200 and 9600". At index 1 of three, 1 + 1 is not 3, so a comma; at index 2 it is, so " and ".
// An empty list gives an empty string.
std::string listed(const std::vector<std::uint32_t>& speeds) {
  std::string text;
  for (std::size_t i = 0; i < speeds.size(); ++i) {
    if (i != 0) {
      text += i + 1 == speeds.size() ? " and " : ", ";
    }
    text += std::to_string(speeds[i]);
  }
  return text;
}

}  // namespace

// Fractions of a second are dropped. gmtime_r fills the local struct instead of the C library's
// shared one, so a call on another thread cannot change it midway. With a four-digit year the text
// is 20 characters, well within the buffer.
std::string utcTimestamp(std::chrono::system_clock::time_point time) {
  const std::time_t since = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&since, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

namespace {

// An empty path is written as no value. The checksum is text because JSON has no hexadecimal
// numbers, and its four digits keep leading zeros: 0x1F becomes "0x001F".
void writeFirmware(trace::JsonWriter& json, const char* name, const FirmwareRecord& image) {
  json.key(name);
  json.beginObject();
  json.member("source", image.source);
  json.member("path", image.path.empty() ? std::nullopt : std::optional(image.path));
  json.member("bytes", image.bytes);
  json.member("records", image.records);
  json.member("crc16", "0x" + hex(image.crc, 4));
  json.endObject();
}

}  // namespace

// The order of the calls is the order of members in the output, and each beginObject or beginArray
// needs its end before the next member of the enclosing level.
std::string summaryJson(const RunSetup& setup, const RunRecord& record, const trace::Summary& line,
                        const RunOutcome& outcome) {
  trace::JsonWriter json;
  json.beginObject();
  json.member("kpz", setup.version);
  json.member("started", setup.started);
  json.key("farEnd");
  json.beginObject();
  // An empty farEnd means the simulated modem; the device then has no name to give.
  json.member("kind", setup.farEnd.empty() ? "simulated modem" : "device");
  json.member("device", setup.farEnd.empty() ? std::nullopt : std::optional(setup.farEnd));
  json.endObject();
  json.key("card");
  json.beginObject();
  json.member("uart", uartName(setup.uart));
  json.member("base", "0x" + hex(setup.base, 3));
  json.member("irq", unsigned{setup.irq});
  json.endObject();
  // A userRate of 0 means no wake-up set one, so it is written as no value and not as a rate of 0.
  json.member("bitRate",
              record.userRate == 0 ? std::nullopt : std::optional<std::uint64_t>(record.userRate));
  json.key("firmware");
  json.beginObject();
  writeFirmware(json, "loader", setup.loader);
  writeFirmware(json, "modemCode", setup.modemCode);
  json.endObject();
  json.key("stages");
  json.beginArray();
  for (const StageRecord& stage : record.stages) {
    writeStage(json, stage, line);
  }
  json.endArray();
  json.key("line");
  writeLine(json, record, line);
  json.key("duration");
  json.beginObject();
  json.member("seconds", outcome.seconds, kSecondsDecimals);
  json.member("clock", setup.simulatedClock ? "simulated" : "wall");
  json.endObject();
  json.member("status", outcome.status);
  json.member("message", outcome.message);
  json.member("exitCode", outcome.exitCode);
  json.member("lineLost", outcome.lineLost);
  json.member("downloaded", record.downloadSucceeded());
  json.endObject();
  return json.text() + "\n";
}

namespace {

// A byte from the modem: a status it reports in decimal with its name, as the
// program's messages number it ("24 (bad line checksum)"); any other byte in
// hexadecimal, with its decimal value, which is the exit code when the byte
// ended the run ("0x82 (130)").
std::string heardByte(std::uint8_t byte) {
  if (trace::reportName(byte) != nullptr) {
    return trace::describeReport(byte);
  }
  return trace::formatByte(byte) + " (" + std::to_string(byte) + ")";
}

// The ports the program used with no card behind them, and how to put the
// card there: --com=N when they are a COM port's, else --card=BASE,IRQ.
std::string wrongPortHint(const RunSetup& setup, const std::vector<std::uint16_t>& ports) {
  // `ports` must not be empty, as both iterators are dereferenced below; failureLine sees to that.
  // The ports may come in any order.
  const auto [lowest, highest] = std::minmax_element(ports.begin(), ports.end());
  std::string hint =
      "the program used port" + std::string(ports.size() == 1 ? " " : "s ") + hex(*lowest, 3) + "h";
  if (*highest != *lowest) {
    hint += " to " + hex(*highest, 3) + "h";
  }
  hint += ", where no card answers, and the card sits at " + hex(setup.base, 3) + "h; give ";
  // Clearing the low three bits gives the start of the block of eight ports a UART occupies: 2FBh
  // becomes 2F8h. Only the lowest port decides the suggestion.
  const auto base = static_cast<std::uint16_t>(*lowest & ~7U);
  constexpr std::uint16_t kComBases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};  // COM1 to COM4
  const auto com = std::find(std::begin(kComBases), std::end(kComBases), base);
  if (com != std::end(kComBases)) {
    // The position in the table plus one is the COM number: 2F8h is at index 1, hence --com=2.
    hint += "--com=" + std::to_string(com - std::begin(kComBases) + 1) + " (or --card=BASE,IRQ)";
  } else {
    hint += "--card=" + hex(base, 3) + ",IRQ";
  }
  return hint +
         " to put the card where the program looks, or program switches (/C, /A, /I) "
         "that name the card's port";
}

}  // namespace

// Builds the line clause by clause, from the stage and the card to what was sent and last heard.
// `end` is on the same clock as the record's times and should not lie before the last byte heard,
// since the difference is printed.
std::string failureLine(const RunSetup& setup, const RunRecord& record, pc::Nanoseconds end,
                        const std::vector<std::uint16_t>& unansweredPorts) {
  // Null before the first handshake; the line then names the loader handshake, the stage a run
  // would begin with.
  const StageRecord* stage = record.currentStage();
  std::string line = "failed in the ";
  line += stage != nullptr ? stage->name() : "loader handshake";
  // A handshake's name reads well alone, the others get a word more: "failed in the loader
  // handshake with", but "failed in the loader stage with".
  line += stage != nullptr && stage->kind != StageKind::kHandshake ? " stage" : "";
  line += " with " + (setup.farEnd.empty() ? std::string("the simulated modem") : setup.farEnd);
  line += " (" + std::string(uartName(setup.uart)) + " at " + hex(setup.base, 3) + "h, IRQ " +
          std::to_string(setup.irq) + ")";
  const LineFigures& figures = record.line;
  if (figures.bytesToModem == 0 && figures.bytesFromModem == 0) {
    // The program's port is not the card's: it never reached the UART.
    if (unansweredPorts.empty()) {
      // Without a port to go by no base can be suggested, so the message asks about the switches
      // instead.
      return line +
             "; nothing went out on the line (do the program's /C, /A and /I switches name "
             "the card's port?)";
    }
    return line + "; nothing went out on the line: " + wrongPortHint(setup, unansweredPorts);
  }
  const std::vector<std::uint32_t> speeds = speedsTried(record);
  // The line's byte counts include frames from before the first handshake, so bytes may have
  // passed although no rate was noted.
  line += speeds.empty() ? "; no handshake begun" : "; speeds tried " + listed(speeds) + " bps";

  if (stage != nullptr && stage->kind == StageKind::kTransfer) {
    // Both counts are given because the total also holds the handshake's bytes: 14 of those and 8
    // of a 12-byte loader read "8 of 12 bytes of the loader sent (22 in all)".
    line += "; " + trace::withThousands(stage->imageSent.bytes) + " of " +
            trace::withThousands(stage->imageTotal.bytes) + " bytes of the " +
            (stage->image == Image::kModemCode ? "modem code" : "loader") + " sent (" +
            trace::withThousands(figures.bytesToModem) + " in all)";
  } else {
    line += "; " + trace::withThousands(figures.bytesToModem) + " bytes sent";
  }
  if (figures.lastHeardAt) {
    line += "; last heard from the modem at " + trace::formatTime(*figures.lastHeardAt) + " s (" +
            trace::formatDuration(end - *figures.lastHeardAt) +
            " before the end): " + heardByte(figures.lastHeardByte);
  } else {
    line += "; nothing heard from the modem";
  }
  return line;
}

// ---------------------------------------------------------------- the file

namespace {

// The record takes the place of what `path` names by a rename, which would put
// a plain file in place of a device, a pipe or a link; only a regular file (or
// nothing) may be there. Throws std::runtime_error naming the file.
void checkReplaceable(const std::filesystem::path& path) {
  // lstat, not stat: a symbolic link must be seen as itself, because the rename would replace the
  // link and not the file it points to.
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    // ENOENT also covers a missing parent directory. That passes here and fails in the constructor
    // when mkstemp tries to create the file.
    if (errno == ENOENT) {
      return;
    }
    throw std::system_error(errno, std::generic_category(),
                            "cannot create the summary " + path.string());
  }
  if (S_ISREG(status.st_mode)) {
    return;
  }
  const char* kind = S_ISDIR(status.st_mode)    ? "a directory"
                     : S_ISLNK(status.st_mode)  ? "a symbolic link (name the file it points to)"
                     : S_ISFIFO(status.st_mode) ? "a pipe"
                     : S_ISSOCK(status.st_mode) ? "a socket"
                                                : "a device";
  throw std::runtime_error("cannot create the summary " + path.string() + ": it is " + kind +
                           ", which the record would replace");
}

}  // namespace

// The target is checked before anything is created, so a refused path leaves no temporary file
// behind.
SummaryFile::SummaryFile(std::filesystem::path path) : path_(std::move(path)) {
  checkReplaceable(path_);
  // The temporary file must be in the target's own directory, since rename does not work across
  // file systems. A bare file name has no parent path and means the current directory.
  const std::filesystem::path directory =
      path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
  // A hidden name beside the record's, which mkstemp makes unique.
  std::string name = ".";
  // "summary.json" gives ".summary.json.XXXXXX"; mkstemp needs the six X at the very end.
  name += path_.filename().string();
  name += ".XXXXXX";
  // Not const, because mkstemp writes the name it chose over the X characters.
  std::string pattern = (directory / name).string();
  descriptor_ = ::mkstemp(pattern.data());
  if (descriptor_ < 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot create the summary " + path_.string());
  }
  // Set only once the file exists, so the destructor has no name to remove when mkstemp failed.
  temporary_ = pattern;
  // mkstemp makes the file private; the record is as readable as any new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(descriptor_, 0666 & ~mask);
  ::fcntl(descriptor_, F_SETFD, FD_CLOEXEC);
}

// After a successful commit both members are cleared and nothing happens here. If commit threw or
// was never called, the temporary file goes and the target stays as it was.
SummaryFile::~SummaryFile() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
  }
}

void SummaryFile::commit(std::string_view text) {
  // Takes the error number as an argument, so that it is read from errno before building the
  // message can change it.
  const auto fail = [this](int error) {
    throw std::system_error(error, std::generic_category(),
                            "cannot write the summary " + path_.string());
  };
  // write may take only part of the text; the loop drops what was taken and goes on with the rest.
  while (!text.empty()) {
    const ssize_t written = ::write(descriptor_, text.data(), text.size());
    if (written < 0) {
      // A signal came before anything was written, so the same text is tried again.
      if (errno == EINTR) {
        continue;
      }
      fail(errno);
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  // Syncing comes before the rename, so that after a crash the target's name does not lead to data
  // that never reached the disk. EINVAL means the file does not support syncing, and is let pass.
  if (::fsync(descriptor_) != 0 && errno != EINVAL) {
    fail(errno);
  }
  const int closed = ::close(descriptor_);
  // Cleared before the result is looked at: even after a failed close the destructor must not
  // close this number again, as another file may have it by then.
  descriptor_ = -1;
  if (closed != 0) {
    fail(errno);
  }
  checkReplaceable(path_);  // nothing else may have come there during the run
  // The rename swaps the file in as one step, so a reader of the path finds the old content or the
  // whole new one. On failure temporary_ is still set and the destructor removes the file.
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    fail(errno);
  }
  // The temporary name is gone after the rename, so the destructor must not try to remove it.
  temporary_.clear();
}

}  // namespace kpz::host
