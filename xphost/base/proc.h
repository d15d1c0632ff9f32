// Child processes for batch runs: a copy of the program per drawing, its
// standard output and error sent to a file, ended when it runs too long.
#pragma once

#include <string>
#include <vector>

namespace xphost::proc {

struct Result {
  enum Kind { Exited, Crashed, TimedOut, NotStarted } kind = NotStarted;
  // The exit code, or the signal (Linux) or exception code (Windows) of a
  // crash.
  unsigned long code = 0;
  std::string error;  // why it did not start
};

// Runs `program` with `args` (not counting the program itself), its standard
// input empty and its standard output and error written to `outputFile`
// (the null device when empty).  A child still running after `seconds` (0:
// no limit) is killed.  Safe to call from several threads at once.
Result run(const std::string& program, const std::vector<std::string>& args,
           const std::string& outputFile, int seconds);

// The number of processors this process may use.
unsigned processors();

// Whether standard error is a terminal.
bool stderrIsTerminal();

// The Windows command line that hands `args` to a program unchanged.
std::string windowsCommandLine(const std::vector<std::string>& args);

}  // namespace xphost::proc
