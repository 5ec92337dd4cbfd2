/*
 * Carries bytes between a host device and one side of a simulated line. Frames from the line
 * gather in batch_ until flush() or flushDue() writes them. The other way, read() fills inbound_,
 * which send() transmits at once and sendAt() queues for sendArrived().
 */
#include "host/device/device_port.h"

#include <algorithm>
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
  // Both events' callbacks hold this object's address, so neither may outlive it.
  if (retry_) {
    scheduler_.cancel(*retry_);
  }
  if (arrivalEvent_) {
    scheduler_.cancel(*arrivalEvent_);
  }
}

bool DevicePort::flush() {
  const bool wrote = !batch_.empty();
  if (wrote) {
    device_.write(batch_.data(), batch_.size());
    batch_.clear();
    batchEnds_.clear();
  } else if (device_.pending() != 0) {
    device_.flush();
  }
  // One retry at a time: the callback clears retry_ first, so its own flush() can book the next.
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

bool DevicePort::flushDue(pc::Nanoseconds host) {
  // An end equal to host counts as due: ends 10, 20 and 30 with host 20 give count 2.
  const auto due = std::upper_bound(batchEnds_.begin(), batchEnds_.end(), host);
  const std::size_t count = static_cast<std::size_t>(due - batchEnds_.begin());
  if (count == batch_.size()) {
    batchEnds_.clear();
    return flush();
  }
  // The frames not yet due stay gathered while those due go.
  std::vector<std::uint8_t> later(batch_.begin() + static_cast<std::ptrdiff_t>(count),
                                  batch_.end());
  // Copied out before flush(), which clears both vectors; with count 0 it still pushes what the
  // device holds back.
  std::vector<pc::Nanoseconds> laterEnds(due, batchEnds_.end());
  batch_.resize(count);
  const bool wrote = flush();
  batch_.swap(later);
  batchEnds_.swap(laterEnds);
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
  batchEnds_.clear();
}

TtyDevice::ReadResult DevicePort::read() {
  inbound_.clear();
  return device_.read(inbound_);
}

void DevicePort::send(pc::LineRate rate) {
  const pc::Nanoseconds now = scheduler_.now();
  for (const std::uint8_t byte : inbound_) {
    // A frame is ten bits long, so the bound is the time 65536 frames take; past it the rest of
    // inbound_ is dropped.
    if (lineBusyUntil_ > now + static_cast<pc::Nanoseconds>(kInboundLimit) * rate.bitOffset(10)) {
      break;
    }
    lineBusyUntil_ = line_.transmit(side_, byte, rate);
  }
}

void DevicePort::sendAt(pc::Nanoseconds at, std::function<pc::LineRate()> rate) {
  if (inbound_.empty()) {
    return;
  }
  arrivalRate_ = std::move(rate);
  // Keeps the queue in time order: after bytes queued for 4 ms, later ones asked for 3 ms also get
  // 4 ms.
  const pc::Nanoseconds earliest = arrivals_.empty() ? scheduler_.now() : arrivals_.back().at;
  arrivals_.push_back({std::max(at, earliest), inbound_});
  if (!arrivalEvent_) {
    arrivalEvent_ = scheduler_.at(arrivals_.front().at, [this] {
      arrivalEvent_.reset();
      sendArrived();
    });
  }
}

void DevicePort::sendArrived() {
  const pc::Nanoseconds now = scheduler_.now();
  while (!arrivals_.empty() && arrivals_.front().at <= now) {
    // send() takes its bytes from inbound_, so each due arrival is moved there first.
    inbound_.swap(arrivals_.front().bytes);
    arrivals_.pop_front();
    send(arrivalRate_());
  }
  inbound_.clear();
  if (!arrivals_.empty()) {
    arrivalEvent_ = scheduler_.at(arrivals_.front().at, [this] {
      arrivalEvent_.reset();
      sendArrived();
    });
  }
}

}  // namespace kpz::host
