/*
 * Turns a crash or an overrun in the current process into a line in a report file and a fixed exit
 * code. armGuards stores the path and the limit, then installs the handlers; they read these and
 * the text left by setLastCall, append the line, remove the temporary files and exit. It can be
 * called again for further work: path and time limit are replaced, while Windows keeps its one
 * watchdog thread. endWithParent is independent of the guards.
 */
#include "xphost/base/child.h"
#include "xphost/base/files.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace xphost::child {

namespace {

// Filled in before the child runs anything, read by the crash handlers.
char g_outFile[1024];
char g_lastCall[512] = "(none)";

enum class Code { Decimal, Hex, None, Seconds };

void writeOut(const char* what, unsigned long code, Code form = Code::Decimal) {
  char line[800];
  // One argument list serves the four formats; the None form passes 0 to "%.0lu", which then
  // prints nothing.
  const char* fmt = form == Code::Hex       ? "%s 0x%lx, last host call: %s\n"
                  : form == Code::None    ? "%s%.0lu, last host call: %s\n"
                  : form == Code::Seconds ? "%s %lu seconds, last host call: %s\n"
                                          : "%s %lu, last host call: %s\n";
  int n = std::snprintf(line, sizeof line, fmt, what, form == Code::None ? 0ul : code, g_lastCall);
  if (n < 0) return;
  if ((size_t)n >= sizeof line) n = sizeof line - 1;
#ifdef _WIN32
  HANDLE f = CreateFileA(g_outFile, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    DWORD done;
    WriteFile(f, line, (DWORD)n, &done, nullptr);
    CloseHandle(f);
  }
#else
  int fd = open(g_outFile, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd >= 0) {
    ssize_t w = write(fd, line, (size_t)n);
    (void)w;
    close(fd);
  }
#endif
}

#ifdef XPHOST_SANITIZED
extern "C" void __sanitizer_set_death_callback(void (*callback)(void));
void onSanitizerReport() { writeOut("CRASHED sanitizer report", 0, Code::None); }
#endif

#ifdef _WIN32
DWORD g_seconds = 0;

LONG WINAPI onCrash(EXCEPTION_POINTERS* info) {
  writeOut("CRASHED exception", (unsigned long)info->ExceptionRecord->ExceptionCode, Code::Hex);
  removeTemporaries();
  ExitProcess(CRASHED_EXIT);
}

// When the watchdog ends the process (GetTickCount64), set anew for each
// drawing a child runs.
std::atomic<ULONGLONG> g_deadline{0};

// Reads the deadline afresh after each sleep, so a later call to armGuards can move it. With 2500
// ms left it sleeps 1000, 1000 and about 500 ms.
DWORD WINAPI watchdog(LPVOID) {
  for (;;) {
    ULONGLONG now = GetTickCount64(), end = g_deadline.load();
    if (now >= end) break;
    Sleep((DWORD)std::min<ULONGLONG>(end - now, 1000));
  }
  writeOut("TIMED OUT after", (unsigned long)g_seconds, Code::Seconds);
  removeTemporaries();
  ExitProcess(TIMED_OUT_EXIT);
}
#else
void onCrash(int sig) {
  writeOut("CRASHED signal", (unsigned long)sig);
  removeTemporaries();
  _exit(CRASHED_EXIT);
}

long g_seconds = 0;

void onAlarm(int) {
  writeOut("TIMED OUT after", (unsigned long)g_seconds, Code::Seconds);
  removeTemporaries();
  _exit(TIMED_OUT_EXIT);
}
#endif

}  // namespace

void setLastCall(const std::string& line) {
  // Longer lines are cut to 511 bytes, which leaves room for the terminator.
  size_t n = std::min(line.size(), sizeof g_lastCall - 1);
  std::memcpy(g_lastCall, line.data(), n);
  g_lastCall[n] = '\0';
}

void armGuards(const std::string& outFile, int seconds) {
  std::snprintf(g_outFile, sizeof g_outFile, "%s", outFile.c_str());
#ifdef XPHOST_SANITIZED
  __sanitizer_set_death_callback(onSanitizerReport);
#endif
#ifdef _WIN32
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(onCrash);
  g_seconds = (DWORD)seconds;
  // Set before the thread starts: with the initial 0 the watchdog would end the process at once.
  g_deadline = GetTickCount64() + (ULONGLONG)seconds * 1000;
  // Kept across calls so that a second call moves the deadline and starts no second thread.
  static bool watching = false;
  if (!watching) CreateThread(nullptr, 0, watchdog, nullptr, 0, nullptr);
  watching = true;
#else
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
    struct sigaction sa {};
    sa.sa_handler = onCrash;
    sigaction(sig, &sa, nullptr);
  }
  struct sigaction sa {};
  sa.sa_handler = onAlarm;
  sigaction(SIGALRM, &sa, nullptr);
  g_seconds = seconds;
  // A new alarm replaces the pending one, so the full limit runs again from this call.
  alarm((unsigned)seconds);
#endif
}

void endWithParent() {
#ifdef __linux__
  // Once for all the drawings of a child.
  static bool once = false;
  if (once) return;
  once = true;
  // The kernel sends the signal when the parent dies. SIGTERM can be handled, so the handler of
  // removeTemporariesOnSignals, where installed, still deletes the temporary files; SIGKILL would
  // leave them behind.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent ended before the line above.
  if (getppid() == 1) raise(SIGTERM);
#endif
}

}  // namespace xphost::child
