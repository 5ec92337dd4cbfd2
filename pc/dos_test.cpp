/*
 * Checks console output, break handling and text file reading by calling the static Dos, Stdio and
 * Console functions as a program would. Those calls act on the current DosEnvironment, so the base
 * fixture makes its own one current before a test body runs. Keys and breaks are queued in
 * advance, and results are read back from the sink's bytes, the simulated screen, a count of
 * handler runs or the record of files read. The derived fixtures add a terminal sink, a reset
 * counter or a temporary directory.
 */
#include "pc/dos.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pc/machine.h"

namespace kpz::pc {
namespace {

class DosTest : public ::testing::Test {
 protected:
  explicit DosTest(bool terminal = false) : sink_(terminal), dos_(sink_, keys_) {
    dos_.makeCurrent();
  }
  // Declared before dos_, which is built on both: members are constructed in this order and
  // destroyed in reverse.
  MemorySink sink_;
  KeyQueue keys_;
  DosEnvironment dos_;
};

class RedirectedOutput : public DosTest {};

TEST_F(RedirectedOutput, IsWrittenInWhole512ByteBlocksAndTheRestAtExit) {
  const std::string line(99, '\xB0');  // with its line break: 100 bytes
  for (int i = 0; i < 5; ++i) {
    Stdio::putLine(line.c_str());
  }
  // Five lines make 500 bytes, still short of a block.
  EXPECT_EQ(sink_.bytes(), "");
  // The sixth line brings the total to 600: one block goes out and 88 bytes stay. The 99 bytes
  // printed next raise the rest to 187, so the sink still holds 512 until the flush brings it to
  // 699.
  Stdio::putLine(line.c_str());
  Stdio::print("%s", line.c_str());
  EXPECT_EQ(sink_.bytes().size(), 512u);
  dos_.flush();
  EXPECT_EQ(sink_.bytes(), [&] {
    std::string all;
    for (int i = 0; i < 6; ++i) {
      all += line + "\n";
    }
    return all + line;
  }()) << "bytes as written: no translation, line feeds as line feeds";
}

TEST_F(RedirectedOutput, DirectConsoleOutputBypassesTheStreamBuffer) {
  Stdio::putLine("  Transmitting Modem Code...");
  // 219 is DBh. It arrives ahead of the earlier line, which still waits in the stream buffer.
  Dos::directConsoleOutput(219);
  EXPECT_EQ(sink_.bytes(), "\xDB");
  Stdio::flush();
  EXPECT_EQ(sink_.bytes(), "\xDB  Transmitting Modem Code...\n");
  EXPECT_EQ(dos_.screen().rowText(1), "") << "a redirected stream is not the console";
}

class ConsoleOutput : public DosTest {
 protected:
  ConsoleOutput() : DosTest(/*terminal=*/true) {}
};

TEST_F(ConsoleOutput, IsUnbufferedOnTheScreenAndUtf8OnTheTerminal) {
  // The progress bar as the transfer draws it.
  Stdio::print("  %s", std::string(50, '\xB0').c_str());
  // Two spaces and 50 shades leave the cursor in column 53; 50 backspaces bring it to column 3
  // without erasing. The three blocks then overwrite the first three shades, and 47 remain.
  Stdio::print("%s", std::string(50, '\b').c_str());
  for (int i = 0; i < 3; ++i) {
    Dos::directConsoleOutput(219);
  }
  Stdio::print("\n");
  EXPECT_EQ(dos_.screen().rowText(1), "  \xDB\xDB\xDB" + std::string(47, '\xB0'));
  EXPECT_EQ(dos_.screen().cursorRow(), 2);
  EXPECT_EQ(dos_.screen().cursorColumn(), 1);
  // The terminal gets the whole sequence in order, not the final picture, so all 50 shades are
  // expected before the backspaces.
  std::string shown = "  ";
  for (int i = 0; i < 50; ++i) {
    shown += "░";
  }
  EXPECT_EQ(sink_.bytes(), shown + std::string(50, '\b') + "███\n");
}

TEST_F(ConsoleOutput, ControlBytesReachTheTerminalAsGlyphsNotAsSequences) {
  // The escape byte must come out as an arrow, which turns a clear-screen sequence into plain
  // text. Only the bell, 07h, passes unchanged here; FFh becomes a no-break space.
  Stdio::print("%s", "\x1b[2J\x07\x01\x7f\xFF");
  EXPECT_EQ(sink_.bytes(), "←[2J\a☺⌂\u00A0");
}

// A global, because the handlers are plain functions that carry no state of their own.
int breaksSeen = 0;
// Calls the console from inside the break handling; a count that stays at 1 shows that these calls
// do not run the handler again for the same break. The result 1 lets the program go on.
int discardingHandler() {
  ++breaksSeen;
  while (Console::keyWaiting() != 0) {
    Console::readKey();
  }
  return 1;
}
// A result of 0 ends the program, which the tests see as RunEnded.
int refusingHandler() {
  return 0;
}

class BreakHandling : public DosTest {
 protected:
  BreakHandling() { breaksSeen = 0; }
};

TEST_F(BreakHandling, TheHandlerRunsAtTheNextCharacterCallAndTheProgramGoesOn) {
  Dos::setBreakHandler(discardingHandler);
  keys_.push(KeyQueue::kBreakKey);
  keys_.push('a');
  keys_.push('b');
  // One call does both: the handler runs first and empties the queue, then the call answers that
  // no key waits.
  EXPECT_EQ(Console::keyWaiting(), 0) << "the handler discarded the waiting keys";
  EXPECT_EQ(breaksSeen, 1);
  keys_.push('y');
  EXPECT_EQ(Console::readKey(), 'y');
  EXPECT_EQ(breaksSeen, 1);
}

TEST_F(BreakHandling, ABreakDuringAKeyWaitIsHandledAndTheWaitGoesOn) {
  Dos::setBreakHandler(discardingHandler);
  keys_.push(KeyQueue::kBreakKey);
  // The wait goes on after the handler returns, and with no key left it can finish only by
  // throwing.
  EXPECT_THROW(Console::readKey(), RunEnded) << "the keys ran out after the break";
  EXPECT_EQ(breaksSeen, 1);
}

TEST_F(BreakHandling, FileCallsCheckOnlyWithBreakCheckingOn) {
  Dos::setBreakHandler(discardingHandler);
  Dos::setBreakCheck(0);
  keys_.push(KeyQueue::kBreakKey);
  EXPECT_EQ(Stdio::openTextFile("no such file"), Stdio::kNoFile);
  EXPECT_EQ(breaksSeen, 0);
  // The break queued above is still waiting after the first open, so no second one is pushed.
  Dos::setBreakCheck(1);
  EXPECT_EQ(Stdio::openTextFile("no such file"), Stdio::kNoFile);
  EXPECT_EQ(breaksSeen, 1);
}

TEST_F(BreakHandling, WithoutAHandlerThatLetsItGoOnTheProgramEnds) {
  for (const Dos::BreakHandler handler : {Dos::BreakHandler{nullptr}, refusingHandler}) {
    Dos::setBreakHandler(handler);
    // Each round gets its own break, since the round before has ended on one.
    keys_.push(KeyQueue::kBreakKey);
    EXPECT_THROW(Stdio::putLine("x"), RunEnded);
  }
}

class TextFiles : public DosTest {
 protected:
  TextFiles() {
    // The test's name in the path keeps tests of this fixture apart when they run at the same
    // time.
    directory_ =
        std::filesystem::temp_directory_path() /
        ("kpz_dos_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
    dos_.setWorkingDirectory(directory_);
  }
  ~TextFiles() override { std::filesystem::remove_all(directory_); }
  void write(const std::string& name, const std::string& bytes) {
    // Binary mode keeps carriage returns and Ctrl-Z as given. The temporary stream closes at the
    // end of the statement, so the file is complete before a test opens it.
    std::ofstream(directory_ / name, std::ios::binary) << bytes;
  }
  std::filesystem::path directory_;
};

TEST_F(TextFiles, AreReadLineByLineWithDosTextRules) {
  // The length is passed because the text contains a zero byte, at which the string would
  // otherwise stop.
  write("mrk.cfg", std::string("AT&F\r\nATZ\r\r\nA\0B\n0123456789ABC\nlast\x1Ahidden\n", 43));
  const Stdio::FileHandle file = Stdio::openTextFile("mrk.cfg");
  ASSERT_NE(file, Stdio::kNoFile);
  // Room for seven characters and the closing zero: the 13-character line comes as "0123456", then
  // as "789ABC" with its line feed.
  char buffer[8];
  const std::string expected[] = {"AT&F\n",  "ATZ\n",    std::string("A\0B\n", 4),
                                  "0123456", "789ABC\n", "last"};
  for (const std::string& line : expected) {
    const int count = Stdio::readLine(file, buffer, sizeof buffer);
    // Compares by the returned count, since the line with the zero byte would look shorter to a
    // string function.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(count)), line);
    EXPECT_EQ(buffer[count], '\0');
  }
  EXPECT_EQ(Stdio::readLine(file, buffer, sizeof buffer), 0) << "Ctrl-Z ends the file";
  Stdio::closeFile(file);
  EXPECT_EQ(Stdio::readLine(file, buffer, sizeof buffer), 0) << "a closed handle reads nothing";

  // What the program read, line by line, a line read in two pieces as one.
  ASSERT_EQ(dos_.textFilesRead().size(), 1u);
  const TextFileRead& read = dos_.textFilesRead()[0];
  EXPECT_EQ(read.name, "mrk.cfg");
  EXPECT_EQ(read.lines, (std::vector<std::string>{"AT&F", "ATZ", std::string("A\0B", 3),
                                                  "0123456789ABC", "last"}));
  EXPECT_TRUE(read.reachedEnd);
}

// Only what the program read is noted, and the observer hears of each open
// before the first read.
TEST_F(TextFiles, WhatWasReadIsNotedAsFarAsTheProgramRead) {
  write("mrk.cfg", "one\ntwo\nthree\n");
  std::vector<std::size_t> linesAtOpen;
  dos_.setTextFileObserver(
      [&] { linesAtOpen.push_back(dos_.textFilesRead().back().lines.size()); });
  const Stdio::FileHandle file = Stdio::openTextFile("mrk.cfg");
  char buffer[16];
  Stdio::readLine(file, buffer, sizeof buffer);
  Stdio::closeFile(file);
  EXPECT_EQ(linesAtOpen, std::vector<std::size_t>{0});
  ASSERT_EQ(dos_.textFilesRead().size(), 1u);
  EXPECT_EQ(dos_.textFilesRead()[0].lines, std::vector<std::string>{"one"});
  EXPECT_FALSE(dos_.textFilesRead()[0].reachedEnd);
}

TEST_F(TextFiles, NamesAreFoundInAnyCaseTheExactOneFirst) {
  // Needs a host file system that tells case apart; otherwise these writes would all hit one file.
  write("MRK.CFG", "upper\n");
  write("Mrk.cfg", "mixed\n");
  const auto firstLine = [](const char* name) {
    const Stdio::FileHandle file = Stdio::openTextFile(name);
    // Zeroed, so a failed open gives an empty string.
    char buffer[16] = {};
    if (file != Stdio::kNoFile) {
      Stdio::readLine(file, buffer, sizeof buffer);
      Stdio::closeFile(file);
    }
    return std::string(buffer);
  };
  // Neither file matches exactly yet, and the all-capitals name is expected to win.
  EXPECT_EQ(firstLine("mrk.cfg"), "upper\n");
  EXPECT_EQ(firstLine("Mrk.cfg"), "mixed\n");
  write("mrk.cfg", "lower\n");
  EXPECT_EQ(firstLine("mrk.cfg"), "lower\n");
}

TEST_F(TextFiles, OnlyRegularFilesOpen) {
  // The name exists, but as a directory, so the open must fail just as for an absent file.
  std::filesystem::create_directory(directory_ / "mrk.cfg");
  EXPECT_EQ(Stdio::openTextFile("mrk.cfg"), Stdio::kNoFile);
  EXPECT_EQ(Stdio::openTextFile("absent.cfg"), Stdio::kNoFile);
}

}  // namespace
}  // namespace kpz::pc
