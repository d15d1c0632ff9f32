// Child processes: a copy of the program per drawing of a batch, per group
// of `xphost check`, ended when it runs too long.  What runs in the child
// (its guards) is child.h.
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

// How a child runs.
struct Child {
  // Its standard input is empty and its standard output and error go to
  // this file (the null device when empty; a link there is not followed)...
  std::string outputFile;
  // ... unless it shares this process's standard input, output and error.
  bool shareOutput = false;
  // Killed when still running after this many seconds (0: no limit).
  int seconds = 0;
  // The files it writes through temporary files: what a child that was
  // killed or crashed left of those is removed.
  std::vector<std::string> outputs;
};

// Runs `program` with `args` (not counting the program itself).  The
// children end with the parent: on Windows they are in a job that ends
// with the parent, on Linux each asks for it (child::endWithParent).  Safe
// to call from several threads at once.
Result run(const std::string& program, const std::vector<std::string>& args, const Child& how);

#ifndef _WIN32
// A child that stays to be given its work piece by piece: descriptor 3 of
// the child is one end of a socket pair, on which it asks for the next
// piece (a byte) and reads it; the socket closed, it ends.  Its standard
// input is empty, its output goes to the null device.  terminateAll() ends
// it as it ends the children of run().  One thread talks to it.
class FedChild {
 public:
  FedChild() = default;
  FedChild(const FedChild&) = delete;
  FedChild& operator=(const FedChild&) = delete;
  ~FedChild();  // a child still running is killed and reaped

  // False with "PROGRAM: cannot start: why".
  bool start(const std::string& program, const std::vector<std::string>& args, std::string* err);
  enum class Wait { Asked, Ended, Late };
  // Waits for the child to ask, at most `seconds` (0: no limit): Ended when
  // it ended (or closed the socket) first, Late when the time ran out.
  Wait next(int seconds);
  // Hands it a piece; false when it has gone.
  bool give(const std::string& piece);
  // Ends it: tells it there is no more (kills it first with `kill`), waits
  // for it to end and reaps it.  TimedOut when killed.
  Result end(bool kill);
  long pid() const { return (long)pid_; }

 private:
  int pid_ = 0;
  int fd_ = -1;
};
#endif

// Ends every child that run() has started and not yet seen end: SIGTERM,
// and SIGKILL for those still running after `graceMs`; no child is started
// after it.  Returns once they have all ended.
void terminateAll(int graceMs);

// The running program's own path.
std::string selfPath();

// The number of processors this process may use.
unsigned processors();

// Whether standard error is a terminal.
bool stderrIsTerminal();

// The Windows command line that hands `args` to a program unchanged.
std::string windowsCommandLine(const std::vector<std::string>& args);

}  // namespace xphost::proc
