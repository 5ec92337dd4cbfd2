/*
 * Checks the extracted message line for known and unknown statuses, and that fetching one leaves
 * the caller's DOS environment current and its output empty.
 */
#include "host/record/program_message.h"

#include <gtest/gtest.h>

#include "pc/dos.h"

namespace kpz::host {
namespace {

TEST(ProgramMessage, IsTheFirstLineTheProgramPrints) {
  struct Case {
    StatusCode status;
    const char* message;
  };
  // Statuses 0 and 200 have no message of their own and both give the ERROR(31) text.
  const Case cases[] = {
      {20, "Modem reports successful download!"},
      {15, "ERROR(15) Handshake failed"},
      {1, "Download Aborted by User"},
      {3, "OK"},
      {30, "ERROR(30) Modem code is corrupted"},
      {0, "ERROR(31) Unknown message encountered"},
      {200, "ERROR(31) Unknown message encountered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.status});
    EXPECT_EQ(programMessage(c.status), c.message);
  }
}

TEST(ProgramMessage, LeavesTheRunsOutputAlone) {
  pc::MemorySink sink;
  pc::KeyQueue keys;
  pc::DosEnvironment run(sink, keys);
  run.makeCurrent();
  programMessage(24);
  // Compared by address: the very same environment must be current again, not merely an equal one.
  EXPECT_EQ(&pc::DosEnvironment::current(), &run);
  EXPECT_EQ(sink.bytes(), "");
}

}  // namespace
}  // namespace kpz::host
