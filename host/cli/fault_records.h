// The faults tied to a record of an image (loader-error=N@R, modem-error=N@R,
// stray-byte=N@R) act when record R arrives. A record number past the last
// record of the image the modem will receive would never act, and the run
// would test nothing of what was asked: such a fault is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modem/faults.h"

namespace kpz::host {

// The records of the images in the store, what a download sends the modem
// (counted by reading the image through).
std::uint32_t loaderRecords();
std::uint32_t modemCodeRecords();

// Empty when every record fault names a record of its image; otherwise what is
// wrong with the first that does not, naming the fault and the image's count.
std::string recordFaultError(const std::vector<modem::Fault>& faults);

}  // namespace kpz::host
