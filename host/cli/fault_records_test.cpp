#include "host/cli/fault_records.h"

#include <gtest/gtest.h>
#include <sysexits.h>

#include <string>
#include <vector>

#include "host/cli/modem_options.h"
#include "host/cli/options.h"

namespace kpz::host {
namespace {

// A record fault acts when its record arrives: up to the image's last record
// it is taken, past it refused with 64 by kpz and by kpz-modem alike, naming
// the fault and how many records the image has.
TEST(FaultRecords, RecordPastTheImagesLastIsRefused) {
  struct Case {
    std::string fault;
    std::uint32_t last;
  };
  const std::uint32_t loader = loaderRecords();
  const std::uint32_t modemCode = modemCodeRecords();
  const Case cases[] = {
      {"loader-error=24", loader},
      {"modem-error=28", modemCode},
      {"stray-byte=65", modemCode},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string atLast = c.fault + "@" + std::to_string(c.last);
    const std::string pastLast = c.fault + "@" + std::to_string(c.last + 1);
    EXPECT_EQ(parseKpzOptions({"--modem-fault=" + atLast}).error, "");
    EXPECT_EQ(parseModemOptions({"--pty", "--fault=" + atLast}).error, "");

    const KpzOptionsResult kpz = parseKpzOptions({"--modem-fault=" + pastLast});
    EXPECT_EQ(kpz.exitCode, EX_USAGE);
    EXPECT_NE(kpz.error.find(pastLast), std::string::npos) << kpz.error;
    EXPECT_NE(kpz.error.find("has " + std::to_string(c.last) + " records"), std::string::npos)
        << kpz.error;
    const ModemOptionsResult modem = parseModemOptions({"--pty", "--fault=" + pastLast});
    EXPECT_EQ(modem.exitCode, EX_USAGE);
    EXPECT_NE(modem.error.find(pastLast), std::string::npos) << modem.error;
  }
  // Faults without a record are not counted against anything.
  EXPECT_EQ(recordFaultError({modem::Fault{"check-byte", 300, 0}}), "");
}

}  // namespace
}  // namespace kpz::host
