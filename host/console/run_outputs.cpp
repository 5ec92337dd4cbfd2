/*
 * Joins the program's standard output and its screen to descriptors through sinks, logs and
 * displays chosen by the plan. When the screen's text joins the log, both streams feed one
 * LogRenderer, which keeps them in order. Progress goes only to standard output's log and is
 * dropped when there is none. Call finish() once the output is over, so that text held in the logs
 * is written.
 */
#include "host/console/run_outputs.h"

#include <fcntl.h>
#include <unistd.h>

#include "pc/terminal_display.h"

namespace kpz::host {

int openControllingTerminal() {
  return ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
}

RunOutputs::RunOutputs(const OutputPlan& plan, int standardOutput, int terminal)
    : standardOutputDescriptor_(standardOutput), terminalDescriptor_(terminal) {
  standardOutput_ = &standardOutputDescriptor_;
  const auto toStandardOutput = [this](std::string_view text) {
    standardOutputDescriptor_.write(text);
  };
  if (plan.standardOutput == StandardOutputForm::kLog) {
    standardOutputLog_ = std::make_unique<LogRenderer>(toStandardOutput);
    // With the screen on standard output, the sink stays the bare descriptor, and the log is fed
    // through the display instead.
    if (!plan.screenIsStandardOutput) {
      // A file or pipe: the stream's text goes into the log as it is written.
      logSink_ = std::make_unique<LogSink>(*standardOutputLog_);
      standardOutput_ = logSink_.get();
    }
  }
  pc::OutputSink* screenTerminal = &standardOutputDescriptor_;
  if (!plan.screenIsStandardOutput && terminal >= 0) {
    terminal_ = std::make_unique<pc::DescriptorSink>(terminal);
    screenTerminal = terminal_.get();
  }
  switch (plan.screen) {
    case ScreenForm::kTerminal:
      if (plan.screenIsStandardOutput || terminal_) {
        display_ = std::make_unique<pc::TerminalDisplay>(*screenTerminal, plan.colour);
        screenTerminal_ = plan.screenIsStandardOutput ? standardOutput : terminal;
      }
      break;
    case ScreenForm::kTerminalLog:
      if (terminal_) {
        // The log keeps a bare pointer to the sink; terminal_ is declared before terminalLog_ and
        // so outlives it.
        terminalLog_ = std::make_unique<LogRenderer>(
            [sink = terminal_.get()](std::string_view text) { sink->write(text); });
        display_ = std::make_unique<LogDisplay>(*terminalLog_);
      }
      break;
    case ScreenForm::kInLog:
      if (standardOutputLog_) {
        display_ = std::make_unique<LogDisplay>(*standardOutputLog_);
      }
      break;
    case ScreenForm::kNone:
      break;
  }
  // Also reached when the plan wants a terminal but the descriptor is -1, so display() has an
  // object to return in every case.
  if (!display_) {
    display_ = std::make_unique<pc::NoDisplay>();
  }
}

RunOutputs::~RunOutputs() {
  if (terminalDescriptor_ >= 0) {
    ::close(terminalDescriptor_);
  }
}

bool RunOutputs::standardOutputIsConsole() const {
  // A dumb terminal is still a terminal, so the log has to be ruled out too.
  return standardOutput_->isTerminal() && !standardOutputLog_;
}

void RunOutputs::progress(const ImageProgress& progress) {
  if (standardOutputLog_) {
    standardOutputLog_->progress(progress);
  }
}

void RunOutputs::setProgressCatchUp(std::function<void()> catchUp) {
  if (standardOutputLog_) {
    standardOutputLog_->setCatchUp(std::move(catchUp));
  }
}

void RunOutputs::finish() {
  if (standardOutputLog_) {
    standardOutputLog_->finish();
  }
  if (terminalLog_) {
    terminalLog_->finish();
  }
}

}  // namespace kpz::host
