// Runs a built program as a user would: arguments, bytes on standard input, a
// working directory; collects standard output, standard error and the exit code.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kpz::testing {

struct ProgramRun {
  std::string out;
  std::string err;
  int exitCode = -1;  // 128 + N when killed by signal N
};

struct ProgramOptions {
  std::string input;                       // written to standard input, then closed
  std::filesystem::path workingDirectory;  // empty: the test's own
  double timeoutSeconds = 120;             // killed after this (host time; a safety net only)
  bool closeInput = false;                 // started with descriptor 0 closed (input unused)
  bool closeOutput = false;                // started with descriptor 1 closed (out stays empty)
};

ProgramRun runProgram(const std::string& binary, const std::vector<std::string>& arguments,
                      const ProgramOptions& options = {});

// A fresh, empty directory under the build tree's temporary area, removed by the destructor.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file with exactly these bytes.
  void write(const std::string& name, const std::string& bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace kpz::testing
