/*
 * Checks record faults against the images that are in the image store at the time of the call, so
 * a run that takes its images from files has to fill the store first.
 */
#include "host/cli/fault_records.h"

#include "firmware/image_records.h"
#include "image/embedded_streams.h"

namespace kpz::host {
namespace {

std::uint32_t recordsIn(const std::vector<std::uint8_t>& stream) {
  return static_cast<std::uint32_t>(firmware::readRawStream(stream).records.size());
}

}  // namespace

std::uint32_t loaderRecords() {
  return recordsIn(loaderStream());
}

std::uint32_t modemCodeRecords() {
  return recordsIn(modemCodeStream());
}

std::string recordFaultError(const std::vector<modem::Fault>& faults) {
  for (const modem::Fault& fault : faults) {
    const bool loader = fault.name == "loader-error";
    if (!loader && fault.name != "modem-error" && fault.name != "stray-byte") {
      continue;
    }
    const std::uint32_t last = loader ? loaderRecords() : modemCodeRecords();
    // The bound is inclusive: for an image of 10 records, @10 passes and @11 is refused. The first
    // fault past its image ends the search.
    if (fault.record > last) {
      return fault.name + "=" + std::to_string(fault.value) + "@" + std::to_string(fault.record) +
             ": the " + (loader ? "loader" : "modem code") + " has " + std::to_string(last) +
             " records, so record " + std::to_string(fault.record) + " never arrives";
    }
  }
  return "";
}

}  // namespace kpz::host
