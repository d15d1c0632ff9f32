// Child processes for `xphost check`: each check runs in a copy of the
// program with a time limit, so that a plug-in that crashes or hangs is
// reported and the validator carries on.
#pragma once

#include <string>
#include <vector>

// Defined in a build under AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define XPHOST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XPHOST_SANITIZED 1
#endif
#endif

namespace xphost::check {

// The running program's own path.
std::string selfPath();

enum class Exit { Normal, Crashed, TimedOut, NotStarted };

struct ChildResult {
  Exit exit = Exit::NotStarted;
  int code = 0;  // exit code, or the signal / exception code of a crash
};

// Runs `program` with `args`, killing it after `seconds`.
ChildResult runChild(const std::string& program, const std::vector<std::string>& args, int seconds);

// In the child: the last host call, kept where a crash handler can read it.
void setLastCall(const std::string& line);
// In the child: on a crash or when `seconds` have passed, write a line
// naming what happened and the last host call to `outFile`, and exit.
void armChildGuards(const std::string& outFile, int seconds);

// Whether a file exists.
bool fileExists(const std::string& path);

}  // namespace xphost::check
