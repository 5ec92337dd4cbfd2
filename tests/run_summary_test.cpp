// The record of a run (--summary) and the failure line on standard error, as
// a flashing station and a person at the bench get them.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/download_support.h"
#include "tests/json_reader.h"

namespace kpz::testing {
namespace {

// Runs kpz as a whole program and checks what a run leaves for its caller: the JSON record asked
// for with --summary, and the text on standard error. Most record tests go through runWithSummary,
// which brings back the run's result, the parsed record and the directory's file names; a test
// that needs the directory itself calls runKpz directly. Figures in the record are held against
// the trace of the same run, counted by framesFrom, or against kpz-trace's own summary. The
// failure-line tests look at exit codes and standard error alone. The tests share no state, so
// they can run in any order.
struct SummaryRun {
  KpzRun result;
  JsonValue summary;
  std::vector<std::string> files;  // in the run's directory afterwards
};

// The scratch directory is removed on return, so whatever a test wants from it must be copied into
// the result here. The arguments come by value because the --summary switch is appended to them.
// If the run left no record, the text handed to the parser is empty.
SummaryRun runWithSummary(std::vector<std::string> arguments, const std::string& keys = "") {
  ScratchDirectory directory;
  arguments.push_back("--summary=" + (directory.path() / "unit.json").string());
  SummaryRun run;
  run.result = runKpz(arguments, keys, &directory);
  for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
    run.files.push_back(entry.path().filename().string());
  }
  std::ifstream file(directory.path() / "unit.json");
  std::stringstream text;
  text << file.rdbuf();
  run.summary = JsonReader::parse(text.str());
  return run;
}

// A negative byte means any byte: framesFrom(trace, false) counts whatever came from the modem,
// framesFrom(trace, false, 0x13) just the XOFFs among it.
std::size_t framesFrom(const std::vector<trace::Frame>& trace, bool toModem, int byte = -1) {
  std::size_t count = 0;
  for (const trace::Frame& frame : trace) {
    // The conditional operator binds more loosely than && and ||, so the whole test on the left
    // picks between 1 and 0.
    count += frame.toModem() == toModem && (byte < 0 || frame.byte == byte) ? 1u : 0u;
  }
  return count;
}

std::string versionNumber() {
  // Asking the binary itself keeps the expected version from having to be edited at each release.
  const std::string line = runProgram(KPZ_BINARY, {"--version"}).out;
  // For "kpz 1.0.0" and a newline, the newline is at index 9, so 5 characters from index 4 give
  // "1.0.0". Output shorter than 4 characters makes substr throw; without a newline the rest of
  // the text is taken.
  return line.substr(4, line.find('\n') - 4);  // "kpz 1.0.0"
}

TEST(RunSummaryFile, RecordsAWholeDownload) {
  // The modem holds the line for a second near the end of the modem code.
  const SummaryRun run = runWithSummary({"/q", "--modem-fault=xoff-near-end"});
  ASSERT_EQ(run.result.run.exitCode, 0) << run.result.run.err;
  EXPECT_EQ(run.files, (std::vector<std::string>{"line.trace", "unit.json"}))
      << "no temporary file left behind";
  const JsonValue& s = run.summary;
  EXPECT_EQ(s["kpz"].string(), versionNumber());
  EXPECT_TRUE(
      std::regex_match(s["started"].string(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << s["started"].string();
  EXPECT_EQ(s["farEnd"]["kind"].string(), "simulated modem");
  EXPECT_TRUE(s["farEnd"]["device"].isNull());
  EXPECT_EQ(s["card"]["uart"].string(), "16550");
  EXPECT_EQ(s["card"]["base"].string(), "0x2F8");
  EXPECT_EQ(s["card"]["irq"].number(), 3);
  EXPECT_EQ(s["bitRate"].number(), 57600);

  struct Stage {
    const char* name;
    // With -1 as verdict the loop expects a JSON null; with -1 as imageBytes it skips the image
    // and record checks for that stage.
    double imageBytes, records, verdict;  // -1: none
  };
  const Stage expected[] = {{"loader handshake", -1, -1, 22},
                            {"loader", 6187, 299, 20},
                            {"reset", -1, -1, -1},
                            {"modem code handshake", -1, -1, 22},
                            {"modem code", 323714, 15432, 20}};
  const JsonValue::Array& stages = s["stages"].array();
  // Must be fatal: the loop indexes expected by the record's stages, and the checks after it rely
  // on stages 1 and 4 being the two streams.
  ASSERT_EQ(stages.size(), std::size(expected));
  double previousStart = 0;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    const JsonValue& stage = stages[i];
    EXPECT_EQ(stage["name"].string(), expected[i].name);
    EXPECT_TRUE(stage["completed"].boolean());
    EXPECT_GT(stage["seconds"].number(), 0);
    // Strictly greater, starting from 0: the first stage must begin after time zero, and no two
    // stages may share a start.
    EXPECT_GT(stage["start"].number(), previousStart);
    previousStart = stage["start"].number();
    if (expected[i].verdict < 0) {
      EXPECT_TRUE(stage["verdict"].isNull());
    } else {
      EXPECT_EQ(stage["verdict"].number(), expected[i].verdict);
    }
    if (expected[i].imageBytes >= 0) {
      EXPECT_EQ(stage["imageBytes"].number(), expected[i].imageBytes);
      // A completed stream has sent its whole image, so the count so far and the total are the
      // same number, 6187 of 6187 for the loader.
      EXPECT_EQ(stage["imageBytesTotal"].number(), expected[i].imageBytes);
      EXPECT_EQ(stage["records"].number(), expected[i].records);
      EXPECT_EQ(stage["recordsTotal"].number(), expected[i].records);
      EXPECT_GT(stage["lineUsePercent"].number(), 50);
      EXPECT_LE(stage["lineUsePercent"].number(), 100);
    }
  }
  EXPECT_EQ(stages[0]["speeds"].array().size(), 3u);

  // The line's figures agree with the trace of the same run.
  const auto& trace = run.result.trace;
  const JsonValue& line = s["line"];
  EXPECT_EQ(line["bytesToModem"].number(), static_cast<double>(framesFrom(trace, true)));
  EXPECT_EQ(line["bytesFromModem"].number(), static_cast<double>(framesFrom(trace, false)));
  // 0x13 is XOFF, so one XOFF from the modem has to count as one hold.
  EXPECT_EQ(line["holds"].number(), static_cast<double>(framesFrom(trace, false, 0x13)));
  EXPECT_GE(line["longestHoldSeconds"].number(), 1.0) << "the hold near the end";
  EXPECT_GE(line["heldSeconds"].number(), line["longestHoldSeconds"].number());
  // Stages 1 and 4 are the loader and the modem code. If their holds add up to the line's total,
  // none was counted during a handshake or the reset.
  EXPECT_EQ(line["holds"].number(), stages[1]["holds"].number() + stages[4]["holds"].number())
      << "every hold falls in a stream";
  EXPECT_GE(stages[4]["heldSeconds"].number(), 1.0);
  EXPECT_GT(line["lineUseWhileStreamingPercent"].number(), 50);
  EXPECT_EQ(line["lastHeard"]["byte"].number(), 20);
  // trace.back() is the last frame in either direction, so this also requires that the modem's
  // final byte ended the traffic. The tolerance allows for times rounded to microseconds in the
  // JSON.
  EXPECT_NEAR(line["lastHeard"]["at"].number(), trace.back().seconds(), 1e-6);

  EXPECT_EQ(s["duration"]["clock"].string(), "simulated");
  EXPECT_GE(s["duration"]["seconds"].number(), trace.back().seconds());
  EXPECT_EQ(s["status"].number(), 20);
  EXPECT_EQ(s["message"].string(), "Modem reports successful download!");
  EXPECT_EQ(s["exitCode"].number(), 0);
  EXPECT_TRUE(s["downloaded"].boolean());
}

// Every run leaves its record, however it ends: the stage it ended in, the
// program's status and message, or the host's reason when the host ended it.
// Every member name of a JSON value and of everything in it.
void collectNames(const JsonValue& value, std::vector<std::string>& names) {
  // Names come from objects alone; arrays are walked for the objects inside them, and plain values
  // and null end the recursion. A name is added as often as it occurs, so five stages give "name"
  // at least five times.
  if (std::holds_alternative<std::shared_ptr<JsonValue::Object>>(value.value)) {
    for (const auto& [name, member] : value.object()) {
      names.push_back(name);
      collectNames(member, names);
    }
  } else if (std::holds_alternative<std::shared_ptr<JsonValue::Array>>(value.value)) {
    for (const JsonValue& element : value.array()) {
      collectNames(element, names);
    }
  }
}

#ifdef KPZ_TRACE_BINARY
TEST(RunSummaryFile, SpeaksTheWordsOfTheTraceSummary) {
  // The record and kpz-trace's JSON of the same run: names in camelCase both,
  // and the held time of the modem code under the same name and figure.
  ScratchDirectory directory;
  // runWithSummary would not do here: kpz-trace has to read line.trace after the run, while the
  // directory still exists.
  const KpzRun result = runKpz({"/q", "--modem-fault=xoff-near-end",
                                "--summary=" + (directory.path() / "unit.json").string()},
                               "", &directory);
  ASSERT_EQ(result.run.exitCode, 0) << result.run.err;
  std::ifstream file(directory.path() / "unit.json");
  std::stringstream text;
  text << file.rdbuf();
  const JsonValue record = JsonReader::parse(text.str());
  const ProgramRun traced = runProgram(
      KPZ_TRACE_BINARY, {"summary", (directory.path() / "line.trace").string(), "--json"});
  ASSERT_EQ(traced.exitCode, 0) << traced.err;
  const JsonValue summary = JsonReader::parse(traced.out);

  std::vector<std::string> names;
  collectNames(record, names);
  collectNames(summary, names);
  for (const std::string& name : names) {
    // regex_match must cover the whole name, so heldSeconds passes and held_seconds or HeldSeconds
    // fails.
    EXPECT_TRUE(std::regex_match(name, std::regex("[a-z][A-Za-z0-9]*"))) << name;
  }
  // The same stage has different indexes: kpz-trace lists just the streams, so the modem code is 1
  // there, while the record also counts the handshakes and the reset, which makes it 4.
  const JsonValue& stream = summary["streams"][1];
  ASSERT_EQ(stream["stage"].string(), "modem code");
  EXPECT_NEAR(stream["heldSeconds"].number(), record["stages"][4]["heldSeconds"].number(), 1e-6);
  EXPECT_GE(stream["heldSeconds"].number(), 1.0);
}
#endif  // KPZ_TRACE_BINARY

TEST(RunSummaryFile, RecordsHowARunEnded) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string keys;
    int exitCode;
    const char* lastStage;  // nullptr: no stage began
    // Empty when the host ended the run, as when the keys run out: the exit code is then 66 and
    // the record's status must be null.
    std::optional<double> status;
    const char* message;
  };
  const Case cases[] = {
      {"silent modem",
       {"/q", "--modem-fault=silent"},
       "",
       15,
       "loader handshake",
       15,
       "ERROR(15) Handshake failed"},
      {"error in the modem code",
       {"/q", "--modem-fault=modem-error=24@3"},
       "",
       24,
       "modem code",
       24,
       "ERROR(24) Modem reports bad line checksum"},
      {"declined", {}, "n", 1, nullptr, 1, "Download Aborted by User"},
      {"keys ran out",
       {},
       "",
       66,
       nullptr,
       std::nullopt,
       "standard input has ended while the program waits for a key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SummaryRun run = runWithSummary(c.arguments, c.keys);
    EXPECT_EQ(run.result.run.exitCode, c.exitCode);
    const JsonValue& s = run.summary;
    EXPECT_EQ(s["exitCode"].number(), c.exitCode);
    EXPECT_FALSE(s["downloaded"].boolean());
    EXPECT_EQ(s["message"].string(), c.message);
    if (c.status) {
      EXPECT_EQ(s["status"].number(), *c.status);
    } else {
      EXPECT_TRUE(s["status"].isNull()) << "the host ended the run";
    }
    const JsonValue::Array& stages = s["stages"].array();
    if (c.lastStage == nullptr) {
      EXPECT_TRUE(stages.empty());
      // A run that ended before its first stage has no bit rate to record, so null is expected and
      // not a default figure.
      EXPECT_TRUE(s["bitRate"].isNull());
    } else {
      // Fatal because back() on an empty array is undefined.
      ASSERT_FALSE(stages.empty());
      EXPECT_EQ(stages.back()["name"].string(), c.lastStage);
      // The stage a run failed in is still listed, as the last one and marked not completed.
      EXPECT_FALSE(stages.back()["completed"].boolean());
    }
  }
}

TEST(RunSummaryFile, ARecordThatCannotBeWrittenStopsTheRunBeforeItStarts) {
  ScratchDirectory directory;
  // Nothing creates the "missing" directory, so the record's file cannot be opened there.
  const std::filesystem::path path = directory.path() / "missing" / "unit.json";
  const KpzRun result = runKpz({"/q", "--summary=" + path.string()}, "", &directory);
  EXPECT_EQ(result.run.exitCode, 73);
  EXPECT_NE(result.run.err.find(path.string()), std::string::npos) << result.run.err;
  EXPECT_EQ(result.run.out, "");
  // A missing trace shows that the path was tried before the download began, not after it.
  EXPECT_FALSE(std::filesystem::exists(directory.path() / "line.trace")) << "nothing ran";
}

// One line from the host besides the program's message, when the handshake or
// a stage fails: the far end, the speeds tried, the stage, the bytes sent so
// far and what the modem said last, and when.
TEST(FailureLine, NamesTheLineAndWhatWasLastHeard) {
  const ProgramRun silent = runKpz({"/q", "--modem-fault=silent"}).run;
  EXPECT_EQ(silent.exitCode, 15);
  // The whole text can be compared exactly because nothing was heard and so no time appears in it.
  EXPECT_EQ(silent.err,
            "kpz: failed in the loader handshake with the simulated modem (16550 at 2F8h, IRQ "
            "3); speeds tried 57600, 19200 and 9600 bps; 11 bytes sent; nothing heard from the "
            "modem\n");

  const ProgramRun stopped =
      runKpz({"/q", "/c=1", "--com=1", "--uart=8250", "--modem-fault=modem-error=24@3"}).run;
  EXPECT_EQ(stopped.exitCode, 24);
  // Byte counts and times are left as patterns, while the image size, the speeds and the modem's
  // code 24 are fixed. The units are alternatives in a group, not a character class, because µ
  // takes more than one byte in UTF-8.
  EXPECT_TRUE(std::regex_match(
      stopped.err,
      std::regex(R"(kpz: failed in the modem code stage with the simulated modem \(8250 at 3F8h, )"
                 R"(IRQ 4\); speeds tried 57600, 19200 and 9600 bps; \d+ of 323,714 bytes of )"
                 R"(the modem code sent \([0-9,]+ in all\); last heard from the modem at )"
                 R"([0-9.]+ s \([0-9.,]+ (s|ms|µs) before the end\): 24 \(bad line checksum\)\n)")))
      << stopped.err;

  // Here /c=1 comes without the --com=1 of the run before. The exit code is 15 as for a silent
  // modem, so the text must tell the two apart.
  const ProgramRun elsewhere = runKpz({"/q", "/c=1"}).run;
  EXPECT_EQ(elsewhere.exitCode, 15);
  EXPECT_NE(elsewhere.err.find("nothing went out on the line"), std::string::npos) << elsewhere.err;
}

// Each stage keeps its own name when it fails early, and the time since the
// modem was last heard is never negative, however busy the line was.
TEST(FailureLine, NamesTheStageAndTimesRight) {
  const struct {
    const char* fault;
    int exitCode;
    const char* says;
  } cases[] = {
      {"slow-reset", 15, "kpz: failed in the modem code handshake "},
      {"noise=0.001@7", 24, "kpz: failed in the loader stage "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    const ProgramRun run = runKpz({"/q", std::string("--modem-fault=") + c.fault}).run;
    EXPECT_EQ(run.exitCode, c.exitCode);
    // rfind with position 0 can match at the very start alone, which makes this a test for a
    // prefix.
    EXPECT_EQ(run.err.rfind(c.says, 0), 0u) << run.err;
    // The time since the modem was heard stands in brackets, so a negative one would show up as "
    // (-".
    EXPECT_EQ(run.err.find(" (-"), std::string::npos) << run.err;
  }
}

TEST(FailureLine, OnlyForADownloadThatFailed) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string keys;
  };
  const Case cases[] = {{"success", {"/q"}, ""},
                        {"declined", {}, "n"},
                        {"a bad switch", {"/x"}, ""},
                        {"help", {"/?"}, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exact emptiness matters for "declined" too: that run ends with exit code 1, yet the user's
    // choice is not a failed download.
    EXPECT_EQ(runKpz(c.arguments, c.keys).run.err, "");
  }
}

}  // namespace
}  // namespace kpz::testing
