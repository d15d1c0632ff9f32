#include "xphost/base/proc.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace xphost::proc {

std::string windowsCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& a : args) {
    if (!line.empty()) line += ' ';
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += a;
      continue;
    }
    // Backslashes are literal except before a quote, where each one is
    // doubled and the quote escaped.
    line += '"';
    size_t slashes = 0;
    for (char c : a) {
      if (c == '\\') {
        slashes++;
        continue;
      }
      if (c == '"') line.append(slashes * 2 + 1, '\\');
      else line.append(slashes, '\\');
      slashes = 0;
      line += c;
    }
    line.append(slashes * 2, '\\');
    line += '"';
  }
  return line;
}

unsigned processors() {
#ifndef _WIN32
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return (unsigned)n;
  }
#endif
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

bool stderrIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stderr)) != 0;
#else
  return isatty(2) != 0;
#endif
}

#ifdef _WIN32

Result run(const std::string& program, const std::vector<std::string>& args,
           const std::string& outputFile, int seconds) {
  Result r;
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  std::string cmd = windowsCommandLine(all);
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back('\0');
  PROCESS_INFORMATION pi{};
  {
    // The child inherits every inheritable handle: make the output handle
    // inheritable only while no other thread starts a child.
    static std::mutex starting;
    std::lock_guard<std::mutex> lock(starting);
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    const char* name = outputFile.empty() ? "NUL" : outputFile.c_str();
    HANDLE out = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
      r.error = std::string(name) + ": cannot write (error " + std::to_string(GetLastError()) + ")";
      return r;
    }
    HANDLE in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = out;
    BOOL ok = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &si, &pi);
    DWORD e = GetLastError();
    CloseHandle(out);
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (!ok) {
      r.error = program + ": cannot start (error " + std::to_string(e) + ")";
      return r;
    }
  }
  DWORD w = WaitForSingleObject(pi.hProcess, seconds > 0 ? (DWORD)seconds * 1000 : INFINITE);
  if (w == WAIT_TIMEOUT) {
    TerminateProcess(pi.hProcess, 71);
    WaitForSingleObject(pi.hProcess, INFINITE);
    r.kind = Result::TimedOut;
  } else {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    r.code = code;
    r.kind = code >= 0xC0000000u ? Result::Crashed : Result::Exited;
  }
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return r;
}

#else

namespace {

// Waits for the child to end, at most `seconds` (0: no limit), and reaps
// it.  False when it ran too long (then it is killed and reaped) or when
// waiting failed (`err` says why).  The thread sleeps in the kernel until
// the child ends, so no polling interval delays the next child.
bool waitFor(pid_t pid, int seconds, int* status, std::string* err) {
  auto reap = [&] {
    for (;;) {
      pid_t done = waitpid(pid, status, 0);
      if (done == pid) return true;
      if (done < 0 && errno != EINTR) {
        *err = "waiting for a child: " + std::string(std::strerror(errno));
        return false;
      }
    }
  };
  if (seconds <= 0) return reap();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
        .count();
  };
#ifdef SYS_pidfd_open
  // A process descriptor becomes readable when the child ends.
  int fd = (int)syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    int n;
    do {
      pollfd p{fd, POLLIN, 0};
      long long ms = left();
      n = ms > 0 ? poll(&p, 1, (int)std::min(ms + 1, 1LL << 30)) : 0;
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n == 0) {
      kill(pid, SIGKILL);
      reap();
      return false;
    }
    if (n > 0) return reap();
  }
#endif
  // No process descriptor (an older kernel): look every few milliseconds.
  for (;;) {
    pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) {
      *err = "waiting for a child: " + std::string(std::strerror(errno));
      return false;
    }
    if (left() < 0) {
      kill(pid, SIGKILL);
      reap();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Starts the program and returns once it runs: the child has replaced
// itself with the program (or ended).  Under the i386 user-mode emulator a
// spawn is a fork of the whole emulator, threads and all, and now and then
// the child hangs on a lock before it gets that far: such a child is
// killed and the spawn tried again.  A pipe that closes on exec tells the
// parent when the child got there.  One spawn at a time, so that no other
// child holds the pipe open.
int spawnStarted(const std::string& program, const posix_spawn_file_actions_t* fa, char* const* argv,
                 pid_t* pid) {
  static std::mutex spawning;
  std::lock_guard<std::mutex> lock(spawning);
  for (int attempt = 0;; ++attempt) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return errno;
    int e = posix_spawn(pid, program.c_str(), fa, nullptr, argv, environ);
    close(p[1]);
    if (e != 0) {
      close(p[0]);
      return e;
    }
    pollfd w{p[0], POLLIN, 0};
    int n;
    do n = poll(&w, 1, 5000);
    while (n < 0 && errno == EINTR);
    close(p[0]);
    if (n != 0) return 0;
    kill(*pid, SIGKILL);
    int status;
    while (waitpid(*pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (attempt == 4) return ETIMEDOUT;
  }
}

}  // namespace

Result run(const std::string& program, const std::vector<std::string>& args,
           const std::string& outputFile, int seconds) {
  Result r;
  // posix_spawn reports a failed exec only where the child shares the
  // parent's memory until it execs; under an emulator that forks instead,
  // the child just exits with 127.  A program that cannot be run at all is
  // told apart before the spawn, alike everywhere.
  if (access(program.c_str(), X_OK) != 0) {
    r.error = program + ": cannot start: " + std::strerror(errno);
    return r;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const char* name = outputFile.empty() ? "/dev/null" : outputFile.c_str();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = 0;
  int e = spawnStarted(program, &fa, argv.data(), &pid);
  posix_spawn_file_actions_destroy(&fa);
  if (e != 0) {
    r.error = program + ": cannot start: " + std::strerror(e);
    return r;
  }
  int status = 0;
  if (!waitFor(pid, seconds, &status, &r.error)) {
    if (r.error.empty()) r.kind = Result::TimedOut;
    return r;
  }
  if (WIFSIGNALED(status)) {
    r.kind = Result::Crashed;
    r.code = (unsigned long)WTERMSIG(status);
  } else {
    r.kind = Result::Exited;
    r.code = (unsigned long)WEXITSTATUS(status);
  }
  return r;
}

#endif

}  // namespace xphost::proc
