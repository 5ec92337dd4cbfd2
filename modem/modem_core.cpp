/*
 * Keeps the modem's pending events under tokens of its own, so that the destructor can cancel
 * whatever has not yet run and no callback outlives the object. The delayed variants all go
 * through schedule(). Notes and text pass on to the line's trace and the transmitter.
 */
#include "modem/modem_core.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "modem/modem_timing.h"
#include "sim/trace.h"

namespace kpz::modem {

ModemCore::ModemCore(pc::Scheduler& s, pc::SerialLine& l, ModemConfig c)
    : scheduler(s), line(l), config(std::move(c)), faults(FaultSet::from(config.faults)) {}

ModemCore::~ModemCore() {
  for (const auto& [token, id] : events_) {
    scheduler.cancel(id);
  }
}

ModemCore::Token ModemCore::schedule(pc::Nanoseconds time, std::function<void()> action) {
  const Token token = nextToken_++;
  const auto id =
      scheduler.at(std::max(time, scheduler.now()), [this, token, action = std::move(action)] {
        // Forgets the event before running it, so events_ holds only those still to fire.
        events_.erase(token);
        action();
      });
  events_.emplace(token, id);
  return token;
}

ModemCore::Token ModemCore::after(pc::Nanoseconds delay, std::function<void()> action) {
  return schedule(scheduler.now() + delay, std::move(action));
}

ModemCore::Token ModemCore::afterInEpisode(pc::Nanoseconds delay, std::function<void()> action) {
  // The event still fires after a newEpisode(), but its action is skipped because the captured
  // number no longer matches.
  return after(delay, [this, episodeThen = episode_, action = std::move(action)] {
    if (episode_ == episodeThen) {
      action();
    }
  });
}

void ModemCore::note(const std::string& text) {
  if (pc::Trace* trace = line.trace()) {
    trace->comment(scheduler.now(), "modem: " + text);
  }
}

void ModemCore::sendText(std::string_view text) {
  for (const char c : text) {
    send(static_cast<std::uint8_t>(c), userRate);
  }
}

}  // namespace kpz::modem
