#include "xphost/base/proc.h"
#include "xphost/base/files.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <atomic>
#include <mutex>
#include <set>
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
#include <sys/socket.h>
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

std::string selfPath() {
  char buf[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  return std::string(buf, n);
}

namespace {

Result runChild(const std::string& program, const std::vector<std::string>& args, const Child& how) {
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
    STARTUPINFOA si{};
    si.cb = sizeof si;
    HANDLE out = INVALID_HANDLE_VALUE, in = INVALID_HANDLE_VALUE;
    if (!how.shareOutput) {
      const char* name = how.outputFile.empty() ? "NUL" : how.outputFile.c_str();
      out = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
      if (out == INVALID_HANDLE_VALUE) {
        r.error = std::string(name) + ": cannot write (error " + std::to_string(GetLastError()) + ")";
        return r;
      }
      in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
      si.dwFlags = STARTF_USESTDHANDLES;
      si.hStdInput = in;
      si.hStdOutput = out;
      si.hStdError = out;
    }
    // The children are in a job that ends when the parent does.
    static HANDLE job = [] {
      HANDLE j = CreateJobObjectA(nullptr, nullptr);
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION li{};
      li.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      if (j) SetInformationJobObject(j, JobObjectExtendedLimitInformation, &li, sizeof li);
      return j;
    }();
    // A child that shares the console is not kept from it.
    DWORD flags = how.shareOutput ? CREATE_SUSPENDED : CREATE_NO_WINDOW | CREATE_SUSPENDED;
    BOOL ok = CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, how.shareOutput ? FALSE : TRUE,
                             flags, nullptr, nullptr, &si, &pi);
    DWORD e = GetLastError();
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (!ok) {
      r.error = program + ": cannot start (error " + std::to_string(e) + ")";
      return r;
    }
    if (job) AssignProcessToJobObject(job, pi.hProcess);
    ResumeThread(pi.hThread);
    r.pid = (long)pi.dwProcessId;
  }
  DWORD w = WaitForSingleObject(pi.hProcess, how.seconds > 0 ? (DWORD)how.seconds * 1000 : INFINITE);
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

}  // namespace

void terminateAll(int) {}

#else

namespace {

// The children started and not yet reaped: a child leaves the set before
// it is reaped, so that its process id is never taken by another process
// while it is in the set.
std::mutex g_childrenLock;
std::set<pid_t> g_children;
std::atomic<bool> g_stopping{false};
int g_spawning = 0;  // spawns under way, not yet in the set

// Waits, without reaping it, until the child has ended, at most `seconds`
// (0: no limit).  False when it ran too long.  The thread sleeps in the
// kernel until the child ends, so no polling interval delays the next child.
bool endsWithin(pid_t pid, int seconds) {
  siginfo_t info;
  if (seconds <= 0) {
    while (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    return true;
  }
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
    if (n >= 0) return n > 0;
  }
#endif
  // No process descriptor (an older kernel): look every few milliseconds.
  for (;;) {
    info.si_pid = 0;
    int e = waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT);
    if (e == 0 && info.si_pid == pid) return true;
    if (e < 0 && errno != EINTR) return true;  // nothing to wait for: reaping says how it ended
    if (left() < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Takes the child out of the set, then reaps it.
bool reap(pid_t pid, int* status, std::string* err) {
  {
    std::lock_guard<std::mutex> lock(g_childrenLock);
    g_children.erase(pid);
  }
  for (;;) {
    pid_t done = waitpid(pid, status, 0);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) {
      *err = "waiting for a child: " + std::string(std::strerror(errno));
      return false;
    }
  }
}

// The command line of a process, as /proc shows it (empty when it cannot
// be read).
std::string commandLine(pid_t pid) {
  std::string path = "/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/cmdline", text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buf, (size_t)n);
  close(fd);
  return text;
}

// Starts the program and returns once it runs: the child has replaced
// itself with the program (or ended).  Under the i386 user-mode emulator a
// spawn is a fork of the whole emulator, threads and all, and now and then
// the child hangs on a lock before it gets that far: such a child is
// killed and the spawn tried again.  A pipe that closes on exec tells the
// parent when the child got there.  Spawns run side by side, each thread's
// child waiting for a processor of its own: a child started by another
// thread meanwhile holds the pipe too until it runs its program, so that a
// child whose pipe stays open is killed only while it still has this
// process's command line (has not run the program).
int spawnStartedWith(const std::string& program, const posix_spawn_file_actions_t* fa,
                     const posix_spawnattr_t* attr, char* const* argv, pid_t* pid) {
  for (int attempt = 0;; ++attempt) {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return errno;
    {
      std::lock_guard<std::mutex> lock(g_childrenLock);
      if (g_stopping) {
        close(p[0]);
        close(p[1]);
        return EINTR;
      }
      g_spawning++;
    }
    int e = posix_spawn(pid, program.c_str(), fa, attr, argv, environ);
    {
      // A child started while terminateAll() ran is ended here.
      std::lock_guard<std::mutex> lock(g_childrenLock);
      g_spawning--;
      if (e == 0) {
        g_children.insert(*pid);
        if (g_stopping) kill(*pid, SIGTERM);
      }
    }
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
    std::string self = commandLine(0);
    if (!self.empty() && commandLine(*pid) != self) return 0;
    kill(*pid, SIGKILL);
    int status;
    std::string err;
    reap(*pid, &status, &err);
    if (attempt == 4) return ETIMEDOUT;
  }
}

// The same for the program and its arguments, the child starting with no
// signal blocked, whatever the thread that starts it has blocked (a batch
// takes its signals in a thread of its own).
int spawnStarted(const std::string& program, const std::vector<std::string>& args,
                 const posix_spawn_file_actions_t* fa, pid_t* pid) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  int e = spawnStartedWith(program, fa, &attr, argv.data(), pid);
  posix_spawnattr_destroy(&attr);
  return e;
}

// How a child ended, from its status.
Result ending(int status) {
  Result r;
  if (WIFSIGNALED(status)) {
    r.kind = Result::Crashed;
    r.code = (unsigned long)WTERMSIG(status);
  } else {
    r.kind = Result::Exited;
    r.code = (unsigned long)WEXITSTATUS(status);
  }
  return r;
}

Result runChild(const std::string& program, const std::vector<std::string>& args, const Child& how) {
  Result r;
  // posix_spawn reports a failed exec only where the child shares the
  // parent's memory until it execs; under an emulator that forks instead,
  // the child just exits with 127.  A program that cannot be run at all is
  // told apart before the spawn, alike everywhere.
  if (access(program.c_str(), X_OK) != 0) {
    r.error = program + ": cannot start: " + std::strerror(errno);
    return r;
  }
  const char* name = how.outputFile.empty() ? "/dev/null" : how.outputFile.c_str();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!how.shareOutput) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  }
  pid_t pid = 0;
  int e = spawnStarted(program, args, &fa, &pid);
  posix_spawn_file_actions_destroy(&fa);
  if (e != 0) {
    r.error = program + ": cannot start: " + std::strerror(e);
    return r;
  }
  r.pid = (long)pid;
  bool inTime = endsWithin(pid, how.seconds);
  if (!inTime) {
    kill(pid, SIGKILL);
    endsWithin(pid, 0);
  }
  int status = 0;
  if (!reap(pid, &status, &r.error)) return r;
  if (!inTime) {
    r.kind = Result::TimedOut;
    return r;
  }
  Result ended = ending(status);
  ended.pid = r.pid;
  return ended;
}

}  // namespace

FedChild::~FedChild() {
  if (pid_) end(true);
}

bool FedChild::start(const std::string& program, const std::vector<std::string>& args, std::string* err) {
  if (access(program.c_str(), X_OK) != 0) {
    *err = program + ": cannot start: " + std::strerror(errno);
    return false;
  }
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    *err = program + ": cannot start: " + std::strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_adddup2(&fa, sv[1], 3);
  pid_t pid = 0;
  int e = spawnStarted(program, args, &fa, &pid);
  posix_spawn_file_actions_destroy(&fa);
  close(sv[1]);
  if (e != 0) {
    close(sv[0]);
    *err = program + ": cannot start: " + std::strerror(e);
    return false;
  }
  pid_ = (int)pid;
  fd_ = sv[0];
  return true;
}

FedChild::Wait FedChild::next(int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    long long ms = -1;
    if (seconds > 0) {
      ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (ms < 0) return Wait::Late;
    }
    pollfd p{fd_, POLLIN, 0};
    int n = poll(&p, 1, ms < 0 ? -1 : (int)std::min(ms + 1, 1LL << 30));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) continue;  // the deadline is looked at again
    char c;
    ssize_t got;
    do got = recv(fd_, &c, 1, 0);
    while (got < 0 && errno == EINTR);
    return got == 1 ? Wait::Asked : Wait::Ended;
  }
}

bool FedChild::give(const std::string& piece) {
  for (size_t at = 0; at < piece.size();) {
    ssize_t n = send(fd_, piece.data() + at, piece.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += (size_t)n;
  }
  return true;
}

Result FedChild::end(bool killIt) {
  Result r;
  if (!pid_) return r;
  if (killIt) kill(pid_, SIGKILL);
  close(fd_);
  fd_ = -1;
  // Seen ended before it is reaped: terminateAll() still finds it meanwhile.
  endsWithin(pid_, 0);
  int status = 0;
  if (reap(pid_, &status, &r.error)) {
    r = ending(status);
    if (killIt) {
      r.kind = Result::TimedOut;
      r.code = 0;
    }
  }
  r.pid = (long)pid_;
  pid_ = 0;
  return r;
}

std::string selfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

void terminateAll(int graceMs) {
  {
    std::lock_guard<std::mutex> lock(g_childrenLock);
    g_stopping = true;
    for (pid_t p : g_children) kill(p, SIGTERM);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(g_childrenLock);
      if (g_children.empty() && g_spawning == 0) return;
      if (std::chrono::steady_clock::now() >= deadline) {
        for (pid_t p : g_children) kill(p, SIGKILL);
        deadline += std::chrono::hours(24);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

#endif

Result run(const std::string& program, const std::vector<std::string>& args, const Child& how) {
  Result r = runChild(program, args, how);
  // A child killed had no time to remove its temporary files.
  if (r.kind == Result::TimedOut || r.kind == Result::Crashed)
    for (const std::string& f : how.outputs)
      if (!f.empty()) removeTemporariesOf(f, r.pid);
  return r;
}

}  // namespace xphost::proc
