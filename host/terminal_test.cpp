/*
 * Checks key reading and raw mode against real descriptors: a pipe stands in for input that ends,
 * a pty for a terminal. HostTerminal changes the settings while it lives, and DescriptorKeySource
 * reads bytes from the same descriptor.
 */
#include "host/terminal.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

namespace kpz::host {
namespace {

constexpr auto kNoWait = pc::KeySource::Wait::kNo;
constexpr auto kUntilKey = pc::KeySource::Wait::kUntilKey;

TEST(DescriptorKeySource, GivesOneKeyPerByteUntilInputEnds) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  DescriptorKeySource keys(pipe[0]);
  // The write end is still open, so nullopt means no key yet; the valid pollDescriptor tells this
  // from ended input.
  EXPECT_EQ(keys.readKey(kNoWait), std::nullopt) << "nothing typed yet";
  EXPECT_EQ(keys.pollDescriptor(), pipe[0]);
  ASSERT_EQ(::write(pipe[1], "y\x03\xFF", 3), 3);
  ::close(pipe[1]);
  EXPECT_EQ(keys.readKey(kUntilKey), 'y');
  EXPECT_EQ(keys.readKey(kNoWait), 0x03);
  // The byte 0xFF must come back as 255, distinct from the nullopt that marks the end.
  EXPECT_EQ(keys.readKey(kUntilKey), 0xFF);
  EXPECT_EQ(keys.readKey(kUntilKey), std::nullopt) << "input has ended";
  EXPECT_EQ(keys.pollDescriptor(), -1);
  ::close(pipe[0]);
}

TEST(HostTerminal, IsRawWhileItLivesAndAsFoundAfterwards) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(slave, &before), 0);
  {
    HostTerminal terminal(slave);
    EXPECT_TRUE(terminal.isTerminal());
    termios raw{};
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(raw.c_oflag, before.c_oflag) << "output processing is left alone";

    // Ctrl-C typed at the terminal arrives as a key.
    ASSERT_EQ(::write(master, "\x03", 1), 1);
    // With ISIG and ICANON off, 0x03 raises no signal and needs no newline to be readable.
    DescriptorKeySource keys(slave);
    EXPECT_EQ(keys.readKey(kUntilKey), 0x03);
  }
  // The inner scope has ended, so the destructor has already restored the settings.
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
  ::close(master);
  ::close(slave);
}

TEST(HostTerminal, LeavesAnythingButATerminalAlone) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  HostTerminal terminal(pipe[0]);
  EXPECT_FALSE(terminal.isTerminal());
  ::close(pipe[0]);
  ::close(pipe[1]);
}

}  // namespace
}  // namespace kpz::host
