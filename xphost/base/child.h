// In a child process (a check group, a batch's drawing): the guards that
// report a crash or a hang with the last host call, and ending with the
// parent.  Starting children is proc.h.
#pragma once

#include <string>

// Defined in a build under AddressSanitizer.
#if defined(__SANITIZE_ADDRESS__)
#define XPHOST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XPHOST_SANITIZED 1
#endif
#endif

namespace xphost::child {

// The exit codes of a child whose guard caught a crash or its time limit.
enum : int { CRASHED_EXIT = 70, TIMED_OUT_EXIT = 71 };

// The last host call, kept where a crash handler can read it.
void setLastCall(const std::string& line);
// On a crash or when `seconds` have passed, write a line naming what
// happened and the last host call to `outFile`, remove the temporary files
// and exit with CRASHED_EXIT or TIMED_OUT_EXIT.  Called again (the next
// drawing of a child), it names another file and starts the time anew.
void armGuards(const std::string& outFile, int seconds);
// The process ends when its parent does (SIGTERM on Linux; on Windows the
// parent's job sees to it).
void endWithParent();

}  // namespace xphost::child
