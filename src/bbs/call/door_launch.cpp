#include "bbs/call/door_launch.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "bbs/transports/stop_signals.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kErrorTextKept = 4096;

std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (std::string& s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

// Appends what the door's standard error has now (the pipe does not block),
// keeping the last kErrorTextKept bytes. False once the pipe is closed.
bool ReadErrorText(int fd, std::string& text) {
  char buffer[1024];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.size() > kErrorTextKept) text.erase(0, text.size() - kErrorTextKept);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// The program a name without a slash runs: the first executable file of
// that name in a directory of this process's PATH, as a shell finds it. A
// name found nowhere stays as it is, and exec says why.
std::string FindOnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
  for (;;) {
    std::size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // An empty entry is the current directory.
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return name;
    dirs.remove_prefix(colon + 1);
  }
}

// In the child between fork and exec: only async-signal-safe calls, since
// the parent may have other threads whose locks the child inherits taken.
[[noreturn]] void StartChild(const DoorLaunch& launch, const char* program, char** argv,
                             char** envp, int errorPipe, int execPipe) {
  RestoreDefaultSignals();
  if (launch.ownProcessGroup) setpgid(0, 0);
  if (!launch.keepStdio) {
    int devNull = open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      dup2(devNull, 0);
      dup2(devNull, 1);
      if (devNull > 2) close(devNull);
    }
  }
  if (errorPipe >= 0) dup2(errorPipe, 2);
  // Whatever else the host has open (its transport's sockets and pipes, and
  // anything it inherited) stays with the host: the door gets the caller and
  // the lock below and nothing more.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  int lockFd = launch.lockFd;
  if (lockFd >= 0 && lockFd == launch.callerFdNumber && launch.callerFd != lockFd) {
    // The caller's descriptor goes where the lock is: the lock moves aside.
    lockFd = fcntl(lockFd, F_DUPFD, launch.callerFdNumber + 1);
  }
  if (launch.callerFd >= 0) {
    if (launch.callerFd == launch.callerFdNumber) {
      int flags = fcntl(launch.callerFd, F_GETFD);
      fcntl(launch.callerFd, F_SETFD, flags & ~FD_CLOEXEC);
    } else {
      dup2(launch.callerFd, launch.callerFdNumber);
    }
    // The door's line waits in poll itself.
    int flags = fcntl(launch.callerFdNumber, F_GETFL);
    fcntl(launch.callerFdNumber, F_SETFL, flags & ~O_NONBLOCK);
  }
  if (lockFd >= 0) {
    int flags = fcntl(lockFd, F_GETFD);
    fcntl(lockFd, F_SETFD, flags & ~FD_CLOEXEC);
  }
  if (!launch.workDir.empty() && chdir(launch.workDir.c_str()) != 0) {
    int failure = errno;
    [[maybe_unused]] ssize_t ignored = write(execPipe, &failure, sizeof failure);
    _exit(127);
  }
  execve(program, argv, envp);
  int failure = errno;
  [[maybe_unused]] ssize_t ignored = write(execPipe, &failure, sizeof failure);
  _exit(127);
}

}  // namespace

DoorExit RunDoor(const DoorLaunch& launch, int killAfterMs) {
  DoorExit result;
  std::vector<std::string> args = launch.args;
  std::vector<std::string> env = launch.env;
  // A save that waits for the rumour file's lock gives up after this, so
  // that a lock server which loses a wake-up cannot hold the node for ever.
  if (std::none_of(env.begin(), env.end(), [](const std::string& entry) {
        return entry.starts_with("DOOR_LOCK_SECONDS=");
      })) {
    env.push_back("DOOR_LOCK_SECONDS=" + std::to_string(kDoorLockSeconds));
  }
  if (args.empty()) {
    result.startError = "no door command";
    return result;
  }
  const std::string program = FindOnPath(args[0]);
  std::vector<char*> argv = CStrings(args);
  std::vector<char*> envp = CStrings(env);

  int errorPipe[2] = {-1, -1};
  int execPipe[2] = {-1, -1};
  if (!launch.keepStdio && pipe2(errorPipe, O_CLOEXEC) != 0) errorPipe[0] = errorPipe[1] = -1;
  if (pipe2(execPipe, O_CLOEXEC) != 0) {
    result.startError = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  pid_t pid = fork();
  if (pid < 0) {
    result.startError = std::string("fork: ") + std::strerror(errno);
    for (int fd : {errorPipe[0], errorPipe[1], execPipe[0], execPipe[1]}) {
      if (fd >= 0) close(fd);
    }
    return result;
  }
  if (pid == 0) {
    StartChild(launch, program.c_str(), argv.data(), envp.data(), errorPipe[1], execPipe[1]);
  }

  if (launch.ownProcessGroup) setpgid(pid, pid);  // no race with the child's own call
  if (errorPipe[1] >= 0) close(errorPipe[1]);
  close(execPipe[1]);
  int failure = 0;
  ssize_t got;
  do {
    got = read(execPipe[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(execPipe[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    waitpid(pid, nullptr, 0);
    if (errorPipe[0] >= 0) close(errorPipe[0]);
    result.startError = args[0] + ": " + std::strerror(failure);
    return result;
  }
  result.started = true;

  int errorFd = errorPipe[0];
  if (errorFd >= 0) fcntl(errorFd, F_SETFL, O_NONBLOCK);
  // A process descriptor becomes readable when the child ends, so the wait
  // sleeps until something happens; without one it looks every 50 ms.
  int exitFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool hungUp = false;
  Clock::time_point killAt{};
  int status = 0;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (StopRequested() && !hungUp) {
      // The caller's carrier drops: the door ends its session as it would
      // for a caller who hung up.
      result.stopped = true;
      hungUp = true;
      kill(pid, SIGHUP);
      killAt = Clock::now() + std::chrono::milliseconds(killAfterMs);
    }
    if (hungUp && Clock::now() >= killAt) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    pollfd fds[3];
    nfds_t count = 0;
    if (errorFd >= 0) fds[count++] = {errorFd, POLLIN, 0};
    if (exitFd >= 0) fds[count++] = {exitFd, POLLIN, 0};
    if (!hungUp && StopSignalFd() >= 0) fds[count++] = {StopSignalFd(), POLLIN, 0};
    int waitMs = exitFd >= 0 ? (hungUp ? 200 : -1) : 50;
    poll(fds, count, waitMs);
    if (errorFd >= 0 && !ReadErrorText(errorFd, result.errorText)) {
      close(errorFd);
      errorFd = -1;
    }
  }
  // What the door wrote just before it ended.
  if (errorFd >= 0) {
    ReadErrorText(errorFd, result.errorText);
    close(errorFd);
  }
  if (exitFd >= 0) close(exitFd);
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}
