// Each wire keeps the frames its receiver may still sample, as bit levels in
// time. The receiver hunts for a falling edge after the middle of its last
// stop bit, takes it as a start bit, and samples the middle of each of its own
// bit times from there. When the edge is the start of a frame at the
// receiver's own rate and format, the samples are that frame's bits and the
// byte arrives exactly when the frame ends; otherwise the levels are looked up
// on the wire, across as many sender frames as the receiver's frame spans.
//
// The file is long for a reason: a wire's frames, the short way of a frame
// that meets a receiver at its own settings, and the receiver's hunting and
// sampling are one piece of state worked on by one hot path, which runs per
// frame of every download and stays in one unit so that it inlines. Its
// arithmetic of frames is in sim/line_waveform.h.
#include "sim/serial_line.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <vector>

#include "sim/line_waveform.h"
#include "sim/ring_queue.h"
#include "sim/trace.h"

namespace kpz::pc {

namespace {

using namespace waveform;

constexpr Nanoseconds kLongAgo = std::numeric_limits<Nanoseconds>::min() / 2;  // ns

struct TraceRecord {
  Nanoseconds end = 0;
  std::uint8_t byte = 0;
  std::uint32_t bitsPerSecond = 0;
  Scheduler::EventId event = 0;
};

enum class Phase : std::uint8_t { kHunting, kStartPending, kSampling };

// What the one event at the end of a frame that took the short way still has
// to do, in the order that separate events would have run them.
enum EndStep : std::uint8_t {
  kEndTrace = 1,    // its trace line
  kEndReceive = 2,  // the receiver's end of sampling
  kEndNotify = 4,   // the sender's notice
};

// How the end of the last frame left the wire (see Direction::settled).
enum class Settle : std::uint8_t {
  kNo,     // not settled
  kTold,   // settled, its receiver telling the line of every change of its settings
  kAsked,  // settled, its receiver to be asked for its settings at the next frame
};

struct Direction;
void clearStep(Direction& d, EndStep step);

// One wire, driven by the sender on one side, and the receiver on the other
// side that watches it.
struct Direction {
  LineSide from = LineSide::kPc;
  RingQueue<WireFrame> frames;  // frames the receiver may still sample
  Nanoseconds busyUntil = 0;
  // The frame last dropped from the queue: the level just before the next
  // frame is its last bit when the two touch.
  Nanoseconds droppedEnd = kLongAgo;
  std::uint32_t droppedLastLevel = 1;
  RingQueue<TraceRecord> traced;

  LineReceiver* receiver = nullptr;
  // The receiver's settings as it last told them, for a receiver that tells
  // every change; any other is asked at every frame.
  bool receiverTells = false;
  ReceiveSettings receiverSettings{};
  Phase phase = Phase::kHunting;
  // Hunting, and every queued frame has been searched from huntFrom in vain:
  // only a frame sent from now on can bring the next start bit.
  bool searched = false;
  // The frame being sampled when it took the short way: it starts at the
  // receiver's edge, at the receiver's rate and format, and is not queued
  // (frames is empty) unless something needs it there.
  bool unqueued = false;
  // The last frame took the short way and its end left the wire as takeWhole()
  // wants it: nothing queued, traced or pending, the receiver hunting on from
  // that frame's stop bit, the sender's and the receiver's settings the same
  // as that frame's. Whatever else touches the wire clears it, so that the
  // next frame sent right away at those settings needs none of takeWhole()'s
  // checks, and finds every field of that frame's shape and of its sampling
  // already as it needs them. A receiver that does not tell its settings is
  // asked whether they are still the same.
  Settle settled = Settle::kNo;
  // How the end of a frame taken whole leaves the wire: settled with the
  // short way on and a receiver, if it tells its settings when they are the
  // sender's.
  Settle settles = Settle::kNo;
  std::uint8_t endSteps = 0;  // EndStep: what the event at the frame's end still has to do
  // The end steps of a frame that takes the short way, settled wire or not:
  // its trace line while the line is traced, the receiver's, and the
  // sender's notice when one is attached. Worked out again with the trace
  // or the sender.
  std::uint8_t shortWaySteps = kEndReceive;
  Nanoseconds huntFrom = -1;  // a start bit must begin after this
  Nanoseconds edge = 0;       // kStartPending: when the start bit comes
  std::size_t edgeFrame = 0;  // kStartPending: the queued frame it is in
  FrameTiming sent;           // of the sender's frames
  FrameTiming sampled;        // of the receiver's frames
  // The frame being sampled.
  Nanoseconds frameStart = 0;
  LineRate rate;
  LineFormat format;
  LineRate senderRate;
  bool exact = false;  // starts with a sender's frame at the same rate and format
  std::uint32_t exactLevels = 0;
  std::size_t frameIndex = 0;     // of the sender's frame the start bit is in
  std::uint32_t attachments = 0;  // receivers plugged in or out so far

  LineSender* sender = nullptr;                // told of the end of each frame it sends
  WireFrame current;                           // the frame that took the short way
  std::uint8_t endByte = 0;                    // its byte, for its trace line
  std::array<std::uint64_t, 256> bytesSent{};  // frames put on this wire, by byte value
};

void clearStep(Direction& d, EndStep step) {
  d.endSteps = static_cast<std::uint8_t>(d.endSteps & ~step);
}

}  // namespace

struct SerialLine::Impl {
  explicit Impl(Scheduler& s) : scheduler(s) {
    directions[0].from = LineSide::kPc;
    directions[1].from = LineSide::kFar;
  }
  ~Impl() {
    for (Direction& d : directions) {
      for (std::size_t i = 0; i < d.traced.size(); ++i) {
        scheduler.cancel(d.traced[i].event);
      }
    }
  }

  static_assert(static_cast<int>(LineSide::kPc) == 0 && static_cast<int>(LineSide::kFar) == 1);
  static std::size_t index(LineSide from) { return static_cast<std::size_t>(from); }
  Direction& sentBy(LineSide from) { return directions[index(from)]; }
  Scheduler::Timer& timerOf(const Direction& d) { return receiverTimers[index(d.from)]; }

  std::uint32_t flips(std::uint32_t bits) {
    std::uint32_t mask = 0;
    for (std::uint32_t bit = 0; bit < bits; ++bit) {
      if (nextRandom() < noiseThreshold) {
        mask |= 1u << bit;
      }
    }
    return mask;
  }
  std::uint64_t nextRandom() {  // splitmix64
    std::uint64_t z = (noiseState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // The receiver's one pending step: the start bit of the next frame, or the
  // end of the frame being sampled.
  void step(Direction& d) {
    if (d.phase == Phase::kStartPending) {
      startFrame(d, d.edge, d.edgeFrame);
    } else {
      endFrame(d);
    }
  }

  // The end of a frame that took the short way.
  void frameEnd(Direction& d) {
    if ((d.endSteps & kEndTrace) != 0) [[unlikely]] {
      clearStep(d, kEndTrace);
      if (trace != nullptr) {
        trace->frame(d.current.end, d.from, d.endByte, d.current.rate.bitsPerSecond());
      }
    }
    if ((d.endSteps & kEndReceive) != 0) {
      clearStep(d, kEndReceive);
      if (d.unqueued) [[likely]] {
        endWhole(d);
      } else {
        endFrame(d);
      }
    }
    if ((d.endSteps & kEndNotify) != 0) {
      clearStep(d, kEndNotify);
      d.sender->frameSent();
    }
  }

  // Works out again whether d's wire may settle, after anything it depends on changed.
  void updateSettles(Direction& d) const {
    d.shortWaySteps = static_cast<std::uint8_t>((trace != nullptr ? kEndTrace : 0) | kEndReceive |
                                               (d.sender != nullptr ? kEndNotify : 0));
    if (!shortWay || d.receiver == nullptr) {
      d.settles = Settle::kNo;
    } else if (!d.receiverTells) {
      d.settles = Settle::kAsked;
    } else {
      const bool same =
          d.receiverSettings.rate == d.sent.rate && d.receiverSettings.format == d.sent.format;
      d.settles = same ? Settle::kTold : Settle::kNo;
    }
    if (d.settled != d.settles) {
      d.settled = Settle::kNo;
    }
  }
  void updateSettles() {
    for (Direction& d : directions) {
      updateSettles(d);
    }
  }

  // A frame that does not take the short way straight from SerialLine::transmit().
  [[gnu::noinline]] Nanoseconds transmitGeneral(Direction& d, std::uint8_t byte, LineRate rate,
                                                LineFormat format);
  Nanoseconds sendSettled(Direction& d, std::uint8_t byte);
  void beginWhole(Direction& d, std::uint8_t byte, LineRate rate, LineFormat format);
  bool takeWhole(Direction& d, const WireFrame& frame, std::uint8_t byte);
  [[gnu::noinline]] void queueFrame(Direction& d, const WireFrame& frame, std::uint8_t byte);
  [[gnu::noinline]] static bool forgetSearched(Direction& d);
  [[gnu::noinline]] void sampleQueued(Direction& d, const WireFrame& frame, std::uint8_t byte,
                                      LineRate rate, LineFormat format);
  void attach(LineSide side, LineReceiver* receiver);
  void attachSender(LineSide side, LineSender* sender);
  // Puts the frame that took the short way on the wire's queue, where the
  // general path expects it.
  static void enqueue(Direction& d) {
    if (d.unqueued) {
      d.frames.push(d.current);
      d.unqueued = false;
    }
  }
  // Forgets it as the queue forgets a frame it drops.
  static void retire(Direction& d) {
    if (d.unqueued) {
      d.droppedEnd = d.current.end;
      d.droppedLastLevel = d.current.lastLevel();
      d.unqueued = false;
    }
  }
  void dropOld(Direction& d);
  void hunt(Direction& d) {
    dropOld(d);
    search(d, 0, d.droppedEnd, d.droppedLastLevel);
  }
  void search(Direction& d, std::size_t first, Nanoseconds lastEnd, std::uint32_t before);
  void startFrame(Direction& d, Nanoseconds edge, std::size_t index) {
    auto [rate, format] = d.receiver->receiveSettings();
    makeUsable(rate, format);
    beginSampling(d, edge, d.frames[index], index, rate, format);
    timerOf(d).at(edge + d.sampled.length);
  }
  void beginSampling(Direction& d, Nanoseconds edge, const WireFrame& frame, std::size_t index,
                     LineRate rate, LineFormat format);
  void endFrame(Direction& d);
  void endWhole(Direction& d);
  void afterReceived(Direction& d, std::uint32_t attachments);
  static bool edgeAfterStop(const Direction& d);
  void traceAtEnd(Direction& d, const WireFrame& frame, std::uint8_t byte);
  void writeTrace(Direction& d);
  std::uint32_t sample(const Direction& d, std::uint32_t bits) const;

  // A side's signals, as it said them last.
  struct Signals {
    LineRate rate;
    LineFormat format;
    ModemControl modemControl;
  };

  Scheduler& scheduler;
  Direction directions[2];
  Signals signals[2];
  Scheduler::Timer receiverTimers[2] = {{scheduler, [this] { step(directions[0]); }},
                                        {scheduler, [this] { step(directions[1]); }}};
  // Armed for nearly every frame: either may hold the scheduler's slot of its own.
  template <std::size_t Side>
  static void endOf(void* impl) {
    Impl& self = *static_cast<Impl*>(impl);
    self.frameEnd(self.directions[Side]);
  }
  Scheduler::Timer endTimers[2] = {{scheduler, &endOf<0>, this, Scheduler::Timer::OwnSlot{}},
                                   {scheduler, &endOf<1>, this, Scheduler::Timer::OwnSlot{}}};
  // The end of a frame that went the general way, for its sender.
  Scheduler::Timer senderTimers[2] = {{scheduler, [this] { directions[0].sender->frameSent(); }},
                                      {scheduler, [this] { directions[1].sender->frameSent(); }}};
  bool fastPath = true;
  bool shortWay = true;  // the fast path on, and no noise
  Trace* trace = nullptr;
  std::uint64_t noiseThreshold = 0;  // a bit flips when a random draw is below this
  std::uint64_t noiseState = 0;
};

Nanoseconds SerialLine::Impl::transmitGeneral(Direction& d, std::uint8_t byte, LineRate rate,
                                              LineFormat format) {
  // The sender's last settings, kept usable, need no second look.
  if (rate != d.sent.rate || format != d.sent.format) [[unlikely]] {
    makeUsable(rate, format);
    d.sent.update(rate, format);
    updateSettles(d);
  }
  ++d.bytesSent[byte];
  WireFrame frame;
  frame.start = std::max(scheduler.now(), d.busyUntil);
  frame.rate = rate;
  frame.format = format;
  frame.bits = d.sent.bits;
  frame.levels = d.sent.levels(byte);
  if (noiseThreshold != 0) [[unlikely]] {
    frame.levels ^= flips(frame.bits);
  }
  frame.end = frame.start + d.sent.length;
  d.busyUntil = frame.end;
  if (frame.start == scheduler.now() && d.phase == Phase::kHunting && shortWay &&
      takeWhole(d, frame, byte)) {
    return frame.end;
  }
  queueFrame(d, frame, byte);
  return frame.end;
}

// The general path: the frame joins the wire's queue, and a hunting receiver
// searches it.
void SerialLine::Impl::queueFrame(Direction& d, const WireFrame& frame, std::uint8_t byte) {
  d.settled = Settle::kNo;
  // A frame sent while the last one is still being sampled the short way
  // follows it on the queue.
  enqueue(d);
  traceAtEnd(d, frame, byte);
  if (d.receiver == nullptr) {
    d.droppedEnd = frame.end;
    d.droppedLastLevel = frame.lastLevel();
  } else {
    d.frames.push(frame);
    if (d.phase == Phase::kHunting) {
      if (d.searched) {
        // The frames before this one hold no start bit: look in this one only.
        dropOld(d);
        const std::size_t last = d.frames.size() - 1;
        if (last == 0) {
          search(d, 0, d.droppedEnd, d.droppedLastLevel);
        } else {
          const WireFrame& previous = d.frames[last - 1];
          search(d, last, previous.end, previous.lastLevel());
        }
      } else {
        hunt(d);
      }
    }
  }
  if (d.sender != nullptr) {
    senderTimers[index(d.from)].at(frame.end);
  }
}

// The short way, for the frame just put on d's wire: it starts now, on a wire
// whose receiver hunts with nothing queued that could hold a start bit, so its
// start bit is the edge the receiver takes, at once. When the receiver is set
// to the frame's own rate and format it will sample exactly the frame's bits,
// so the frame is not queued and its end is one event. Otherwise it goes on
// to the general path, which takes the same edge; the receiver's settings,
// asked for once at that edge, are handed to it. True when the frame is dealt
// with.
bool SerialLine::Impl::takeWhole(Direction& d, const WireFrame& frame, std::uint8_t byte) {
  const Nanoseconds now = frame.start;
  d.settled = Settle::kNo;
  // With no frame under way that took the short way (that is, not inside its
  // receiver's callback), nor a trace line, an end or a notice of a frame
  // before still to come.
  if (d.huntFrom >= now || d.receiver == nullptr || d.unqueued || !d.traced.empty()) {
    return false;
  }
  const std::size_t i = index(d.from);
  if (endTimers[i].pending() || senderTimers[i].pending()) [[unlikely]] {
    return false;
  }
  dropOld(d);  // as either search would first
  if (!d.frames.empty() && !forgetSearched(d)) [[unlikely]] {
    return false;  // older frames still to search
  }
  if (d.droppedEnd == now && d.droppedLastLevel == 0) {
    return false;  // no falling edge into the start bit
  }
  auto [rate, format] = d.receiver->receiveSettings();
  d.searched = false;
  // Settings equal to the frame's are usable as they are.
  if (rate != frame.rate || format != frame.format) [[unlikely]] {
    makeUsable(rate, format);
    if (rate != frame.rate || format != frame.format) {
      sampleQueued(d, frame, byte, rate, format);
      return true;
    }
  }
  d.current = frame;
  beginWhole(d, byte, rate, format);
  return true;
}

// The short way for a frame sent on a settled wire at the sender's last
// settings, the frame built straight where the short way keeps it. Settled,
// the wire is free (the last frame's end has run), the level before the start
// bit is the last frame's stop bit, and the receiver's settings are the
// frame's: of the frame and its sampling only the times, the levels, the
// steps at its end and the byte its trace line names are new. Its end, for
// which the caller arms the end timer.
[[gnu::always_inline]] inline Nanoseconds SerialLine::Impl::sendSettled(Direction& d,
                                                                        std::uint8_t byte) {
  const Nanoseconds now = scheduler.now();
  const Nanoseconds end = now + d.sent.length;
  const std::uint32_t levels = d.sent.levels(byte);
  ++d.bytesSent[byte];
  d.current.start = now;
  d.current.end = end;
  d.current.levels = levels;
  d.frameStart = now;
  d.exactLevels = levels;
  d.busyUntil = end;
  d.phase = Phase::kSampling;
  d.searched = false;
  d.unqueued = true;
  d.settled = Settle::kNo;
  d.endSteps = d.shortWaySteps;
  d.endByte = byte;
  return end;
}

// The frame taken whole, in d.current: not queued, its receiver sampling it
// at its own settings, and its end one event.
[[gnu::always_inline]] inline void SerialLine::Impl::beginWhole(Direction& d, std::uint8_t byte,
                                                                LineRate rate, LineFormat format) {
  const WireFrame& frame = d.current;
  d.unqueued = true;
  // As beginSampling() would set them for this frame.
  d.rate = rate;
  d.format = format;
  d.frameStart = frame.start;
  d.frameIndex = 0;
  d.senderRate = rate;
  d.exact = true;
  d.exactLevels = frame.levels;
  d.phase = Phase::kSampling;
  d.sampled.update(rate, format);
  d.endByte = byte;
  d.endSteps = d.shortWaySteps;
  endTimers[index(d.from)].at(frame.end);
}

// Frames searched in vain and over by now: nothing reads them again but for
// the end and last level of the last one, which the queue keeps when it drops
// them. False when they have not been searched.
bool SerialLine::Impl::forgetSearched(Direction& d) {
  if (!d.searched) {
    return false;
  }
  const WireFrame& last = d.frames[d.frames.size() - 1];
  d.droppedEnd = last.end;
  d.droppedLastLevel = last.lastLevel();
  d.frames.clear();
  return true;
}

// The frame's start bit taken at once by a receiver at other settings: the
// frame is queued for it to sample, as the general path would have.
void SerialLine::Impl::sampleQueued(Direction& d, const WireFrame& frame, std::uint8_t byte,
                                    LineRate rate, LineFormat format) {
  traceAtEnd(d, frame, byte);
  d.frames.push(frame);
  beginSampling(d, frame.start, d.frames[0], 0, rate, format);
  timerOf(d).at(frame.start + d.sampled.length);
  if (d.sender != nullptr) {
    senderTimers[index(d.from)].at(frame.end);
  }
}

// The trace line of a frame on the general path, written by an event of its own
// when the frame ends.
void SerialLine::Impl::traceAtEnd(Direction& d, const WireFrame& frame, std::uint8_t byte) {
  if (trace == nullptr) {
    return;
  }
  TraceRecord record{frame.end, byte, frame.rate.bitsPerSecond(), 0};
  const LineSide from = d.from;
  record.event = scheduler.at(frame.end, [this, from] { writeTrace(sentBy(from)); });
  d.traced.push(record);
}

void SerialLine::Impl::writeTrace(Direction& d) {
  const TraceRecord record = d.traced.front();
  d.traced.pop();
  if (trace != nullptr) {
    trace->frame(record.end, d.from, record.byte, record.bitsPerSecond);
  }
}

void SerialLine::Impl::attachSender(LineSide side, LineSender* sender) {
  Direction& d = sentBy(side);
  d.settled = Settle::kNo;
  if (sender == nullptr) {
    senderTimers[index(side)].cancel();
    clearStep(d, kEndNotify);
  }
  d.sender = sender;
  updateSettles(d);
}

void SerialLine::Impl::attach(LineSide side, LineReceiver* receiver) {
  // The receiver on `side` watches the other side's wire.
  Direction& d = sentBy(side == LineSide::kPc ? LineSide::kFar : LineSide::kPc);
  d.settled = Settle::kNo;
  timerOf(d).cancel();
  // The frame under way stays on the wire, for the new receiver to search.
  clearStep(d, kEndReceive);
  enqueue(d);
  ++d.attachments;
  d.receiver = receiver;
  d.receiverTells = receiver != nullptr && receiver->tellsSettingsChanges();
  if (d.receiverTells) {
    d.receiverSettings = receiver->receiveSettings();
  }
  updateSettles(d);
  d.phase = Phase::kHunting;
  d.huntFrom = scheduler.now() - 1;
  d.searched = false;
  if (receiver != nullptr) {
    hunt(d);
  } else {
    dropOld(d);
  }
}

inline void SerialLine::Impl::dropOld(Direction& d) {
  while (!d.frames.empty() && (d.receiver == nullptr || d.frames.front().end <= d.huntFrom)) {
    d.droppedEnd = d.frames.front().end;
    d.droppedLastLevel = d.frames.front().lastLevel();
    d.frames.pop();
  }
}

// Looks for the next falling edge after huntFrom on the frames known so far,
// from frames[first], which follows a frame that ended at lastEnd on level
// `before`; when there is none yet, the next frame sent will look again.
void SerialLine::Impl::search(Direction& d, std::size_t first, Nanoseconds lastEnd,
                              std::uint32_t before) {
  d.searched = false;
  for (std::size_t i = first; i < d.frames.size(); ++i) {
    const WireFrame& frame = d.frames[i];
    if (frame.start != lastEnd) {
      before = 1;  // the line idles at mark between frames
    }
    // Bit k begins with a falling edge when it is low and the level before it high.
    const std::uint32_t all = (1u << frame.bits) - 1;
    std::uint32_t edges = ~frame.levels & ((frame.levels << 1) | before) & all;
    if (d.huntFrom >= frame.start) {
      // Only the edges after huntFrom count: those of the bits after the one under it.
      // Right after a frame taken whole, that is the stop bit the receiver just sampled.
      const bool afterExact = d.exact && frame.start == d.frameStart &&
                              d.huntFrom == d.frameStart + d.sampled.stopMiddle;
      const std::uint32_t under = afterExact ? d.sampled.stopBit : frame.bitAt(d.huntFrom);
      edges &= ~((2u << under) - 1);
    }
    if (edges != 0) {
      const auto bit = static_cast<std::uint32_t>(std::countr_zero(edges));
      const Nanoseconds edge = bit == 0 ? frame.start : frame.bitStart(bit);
      if (edge <= scheduler.now()) {
        startFrame(d, edge, i);
      } else {
        d.phase = Phase::kStartPending;
        d.edge = edge;
        d.edgeFrame = i;
        timerOf(d).at(edge);
      }
      return;
    }
    before = frame.lastLevel();
    lastEnd = frame.end;
  }
  d.phase = Phase::kHunting;
  d.searched = true;
}

// A falling edge: the receiver takes it as a start bit and samples a frame of
// its own rate and format from here.
// The edge lies in `frame`, frames[index] (frames on one wire never overlap).
void SerialLine::Impl::beginSampling(Direction& d, Nanoseconds edge, const WireFrame& frame,
                                     std::size_t index, LineRate rate, LineFormat format) {
  d.rate = rate;
  d.format = format;
  d.frameStart = edge;
  d.frameIndex = index;
  d.senderRate = frame.rate;
  d.exact = edge == frame.start && frame.rate == d.rate && frame.format == d.format;
  d.exactLevels = frame.levels;
  d.phase = Phase::kSampling;
  d.sampled.update(d.rate, d.format);
}

// The levels the receiver sees in the middle of each of its bit times.
std::uint32_t SerialLine::Impl::sample(const Direction& d, std::uint32_t bits) const {
  if (d.exact) {
    return d.exactLevels;
  }
  std::uint32_t levels = 0;
  std::size_t i = 0;
  for (std::uint32_t bit = 0; bit < bits; ++bit) {
    const Nanoseconds t = d.frameStart + sampleOffset(d.rate, bit);
    while (i < d.frames.size() && d.frames[i].end <= t) {
      ++i;
    }
    std::uint32_t level = 1;
    if (i < d.frames.size() && d.frames[i].start <= t) {
      level = d.frames[i].level(d.frames[i].bitAt(t));
    }
    levels |= level << bit;
  }
  return levels;
}

void SerialLine::Impl::endFrame(Direction& d) {
  const std::uint32_t levels = sample(d, d.sampled.bits);
  d.phase = Phase::kHunting;
  if ((levels & 1u) != 0) {
    // The start bit was gone by its middle: a glitch, not a frame.
    d.huntFrom = d.frameStart + sampleOffset(d.rate, 0);
    d.searched = false;
    enqueue(d);
    hunt(d);
    return;
  }
  const std::uint32_t data = (levels >> 1) & dataMask(d.format);
  std::uint32_t stopBit = 1u + d.format.dataBits;
  ReceivedFrame frame;
  frame.byte = static_cast<std::uint8_t>(data);
  frame.senderRate = d.senderRate;
  if (d.format.parity != Parity::kNone) {
    frame.parityError = ((levels >> stopBit) & 1u) != parityLevel(data, d.format.parity);
    ++stopBit;
  }
  frame.framingError = ((levels >> stopBit) & 1u) == 0;
  // The receiver looks for the next start bit from the middle of the stop bit.
  d.huntFrom = d.frameStart + d.sampled.stopMiddle;
  d.searched = false;
  const std::uint32_t attachments = d.attachments;
  d.receiver->frameReceived(frame);
  afterReceived(d, attachments);
}

// The end of a frame sampled the short way: its own bits, so its byte with
// neither a parity nor a framing error. Inlined in the end of every frame
// that took the short way.
[[gnu::always_inline]] inline void SerialLine::Impl::endWhole(Direction& d) {
  d.phase = Phase::kHunting;
  ReceivedFrame frame;
  frame.byte = static_cast<std::uint8_t>((d.exactLevels >> 1) & d.sampled.dataMask);
  frame.senderRate = d.senderRate;
  d.huntFrom = d.frameStart + d.sampled.stopMiddle;
  d.searched = false;
  const std::uint32_t attachments = d.attachments;
  d.receiver->frameReceived(frame);
  if (d.unqueued) [[likely]] {
    // Nothing has looked at the wire since (a new receiver or a frame sent
    // would have queued the frame first, and traced it), and the frame holds
    // no falling edge after its stop bit's middle: the receiver hunts on
    // from the next frame sent. A frame on the short way carries no noise,
    // so that it ends on its stop bit's mark.
    d.droppedEnd = d.current.end;
    d.droppedLastLevel = 1;
    d.unqueued = false;
    d.searched = true;
    d.settled = d.settles;
    return;
  }
  afterReceived(d, attachments);
}

// After the receiver has taken a frame: where it hunts for the next.
void SerialLine::Impl::afterReceived(Direction& d, std::uint32_t attachments) {
  if (d.phase == Phase::kHunting && d.receiver != nullptr) {
    if (d.exact && attachments == d.attachments &&
        (d.unqueued || d.frameIndex + 1 == d.frames.size()) && !edgeAfterStop(d)) {
      // A whole frame taken, the last on the wire, with no falling edge after
      // the stop bit sampled: a search would find nothing and only drop the
      // frames before it, which the next search drops as well. Nothing else
      // reads such a frame again but for its end and last level.
      retire(d);
      d.searched = true;
    } else {
      enqueue(d);
      hunt(d);
    }
  } else {
    enqueue(d);
  }
}

// Whether the frame just taken whole falls from high to low after the middle
// of its stop bit (a second stop bit turned low by noise).
bool SerialLine::Impl::edgeAfterStop(const Direction& d) {
  const WireFrame& frame = d.unqueued ? d.current : d.frames[d.frameIndex];
  const std::uint32_t all = (1u << frame.bits) - 1;
  const std::uint32_t after = ~((2u << d.sampled.stopBit) - 1);
  return (~frame.levels & (frame.levels << 1) & all & after) != 0;
}

SerialLine::SerialLine(Scheduler& scheduler) : impl_(std::make_unique<Impl>(scheduler)) {}

SerialLine::~SerialLine() = default;

void SerialLine::attach(LineSide side, LineReceiver* receiver) {
  impl_->attach(side, receiver);
}

void SerialLine::attachSender(LineSide side, LineSender* sender) {
  impl_->attachSender(side, sender);
}

void SerialLine::receiveSettingsChanged(LineSide side) {
  // The receiver on `side` watches the other side's wire.
  Direction& d = impl_->sentBy(side == LineSide::kPc ? LineSide::kFar : LineSide::kPc);
  if (d.receiverTells) {
    d.receiverSettings = d.receiver->receiveSettings();
    impl_->updateSettles(d);
  }
}

void SerialLine::setFastPath(bool enabled) {
  impl_->fastPath = enabled;
  impl_->shortWay = enabled && impl_->noiseThreshold == 0;
  impl_->updateSettles();
}

// A frame on a settled wire at the sender's last settings takes the short way
// from here, with no call of its own; any other goes the general way. Every
// call out of it is its last, so that it keeps nothing across one.
Nanoseconds SerialLine::transmit(LineSide from, std::uint8_t byte, LineRate rate,
                                 LineFormat format) {
  Impl& impl = *impl_;
  Direction& d = impl.sentBy(from);
  if (!(d.settled == Settle::kTold && rate == d.sent.rate && format == d.sent.format))
      [[unlikely]] {
    return transmitGeneral(from, byte, rate, format);
  }
  const Nanoseconds end = impl.sendSettled(d, byte);
  if (observer_ == nullptr && impl.endTimers[Impl::index(from)].atInOwnSlot(end)) [[likely]] {
    return end;
  }
  return finishSettled(from, byte, rate, end);
}

Nanoseconds SerialLine::finishSettled(LineSide from, std::uint8_t byte, LineRate rate,
                                      Nanoseconds end) {
  impl_->endTimers[Impl::index(from)].at(end);
  if (observer_ != nullptr) {
    observer_->frameOnWire(from, byte, rate, end);
  }
  return end;
}

Nanoseconds SerialLine::transmitGeneral(LineSide from, std::uint8_t byte, LineRate rate,
                                        LineFormat format) {
  Impl& impl = *impl_;
  Direction& d = impl.sentBy(from);
  if (d.settled == Settle::kAsked && rate == d.sent.rate && format == d.sent.format) {
    // Settled but for the receiver's settings, which it did not tell.
    const ReceiveSettings asked = d.receiver->receiveSettings();
    if (asked.rate == d.sent.rate && asked.format == d.sent.format) {
      return finishSettled(from, byte, rate, impl.sendSettled(d, byte));
    }
  }
  const Nanoseconds end = impl.transmitGeneral(d, byte, rate, format);
  if (observer_ != nullptr) {
    observer_->frameOnWire(from, byte, rate, end);
  }
  return end;
}

void SerialLine::setSettings(LineSide side, LineRate rate, LineFormat format) {
  Impl::Signals& said = impl_->signals[Impl::index(side)];
  if (rate == said.rate && format == said.format) {
    return;
  }
  said.rate = rate;
  said.format = format;
  if (LineReceiver* other = impl_->sentBy(side).receiver) {
    other->settingsChanged(rate, format);
  }
  if (observer_ != nullptr) {
    observer_->settingsChanged(side, rate, format);
  }
}

void SerialLine::setModemControl(LineSide side, ModemControl lines) {
  Impl::Signals& said = impl_->signals[Impl::index(side)];
  if (lines == said.modemControl) {
    return;
  }
  said.modemControl = lines;
  if (LineReceiver* other = impl_->sentBy(side).receiver) {
    other->modemControlChanged(lines);
  }
}

LineRate SerialLine::rate(LineSide side) const {
  return impl_->signals[Impl::index(side)].rate;
}

LineFormat SerialLine::format(LineSide side) const {
  return impl_->signals[Impl::index(side)].format;
}

ModemControl SerialLine::modemControl(LineSide side) const {
  return impl_->signals[Impl::index(side)].modemControl;
}

void SerialLine::setNoise(double probability, std::uint64_t seed) {
  if (!(probability > 0.0)) {
    impl_->noiseThreshold = 0;
  } else if (probability >= 1.0) {
    impl_->noiseThreshold = std::numeric_limits<std::uint64_t>::max();
  } else {
    impl_->noiseThreshold = static_cast<std::uint64_t>(
        probability * static_cast<double>(std::numeric_limits<std::uint64_t>::max()));
  }
  impl_->noiseState = seed;
  impl_->shortWay = impl_->fastPath && impl_->noiseThreshold == 0;
  impl_->updateSettles();
}

std::uint64_t SerialLine::framesSent(LineSide from, std::uint8_t byte) const {
  return impl_->directions[Impl::index(from)].bytesSent[byte];
}

void SerialLine::setTrace(Trace* trace) {
  impl_->trace = trace;
  impl_->updateSettles();
}

Trace* SerialLine::trace() const {
  return impl_->trace;
}

}  // namespace kpz::pc
