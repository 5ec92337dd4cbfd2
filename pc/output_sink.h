// Where the simulated PC's standard output goes: an OutputSink says whether
// it is a terminal (then standard output is the console) and takes the bytes.
#pragma once

#include <string>
#include <string_view>

namespace kpz::pc {

// Where standard output's bytes go.
class OutputSink {
 public:
  virtual ~OutputSink() = default;
  virtual void write(std::string_view bytes) = 0;
  // True when the bytes are shown on a terminal: then standard output is the console.
  virtual bool isTerminal() const = 0;
  // A file that the host turns into a log takes the stream's bytes as the
  // program writes them, not in the C library's blocks, so that the log keeps
  // the order in which the program wrote its text and its progress blocks.
  virtual bool takesBytesAsWritten() const { return false; }
  // The program waits for a key: what the sink holds back for a whole line
  // (a prompt) can go now.
  virtual void awaitingInput() {}
};

// Keeps the bytes in memory, for tests.
class MemorySink final : public OutputSink {
 public:
  explicit MemorySink(bool terminal = false) : terminal_(terminal) {}
  void write(std::string_view bytes) override { bytes_.append(bytes); }
  bool isTerminal() const override { return terminal_; }
  const std::string& bytes() const { return bytes_; }
  void clear() { bytes_.clear(); }

 private:
  bool terminal_;
  std::string bytes_;
};

// A host file descriptor (standard output). A failed write is remembered and
// later output is dropped, as DOS drops output it cannot write.
class DescriptorSink final : public OutputSink {
 public:
  explicit DescriptorSink(int descriptor);
  void write(std::string_view bytes) override;
  bool isTerminal() const override { return terminal_; }
  // The errno of the first failed write, 0 when every write went out.
  int error() const { return error_; }

 private:
  int descriptor_;
  bool terminal_;
  int error_ = 0;
};

}  // namespace kpz::pc
