#include "outside/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

int wakeRead = -1;
int wakeWrite = -1;
std::atomic<int> terminateMode{static_cast<int>(TerminateMode::kExitAtOnce)};

volatile sig_atomic_t hangupSeen = 0;
volatile sig_atomic_t terminateSeen = 0;
volatile sig_atomic_t resizeSeen = 0;
volatile sig_atomic_t resumedSeen = 0;

// The crash handler's copy of how to give the terminal back. Written only
// outside handlers, with crashRestoreReady cleared while it changes.
volatile sig_atomic_t crashRestoreReady = 0;
int crashFd = -1;
bool crashHasSettings = false;
termios crashSettings{};
char crashBytes[256];
std::size_t crashLength = 0;

void Wake() {
  if (wakeWrite < 0) return;
  int saved = errno;
  char byte = 0;
  [[maybe_unused]] ssize_t ignored = ::write(wakeWrite, &byte, 1);
  errno = saved;
}

void OnSignal(int number) {
  switch (number) {
    case SIGHUP:
      hangupSeen = 1;
      break;
    case SIGTERM:
    case SIGINT:
      if (terminateMode.load() == static_cast<int>(TerminateMode::kExitAtOnce)) _exit(128 + number);
      if (terminateSeen == 0) terminateSeen = number;
      break;
    case SIGWINCH:
      resizeSeen = 1;
      break;
    case SIGCONT:
      resumedSeen = 1;
      break;
    default:
      break;
  }
  Wake();
}

void OnCrash(int number) {
  if (crashRestoreReady && crashFd >= 0) {
    if (crashHasSettings) ::tcsetattr(crashFd, TCSANOW, &crashSettings);
    [[maybe_unused]] ssize_t ignored = ::write(crashFd, crashBytes, crashLength);
  }
  ::signal(number, SIG_DFL);
  ::raise(number);
}

bool MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  wakeRead = fds[0];
  wakeWrite = fds[1];
  return true;
}

void Handle(int number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(number, &action, nullptr);
}

}  // namespace

bool InstallHostSignals(TerminateMode mode) {
  SetTerminateMode(mode);
  if (wakeRead >= 0) return true;
  if (!MakePipe()) return false;
  // SA_RESTART: a blocking call outside the waits (a file read, say) goes on
  // after the handler; the waits see the pipe.
  for (int number : {SIGHUP, SIGTERM, SIGINT, SIGWINCH, SIGCONT}) {
    Handle(number, OnSignal, SA_RESTART);
  }
  Handle(SIGPIPE, SIG_IGN, 0);
  for (int number : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    Handle(number, OnCrash, SA_RESETHAND | SA_NODEFER);
  }
  return true;
}

void SetTerminateMode(TerminateMode mode) {
  terminateMode.store(static_cast<int>(mode));
}

int SignalWakeFd() {
  return wakeRead;
}

PendingSignals TakePendingSignals() {
  // The flags are taken before the pipe is emptied: a signal in between
  // leaves its flag for SignalsArrived, so it is never lost with its byte.
  PendingSignals pending;
  if (hangupSeen) {
    hangupSeen = 0;
    pending.hangup = true;
  }
  if (terminateSeen) {
    pending.terminate = terminateSeen;
    terminateSeen = 0;
  }
  if (resizeSeen) {
    resizeSeen = 0;
    pending.resize = true;
  }
  if (resumedSeen) {
    resumedSeen = 0;
    pending.resumed = true;
  }
  if (wakeRead >= 0) {
    char buffer[64];
    // A short read emptied the pipe; a byte written after it wakes the next wait.
    while (::read(wakeRead, buffer, sizeof buffer) == static_cast<ssize_t>(sizeof buffer)) {
    }
  }
  return pending;
}

bool SignalsArrived() {
  return hangupSeen || terminateSeen || resizeSeen || resumedSeen;
}

int PendingTerminateSignal() {
  return terminateSeen;
}

void SetCrashTerminalRestore(int fd, const termios* settings, std::string_view bytes) {
  crashRestoreReady = 0;
  crashFd = fd;
  crashHasSettings = settings != nullptr;
  if (settings) crashSettings = *settings;
  crashLength = std::min(bytes.size(), sizeof crashBytes);
  if (crashLength > 0) std::memcpy(crashBytes, bytes.data(), crashLength);
  crashRestoreReady = fd >= 0 ? 1 : 0;
}
