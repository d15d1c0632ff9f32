/*
 * Starts a program and sorts its end into an Exit value, and holds the guards that such a child
 * arms in itself. The two sides meet in the exit codes: the guards leave with 70 for a crash and
 * 71 for a timeout, and runChild maps these back. The child's handlers append their report to a
 * file, reading the path and the last host call from fixed buffers. armChildGuards must therefore
 * run before the work it watches, and setLastCall as calls are made.
 */
#include "xphost/base/check_proc.h"
#include "xphost/base/files.h"

#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

namespace xphost::check {

namespace {

// Filled in before the child runs anything, read by the crash handlers.
char g_outFile[1024];
// This text is reported when the child ends before the first setLastCall.
char g_lastCall[512] = "(none)";

enum class Code { Decimal, Hex, None, Seconds };

void writeOut(const char* what, unsigned long code, Code form = Code::Decimal) {
  char line[800];
  // The formats take the same three arguments in the same order. For None, "%.0lu" with the value
  // 0 prints no digits, so the comma directly follows the text.
  const char* fmt = form == Code::Hex       ? "%s 0x%lx, last host call: %s\n"
                  : form == Code::None    ? "%s%.0lu, last host call: %s\n"
                  : form == Code::Seconds ? "%s %lu seconds, last host call: %s\n"
                                          : "%s %lu, last host call: %s\n";
  int n = std::snprintf(line, sizeof line, fmt, what, form == Code::None ? 0ul : code, g_lastCall);
  if (n < 0) return;
  // snprintf returns the length the full text needed, so a result of 900 is cut to the 799
  // characters that line holds.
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
// Writes the line and returns; ending the process is left to the sanitizer.
void onSanitizerReport() { writeOut("CRASHED sanitizer report", 0, Code::None); }
#endif

#ifdef _WIN32
DWORD g_seconds = 0;

LONG WINAPI onCrash(EXCEPTION_POINTERS* info) {
  writeOut("CRASHED exception", (unsigned long)info->ExceptionRecord->ExceptionCode, Code::Hex);
  removeTemporaries();
  ExitProcess(70);
}

DWORD WINAPI watchdog(LPVOID) {
  Sleep(g_seconds * 1000);
  writeOut("TIMED OUT after", (unsigned long)g_seconds, Code::Seconds);
  removeTemporaries();
  ExitProcess(71);
}
#else
void onCrash(int sig) {
  writeOut("CRASHED signal", (unsigned long)sig);
  removeTemporaries();
  _exit(70);
}

long g_seconds = 0;

void onAlarm(int) {
  writeOut("TIMED OUT after", (unsigned long)g_seconds, Code::Seconds);
  removeTemporaries();
  _exit(71);
}
#endif

}  // namespace

bool fileExists(const std::string& path) {
#ifdef _WIN32
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  struct stat st;
  return stat(path.c_str(), &st) == 0;
#endif
}

std::string selfPath() {
#ifdef _WIN32
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  return std::string(buf, n);
#else
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  // readlink adds no terminator, so the string is built from the returned length; a failure gives
  // an empty path.
  return n > 0 ? std::string(buf, (size_t)n) : std::string();
#endif
}

void setLastCall(const std::string& line) {
  // One byte is left for the terminator: a line of 600 bytes keeps its first 511.
  size_t n = std::min(line.size(), sizeof g_lastCall - 1);
  std::memcpy(g_lastCall, line.data(), n);
  g_lastCall[n] = '\0';
}

void armChildGuards(const std::string& outFile, int seconds) {
  // The path is stored before any handler is installed, since a handler may run at once and reads
  // it.
  std::snprintf(g_outFile, sizeof g_outFile, "%s", outFile.c_str());
#ifdef XPHOST_SANITIZED
  __sanitizer_set_death_callback(onSanitizerReport);
#endif
#ifdef _WIN32
  // Keeps Windows from opening an error dialog, which would hold the crashed child until someone
  // closed it.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(onCrash);
  g_seconds = (DWORD)seconds;
  CreateThread(nullptr, 0, watchdog, nullptr, 0, nullptr);
#else
  // SIGABRT is included so that a call to std::abort is reported like a memory fault.
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) {
    struct sigaction sa {};
    sa.sa_handler = onCrash;
    sigaction(sig, &sa, nullptr);
  }
  struct sigaction sa {};
  sa.sa_handler = onAlarm;
  sigaction(SIGALRM, &sa, nullptr);
  g_seconds = seconds;
  alarm((unsigned)seconds);
#endif
}

ChildResult runChild(const std::string& program, const std::vector<std::string>& args, int seconds) {
  ChildResult r;
#ifdef _WIN32
  std::string cmd = "\"" + program + "\"";
  for (const std::string& a : args) cmd += " \"" + a + "\"";
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back('\0');
  if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return r;
  // The child's own watchdog reports a hang; this is the backstop.
  DWORD w = WaitForSingleObject(pi.hProcess, (DWORD)(seconds + 10) * 1000);
  if (w == WAIT_TIMEOUT) {
    TerminateProcess(pi.hProcess, 71);
    WaitForSingleObject(pi.hProcess, 5000);
    r.exit = Exit::TimedOut;
  } else {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    r.code = (int)code;
    // Besides the guards' own 70, codes from 0xC0000000 up count as crashes: Windows gives the
    // exception code as exit code when no handler ended the process first.
    r.exit = code == 70 || code >= 0xC0000000u ? Exit::Crashed : code == 71 ? Exit::TimedOut : Exit::Normal;
  }
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
#else
  // The pointers borrow from program and args. The array is built before fork, so the child has
  // nothing left to do but execv.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) {
    execv(program.c_str(), argv.data());
    // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent; the parent sees a Normal exit with code 127.
    _exit(127);
  }
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Whole seconds are compared, so a limit of 5 leads to a kill once the difference reaches 16,
    // leaving the child's own alarm time to report first.
    if (now.tv_sec - start.tv_sec > seconds + 10) {
      kill(pid, SIGKILL);
      // Collects the killed child, which would otherwise stay as a zombie.
      waitpid(pid, &status, 0);
      r.exit = Exit::TimedOut;
      return r;
    }
    struct timespec nap = {0, 2 * 1000 * 1000};
    nanosleep(&nap, nullptr);
  }
  // A signal the guards did not turn into an exit code, such as SIGKILL. Here code is the signal
  // number, whereas a crash the guards caught gives 70.
  if (WIFSIGNALED(status)) {
    r.exit = Exit::Crashed;
    r.code = WTERMSIG(status);
  } else {
    r.code = WEXITSTATUS(status);
    r.exit = r.code == 70 ? Exit::Crashed : r.code == 71 ? Exit::TimedOut : Exit::Normal;
  }
#endif
  return r;
}

}  // namespace xphost::check
