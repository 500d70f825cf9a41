#include "bbs/transports/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

int pipeFds[2] = {-1, -1};
volatile std::sig_atomic_t stopSignal = 0;
volatile std::sig_atomic_t reopenRequested = 0;
volatile std::sig_atomic_t hangupReopens = 0;
volatile std::sig_atomic_t kickRequested = 0;
volatile std::sig_atomic_t shareLost = 0;
// Set once in a call's process, and kept when a transport installs the
// handlers again for itself.
bool kicksAccepted = false;

void OnStopSignal(int signal) {
  int saved = errno;
  if (signal == SIGHUP && hangupReopens) {
    reopenRequested = 1;
  } else if (signal == kKickSignal || signal == kShareLostSignal) {
    // A kick ends the call as a stop does; the flags say whose word it was.
    if (signal == kKickSignal) kickRequested = 1;
    if (signal == kShareLostSignal) shareLost = 1;
    if (stopSignal == 0) stopSignal = signal;
  } else {
    stopSignal = signal;
  }
  if (pipeFds[1] >= 0) {
    char byte = 1;
    // A full pipe already wakes the reader; the byte may be dropped.
    [[maybe_unused]] ssize_t ignored = write(pipeFds[1], &byte, 1);
  }
  errno = saved;
}

// Only wakes the waits; the waiting process reaps the children itself.
void OnChildEnd(int) {
  int saved = errno;
  if (pipeFds[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = write(pipeFds[1], &byte, 1);
  }
  errno = saved;
}

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

void InstallStopSignals(HangupMeans hangup) {
  // A stop signal that came before (say between a fork and this call) stays seen.
  hangupReopens = hangup == HangupMeans::kReopen;
  reopenRequested = 0;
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
  if (hangup == HangupMeans::kIgnore) std::signal(SIGHUP, SIG_IGN);
  // Only a call's process takes kicks (AcceptKicks); to any other it is nothing.
  for (int signal : {kKickSignal, kShareLostSignal}) {
    if (kicksAccepted) {
      sigaction(signal, &action, nullptr);
    } else {
      std::signal(signal, SIG_IGN);
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGCHLD, SIG_DFL);
}

void WakeOnChildEnd() {
  struct sigaction action {};
  action.sa_handler = OnChildEnd;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &action, nullptr);
}

void AcceptKicks() {
  kicksAccepted = true;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(kKickSignal, &action, nullptr);
  sigaction(kShareLostSignal, &action, nullptr);
}

bool KickRequested() {
  return kickRequested != 0;
}

bool ShareLostRequested() {
  return shareLost != 0;
}

void DrainStopSignalFd() {
  char bytes[64];
  while (pipeFds[0] >= 0 && read(pipeFds[0], bytes, sizeof bytes) > 0) {
  }
}

bool TakeReopenRequest() {
  if (!reopenRequested) return false;
  // Empties the pipe so that polls wait again; a stop stays seen in its flag.
  DrainStopSignalFd();
  reopenRequested = 0;
  return true;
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
  std::signal(kKickSignal, SIG_DFL);
  std::signal(kShareLostSignal, SIG_DFL);
  std::signal(SIGPIPE, SIG_DFL);
  std::signal(SIGCHLD, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}
