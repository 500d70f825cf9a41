#include "doorhost/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

int pipeFds[2] = {-1, -1};
volatile std::sig_atomic_t stopSignal = 0;

void OnStopSignal(int signal) {
  int saved = errno;
  stopSignal = signal;
  if (pipeFds[1] >= 0) {
    char byte = 1;
    // A full pipe already wakes the reader; the byte may be dropped.
    [[maybe_unused]] ssize_t ignored = write(pipeFds[1], &byte, 1);
  }
  errno = saved;
}

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

void InstallStopSignals() {
  // A signal that came before (say between a fork and this call) stays seen.
  for (int& fd : pipeFds) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) pipeFds[0] = pipeFds[1] = -1;

  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

int StopSignalFd() {
  return pipeFds[0];
}

bool StopRequested() {
  return stopSignal != 0;
}

int StopSignalNumber() {
  return stopSignal;
}

void RestoreDefaultSignals() {
  for (int signal : kStopSignals) std::signal(signal, SIG_DFL);
  std::signal(SIGPIPE, SIG_DFL);
  std::signal(SIGCHLD, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}
