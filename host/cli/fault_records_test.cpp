#include "host/cli/fault_records.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "modem/faults.h"

namespace kpz::host {
namespace {

// A record fault acts when its record arrives: up to the image's last record
// it is taken, past it refused, naming the fault and how many records the
// image has (kpz and kpz-modem then exit with 64).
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
  auto errorFor = [](const std::string& text) {
    std::string error;
    const std::optional<modem::Fault> fault = modem::parseFault(text, error);
    EXPECT_TRUE(fault.has_value()) << error;
    return recordFaultError({*fault});
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string atLast = c.fault + "@" + std::to_string(c.last);
    const std::string pastLast = c.fault + "@" + std::to_string(c.last + 1);
    EXPECT_EQ(errorFor(atLast), "");
    const std::string error = errorFor(pastLast);
    EXPECT_NE(error.find(pastLast), std::string::npos) << error;
    EXPECT_NE(error.find("has " + std::to_string(c.last) + " records"), std::string::npos) << error;
  }
  // Faults without a record are not counted against anything.
  EXPECT_EQ(recordFaultError({modem::Fault{"check-byte", 300, 0}}), "");
}

}  // namespace
}  // namespace kpz::host
