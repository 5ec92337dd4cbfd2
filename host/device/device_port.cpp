#include "host/device/device_port.h"

#include <utility>

namespace kpz::host {

DevicePort::DevicePort(TtyDevice& device, pc::Scheduler& scheduler, pc::SerialLine& line,
                       pc::LineSide side, std::function<void()> afterWrite)
    : device_(device),
      scheduler_(scheduler),
      line_(line),
      side_(side),
      afterWrite_(std::move(afterWrite)) {}

DevicePort::~DevicePort() {
  if (retry_) {
    scheduler_.cancel(*retry_);
  }
}

bool DevicePort::flush() {
  const bool wrote = !batch_.empty();
  if (wrote) {
    device_.write(batch_.data(), batch_.size());
    batch_.clear();
  } else if (device_.pending() != 0) {
    device_.flush();
  }
  if (device_.pending() != 0 && !retry_) {
    // The device is not keeping up: try again shortly.
    retry_ = scheduler_.after(kWriteRetry, [this] {
      retry_.reset();
      flush();
    });
  }
  if (afterWrite_) {
    afterWrite_();
  }
  return wrote;
}

void DevicePort::finish() {
  if (retry_) {
    scheduler_.cancel(*retry_);
    retry_.reset();
  }
  if (!device_.lost()) {
    device_.write(batch_.data(), batch_.size());
  }
  batch_.clear();
}

TtyDevice::ReadResult DevicePort::read() {
  inbound_.clear();
  return device_.read(inbound_);
}

void DevicePort::send(pc::LineRate rate) {
  const pc::Nanoseconds now = scheduler_.now();
  for (const std::uint8_t byte : inbound_) {
    if (lineBusyUntil_ > now + static_cast<pc::Nanoseconds>(kInboundLimit) * rate.bitOffset(10)) {
      break;
    }
    lineBusyUntil_ = line_.transmit(side_, byte, rate);
  }
}

}  // namespace kpz::host
