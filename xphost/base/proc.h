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
  long pid = 0;       // the child's process id, once started
};

// Runs `program` with `args` (not counting the program itself), its standard
// input empty and its standard output and error written to `outputFile`
// (the null device when empty; a link there is not followed).  A child
// still running after `seconds` (0: no limit) is killed.  The children end
// with the parent: on Linux each is sent SIGTERM when its parent dies, on
// Windows they are in a job that ends with the parent.  Safe to call from
// several threads at once.
Result run(const std::string& program, const std::vector<std::string>& args,
           const std::string& outputFile, int seconds);

// Ends every child that run() has started and not yet seen end: SIGTERM,
// and SIGKILL for those still running after `graceMs`; no child is started
// after it.  Returns once they have all ended.
void terminateAll(int graceMs);

// The number of processors this process may use.
unsigned processors();

// Whether standard error is a terminal.
bool stderrIsTerminal();

// The Windows command line that hands `args` to a program unchanged.
std::string windowsCommandLine(const std::vector<std::string>& args);

}  // namespace xphost::proc
