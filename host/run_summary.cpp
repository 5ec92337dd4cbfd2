/*
 * Turns what was observed of a run into a JSON record and a one-line account of a failure, and
 * puts the record on disk in a single step. summaryJson and failureLine read the same RunObserver,
 * one writing out all its stages, the other picking the current one. SummaryFile takes the
 * finished text: its constructor creates a temporary file in the target's directory, commit fills
 * it and renames it over the target, and the destructor clears away whatever commit did not
 * finish. descriptor_ and temporary_ carry that state between the three.
 */
#include "host/run_summary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "host/json_writer.h"
#include "host/log_renderer.h"

namespace kpz::host {

namespace {

constexpr int kSecondsDecimals = 6;  // as the trace writes its times
constexpr int kShareDecimals = 4;

double seconds(pc::Nanoseconds time) {
  return static_cast<double>(time) / static_cast<double>(pc::kSecond);
}

const char* uartName(pc::UartModel model) {
  switch (model) {
    case pc::UartModel::k8250:
      return "8250";
    case pc::UartModel::k16450:
      return "16450";
    case pc::UartModel::k16550:
      return "16550";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new model lacks a name.
  return "";
}

// Upper-case hexadecimal, padded with zeros to at least `digits`: 0x4B with 2 gives "4B", 0x2F8
// with 3 gives "2F8". A wider value is not cut.
std::string hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// Every rate the PC used in its handshakes, in the order it first used them.
std::vector<std::uint32_t> speedsTried(const RunObserver& observer) {
  std::vector<std::uint32_t> speeds;
  for (const StageRecord& stage : observer.stages()) {
    for (const std::uint32_t speed : stage.speeds) {
      // Stages that tried 57600, 19200 and then 57600, 9600 give 57600, 19200, 9600: a repeat
      // keeps its first place.
      if (std::find(speeds.begin(), speeds.end(), speed) == speeds.end()) {
        speeds.push_back(speed);
      }
    }
  }
  return speeds;
}

// The share of the streams' time in which the PC's wire was busy.
std::optional<double> lineUseWhileStreaming(const RunObserver& observer) {
  pc::Nanoseconds busy = 0;
  pc::Nanoseconds span = 0;
  for (const StageRecord& stage : observer.stages()) {
    // A transfer that sent no image byte has no stream to measure.
    if (stage.kind == StageKind::kTransfer && stage.imageSent.bytes != 0) {
      busy += stage.busy;
      span += stage.streamEnd - stage.streamStart;
    }
  }
  // Covers a run without streams as well, and keeps the division below from a zero span.
  if (span <= 0) {
    return std::nullopt;
  }
  // The times are summed before dividing, so long streams weigh more: 3 s busy of 4 s and 1 s of 6
  // s give 0.4, not the mean of the two shares. The result is capped at 1.
  return std::min(1.0, static_cast<double>(busy) / static_cast<double>(span));
}

// Writes one object: the members common to the stages, then those of the stage's kind, then the
// verdict and completion. A reader has to expect different members for different kinds.
void writeStage(JsonWriter& json, const StageRecord& stage) {
  json.beginObject();
  json.key("name");
  json.value(stage.name());
  json.key("start");
  json.value(seconds(stage.start), kSecondsDecimals);
  json.key("seconds");
  json.value(seconds(stage.end - stage.start), kSecondsDecimals);
  json.key("bytesSent");
  json.value(stage.bytesSent);
  json.key("bytesReceived");
  json.value(stage.bytesReceived);
  switch (stage.kind) {
    case StageKind::kHandshake:
      json.key("speeds");
      json.beginArray();
      for (const std::uint32_t speed : stage.speeds) {
        json.value(std::uint64_t{speed});
      }
      json.endArray();
      json.key("rejected");
      json.value(stage.rejected);
      break;
    case StageKind::kTransfer:
      json.key("imageBytes");
      json.value(stage.imageSent.bytes);
      json.key("imageBytesTotal");
      json.value(stage.imageTotal.bytes);
      json.key("records");
      json.value(stage.imageSent.records);
      json.key("recordsTotal");
      json.value(stage.imageTotal.records);
      json.key("lineUse");
      json.value(stage.lineUse(), kShareDecimals);
      break;
    case StageKind::kConfiguration:
      json.key("lines");
      json.value(std::uint64_t{stage.lines});
      break;
    case StageKind::kReset:
      break;
  }
  json.key("verdict");
  // Null stands for no verdict, which keeps it apart from a verdict byte of 0.
  if (stage.verdict) {
    json.value(std::uint64_t{*stage.verdict});
  } else {
    json.null();
  }
  json.key("completed");
  json.value(stage.completed);
  json.endObject();
}

void writeLine(JsonWriter& json, const RunObserver& observer) {
  const LineFigures& line = observer.line();
  json.beginObject();
  json.key("bytesToModem");
  json.value(line.bytesToModem);
  json.key("bytesFromModem");
  json.value(line.bytesFromModem);
  json.key("lineUseWhileStreaming");
  if (const auto use = lineUseWhileStreaming(observer)) {
    json.value(*use, kShareDecimals);
  } else {
    json.null();
  }
  json.key("holds");
  json.value(line.holds);
  json.key("heldSeconds");
  json.value(seconds(line.heldTime), kSecondsDecimals);
  json.key("longestHoldSeconds");
  json.value(seconds(line.longestHold), kSecondsDecimals);
  json.key("lastHeard");
  // The time decides whether a byte was heard, since the byte itself may be 0.
  if (line.lastHeardAt) {
    json.beginObject();
    json.key("at");
    json.value(seconds(*line.lastHeardAt), kSecondsDecimals);
    json.key("byte");
    json.value(std::uint64_t{line.lastHeardByte});
    json.endObject();
  } else {
    json.null();
  }
  json.endObject();
}

// Joins speeds as a sentence would: three give "57600, 19200 and 9600", two are joined by "and"
// alone, one stands bare, and an empty list gives an empty string.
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

std::string secondsText(pc::Nanoseconds time, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f s", decimals, seconds(time));
  return text;
}

}  // namespace

std::string utcTimestamp(std::chrono::system_clock::time_point time) {
  const std::time_t since = std::chrono::system_clock::to_time_t(time);
  // gmtime_r fills this local structure, not a buffer shared with other threads.
  std::tm utc{};
  gmtime_r(&since, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string summaryJson(const RunSetup& setup, const RunObserver& observer,
                        const RunOutcome& outcome) {
  JsonWriter json;
  json.beginObject();
  json.key("kpz");
  json.value(setup.version);
  json.key("started");
  json.value(setup.started);
  json.key("farEnd");
  json.beginObject();
  json.key("kind");
  // An empty farEnd means the simulated modem; it sets the kind here and makes the device null
  // below.
  json.value(setup.farEnd.empty() ? "simulated modem" : "device");
  json.key("device");
  if (setup.farEnd.empty()) {
    json.null();
  } else {
    json.value(setup.farEnd);
  }
  json.endObject();
  json.key("card");
  json.beginObject();
  json.key("uart");
  json.value(uartName(setup.uart));
  json.key("base");
  json.value("0x" + hex(setup.base, 3));
  json.key("irq");
  json.value(unsigned{setup.irq});
  json.endObject();
  json.key("bitRate");
  // A rate of 0 is written as null, so a reader never takes it for a speed.
  if (observer.userRate() != 0) {
    json.value(std::uint64_t{observer.userRate()});
  } else {
    json.null();
  }
  json.key("stages");
  json.beginArray();
  for (const StageRecord& stage : observer.stages()) {
    writeStage(json, stage);
  }
  json.endArray();
  json.key("line");
  writeLine(json, observer);
  json.key("duration");
  json.beginObject();
  json.key("seconds");
  json.value(outcome.seconds, kSecondsDecimals);
  json.key("clock");
  json.value(setup.simulatedClock ? "simulated" : "wall");
  json.endObject();
  json.key("status");
  if (outcome.status) {
    json.value(*outcome.status);
  } else {
    json.null();
  }
  json.key("message");
  json.value(outcome.message);
  json.key("exitCode");
  json.value(outcome.exitCode);
  json.key("downloaded");
  json.value(observer.downloadSucceeded());
  json.endObject();
  return json.text() + "\n";
}

// Builds the sentence from left to right: stage, far end and card, speeds, bytes sent, last byte
// heard. `end` must be on the same clock as the observer's times, because the last part subtracts
// one from the other.
std::string failureLine(const RunSetup& setup, const RunObserver& observer, pc::Nanoseconds end) {
  const StageRecord* stage = observer.currentStage();
  std::string line = "failed in the ";
  line += stage != nullptr ? stage->name() : "loader handshake";
  // A handshake's name reads well by itself; the other kinds get the word "stage" after theirs.
  line += stage != nullptr && stage->kind != StageKind::kHandshake ? " stage" : "";
  line += " with " + (setup.farEnd.empty() ? std::string("the simulated modem") : setup.farEnd);
  line += " (" + std::string(uartName(setup.uart)) + " at " + hex(setup.base, 3) + "h, IRQ " +
          std::to_string(setup.irq) + ")";
  const LineFigures& figures = observer.line();
  // Both directions must be silent: a byte from the modem alone is enough to go on to the full
  // account.
  if (figures.bytesToModem == 0 && figures.bytesFromModem == 0) {
    // The program's port is not the card's: it never reached the UART.
    return line +
           "; nothing went out on the line (do the program's /C, /A and /I switches name "
           "the card's port?)";
  }
  const std::vector<std::uint32_t> speeds = speedsTried(observer);
  line += speeds.empty() ? "; no handshake begun" : "; speeds tried " + listed(speeds) + " bps";

  // Within a transfer the image's own progress comes first. The total in brackets counts the bytes
  // sent to the modem over the whole run.
  if (stage != nullptr && stage->kind == StageKind::kTransfer) {
    line += "; " + withThousands(stage->imageSent.bytes) + " of " +
            withThousands(stage->imageTotal.bytes) + " bytes of the " +
            (stage->image == Image::kModemCode ? "modem code" : "loader") + " sent (" +
            withThousands(figures.bytesToModem) + " in all)";
  } else {
    line += "; " + withThousands(figures.bytesToModem) + " bytes sent";
  }
  if (figures.lastHeardAt) {
    // A byte 4B heard at 11 s in a run that ended at 12 s gives "11.000000 s (1.000 s before the
    // end): 4Bh".
    line += "; last heard from the modem at " + secondsText(*figures.lastHeardAt, 6) + " (" +
            secondsText(end - *figures.lastHeardAt, 3) +
            " before the end): " + hex(figures.lastHeardByte, 2) + "h";
  } else {
    line += "; nothing heard from the modem";
  }
  return line;
}

// ---------------------------------------------------------------- the file

SummaryFile::SummaryFile(std::filesystem::path path) : path_(std::move(path)) {
  // A bare file name has no parent path, so the current directory is used. The temporary file has
  // to share the target's directory, because rename cannot move a file to another file system.
  const std::filesystem::path directory =
      path_.has_parent_path() ? path_.parent_path() : std::filesystem::path(".");
  // unit.json gives .unit.json.XXXXXX; mkstemp replaces the X's in this string, which afterwards
  // holds the real name.
  std::string pattern = (directory / ("." + path_.filename().string() + ".XXXXXX")).string();
  descriptor_ = ::mkstemp(pattern.data());
  if (descriptor_ < 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot create the summary " + path_.string());
  }
  temporary_ = pattern;
  // mkstemp makes the file private; the record is as readable as any new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(descriptor_, 0666 & ~mask);
  ::fcntl(descriptor_, F_SETFD, FD_CLOEXEC);
}

// After a successful commit both conditions are false and nothing is touched. Otherwise the
// temporary file is closed if still open and removed, and the target keeps what it held.
SummaryFile::~SummaryFile() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
  }
}

// Call it once at most, since it gives up the descriptor. The order is write, sync, close, rename:
// a failure at any of these throws with the target unchanged and leaves the temporary file to the
// destructor.
void SummaryFile::commit(std::string_view text) {
  const auto fail = [this](int error) {
    throw std::system_error(error, std::generic_category(),
                            "cannot write the summary " + path_.string());
  };
  // write may take only part of the text: after 100 of 250 bytes the loop goes on with the other
  // 150.
  while (!text.empty()) {
    const ssize_t written = ::write(descriptor_, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      // Throws, so a negative count never reaches remove_prefix.
      fail(errno);
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  // The data must be on disk before the rename, or a crash could leave the new name on incomplete
  // contents. EINVAL is let pass: it says that the file does not support syncing.
  if (::fsync(descriptor_) != 0 && errno != EINVAL) {
    fail(errno);
  }
  const int closed = ::close(descriptor_);
  // Reset before the result is looked at, so that the destructor does not close the same number
  // again after a failed close.
  descriptor_ = -1;
  if (closed != 0) {
    fail(errno);
  }
  // rename replaces the target in one step, so a reader opens either the old record or the new
  // one.
  if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
    fail(errno);
  }
  // The temporary name no longer exists; clearing it tells the destructor there is nothing to
  // remove.
  temporary_.clear();
}

}  // namespace kpz::host
