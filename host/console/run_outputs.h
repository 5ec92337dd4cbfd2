// The run's outputs on the host, put together as the OutputPlan says: the
// sink the program's standard output goes to, the Display the screen is shown
// on, and the logs between them (host/console/log_renderer.h).
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "host/console/log_renderer.h"
#include "host/console/output_plan.h"
#include "pc/display.h"
#include "pc/output_sink.h"

namespace kpz::host {

// The screen shown as lines of a log.
class LogDisplay final : public pc::Display {
 public:
  explicit LogDisplay(LogRenderer& log) : log_(log) {}
  void teletype(std::string_view bytes) override { log_.teletype(bytes); }
  void writeDirect(std::string_view bytes, std::optional<std::uint8_t>) override {
    log_.directText(bytes);
  }
  void moveCursor(int column, int row) override { log_.moveCursor(column, row); }
  void clear(std::optional<std::uint8_t>) override { log_.clearScreen(); }
  void restoreTextMode() override { log_.clearScreen(); }
  void setCursorVisible(bool) override {}
  void awaitingKey() override { log_.awaitingKey(); }
  void note(std::string_view line, const pc::Screen&) override { log_.note(line); }

 private:
  LogRenderer& log_;
};

// Standard output turned into a log as the program writes it.
class LogSink final : public pc::OutputSink {
 public:
  explicit LogSink(LogRenderer& log) : log_(log) {}
  void write(std::string_view bytes) override { log_.teletype(bytes); }
  bool isTerminal() const override { return false; }
  bool takesBytesAsWritten() const override { return true; }
  void awaitingInput() override { log_.awaitingKey(); }

 private:
  LogRenderer& log_;
};

// The controlling terminal, opened for writing apart from standard output;
// -1 when the process has none.
int openControllingTerminal();

class RunOutputs {
 public:
  // standardOutput: the descriptor of standard output; terminal: the
  // controlling terminal's (openControllingTerminal), or -1. The outputs own
  // the terminal's descriptor and close it.
  RunOutputs(const OutputPlan& plan, int standardOutput, int terminal);
  ~RunOutputs();
  RunOutputs(const RunOutputs&) = delete;
  RunOutputs& operator=(const RunOutputs&) = delete;

  pc::OutputSink& standardOutput() { return *standardOutput_; }
  pc::Display& display() { return *display_; }
  // Where the image's progress goes: the log of standard output's text, if
  // there is one.
  void progress(const ImageProgress& progress);
  // Called before the program's output reaches that log (LogRenderer::setCatchUp).
  void setProgressCatchUp(std::function<void()> catchUp);
  // Writes out what the logs still hold.
  void finish();
  // True when standard output is the console drawn on a terminal.
  bool standardOutputIsConsole() const;
  // The terminal the screen is drawn on with cursor addressing, or -1: the
  // one whose look the job control handlers give back while the run is stopped.
  int screenTerminal() const { return screenTerminal_; }
  // The errno of the first failed write to standard output, or 0.
  int standardOutputError() const { return standardOutputDescriptor_.error(); }

 private:
  pc::DescriptorSink standardOutputDescriptor_;
  int terminalDescriptor_;
  std::unique_ptr<pc::DescriptorSink> terminal_;
  std::unique_ptr<LogRenderer> standardOutputLog_;
  std::unique_ptr<LogRenderer> terminalLog_;
  std::unique_ptr<pc::OutputSink> logSink_;
  std::unique_ptr<pc::Display> display_;
  pc::OutputSink* standardOutput_ = nullptr;
  int screenTerminal_ = -1;
};

}  // namespace kpz::host
