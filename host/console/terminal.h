// The host terminal around a run: keys from standard input, and the terminal
// given back exactly as it was found on every way out.
//
// When standard input is a terminal it is put in raw mode for the run: no
// echo, no line editing, and Ctrl-C, Ctrl-Z and Ctrl-\ arrive as keys rather
// than as signals. Output processing is left as it was. A stop from outside
// (SIGTSTP) gives the terminal its modes, its cursor and its colours back while
// the run is stopped; raw mode and the hidden cursor return when it continues.
// When standard input is not a terminal, each byte of it is one key, so
// `printf n | kpz` answers the prompt.
#pragma once

#include <termios.h>

#include <csignal>
#include <cstdint>
#include <optional>

#include "pc/machine.h"

namespace kpz::host {

class HostTerminal {
 public:
  // Notes the terminal's modes and switches to raw mode when the descriptor is
  // a terminal. When output, the descriptor the console draws on, is a
  // terminal, a stop gives it its own cursor and colours while it lasts.
  // Does nothing when neither is a terminal.
  explicit HostTerminal(int descriptor, int output = -1);
  // Gives the modes back.
  ~HostTerminal();
  HostTerminal(const HostTerminal&) = delete;
  HostTerminal& operator=(const HostTerminal&) = delete;

  bool isTerminal() const { return saved_.has_value(); }
  // Gives the modes back now; later calls do nothing.
  void restore();

 private:
  int descriptor_;
  std::optional<termios> saved_;
  bool handlersInstalled_ = false;  // the job control handlers are ours
  bool restored_ = false;
  struct sigaction savedSuspend_ = {};
  struct sigaction savedContinue_ = {};
};

// Keys from a host descriptor, one byte each.
class DescriptorKeySource final : public pc::KeySource {
 public:
  explicit DescriptorKeySource(int descriptor) : descriptor_(descriptor) {}
  // Throws RunEnded when a stop signal came while it waited.
  std::optional<std::uint8_t> readKey(Wait wait) override;
  int pollDescriptor() const override { return ended_ ? -1 : descriptor_; }

 private:
  int descriptor_;
  bool ended_ = false;
};

// SIGTERM, SIGHUP, SIGINT and SIGQUIT from outside end the run through
// pc::Machine::requestStop, so that it unwinds and the terminal is given back.
// SIGPIPE is ignored: a write to a closed pipe fails instead.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The signal that asked the run to stop, or 0.
  static int received();

  static constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE};

 private:
  struct sigaction saved_[sizeof(kSignals) / sizeof(kSignals[0])] = {};
};

}  // namespace kpz::host
