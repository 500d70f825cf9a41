#include "outside/idle_waiter.h"

#include <poll.h>
#include <time.h>

#include <span>

#include "outside/signals.h"
#include "outside/sysop_terminal.h"
#include "platform/machine.h"
#include "platform/rtl.h"

void IdleWaiter::PumpLines() {
  for (const auto& line : lines_) line->Pump();
}

void IdleWaiter::AtTickRead() {
  // A program that waits by reading the tick count still gets its output
  // out; the check is in memory, the system call only when there is output
  // that the kernel may take.
  for (const auto& line : lines_) {
    if (line->OutputPending()) line->WriteOutput();
  }
}

bool IdleWaiter::TakeSignals() {
  PendingSignals pending = TakePendingSignals();
  bool any = pending.hangup || pending.resize || pending.resumed || pending.terminate != 0;
  if (pending.hangup) {
    for (const auto& line : lines_) line->DropCarrier();
  }
  if (terminal_) {
    if (pending.resumed) terminal_->Resumed();
    if (pending.resize) terminal_->Resized();
  }
  if (pending.terminate != 0 && terminatingSignal_ == 0) {
    terminatingSignal_ = pending.terminate;
    // The exit chain closes the ports and the outside gives the terminal back
    // after it; a second signal meanwhile changes nothing.
    if (programRunning_ && machine_) Halt(static_cast<std::uint16_t>(128 + pending.terminate));
  }
  return any;
}

void IdleWaiter::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  using SteadyClock = std::chrono::steady_clock;
  // A signal that came before the wait is an event already: the program
  // looks again at once instead of sleeping.
  if (SignalsArrived() && TakeSignals()) deadline = SteadyClock::now();
  if (terminal_ && machine_) terminal_->Draw(*machine_);
  if (terminal_) {
    if (auto due = terminal_->NextDeadline(); due && *due < deadline) deadline = *due;
  }
  for (const auto& line : lines_) {
    // A line that turned output away and has written it all since can take
    // more at once: the program is not idle, only waiting for the line.
    if (line->TakeRefused() && !line->OutputPending()) deadline = SteadyClock::now();
    if (auto due = line->NextDeadline(); due && *due < deadline) deadline = *due;
  }

  fds_.clear();
  lineFdsEnd_.clear();
  const int signalFd = SignalWakeFd();
  if (signalFd >= 0) fds_.push_back({signalFd, POLLIN, 0});
  for (const auto& line : lines_) {
    line->PollFds(fds_);
    lineFdsEnd_.push_back(fds_.size());
  }
  const std::size_t terminalFdsBegin = fds_.size();
  if (terminal_) terminal_->PollFds(fds_);

  auto left = deadline - SteadyClock::now();
  if (left < SteadyClock::duration::zero()) left = {};
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  timespec timeout{static_cast<time_t>(nanos / 1000000000), static_cast<long>(nanos % 1000000000)};
  // On an interruption (a signal) the entries report nothing, and the
  // signal's flag is seen below.
  if (::ppoll(fds_.data(), fds_.size(), &timeout, nullptr) < 0) {
    for (pollfd& entry : fds_) entry.revents = 0;
  }

  std::size_t begin = signalFd >= 0 ? 1 : 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const std::span<const pollfd> reported(fds_.data() + begin, lineFdsEnd_[i] - begin);
    lines_[i]->Serve(reported);
    begin = lineFdsEnd_[i];
  }
  if (terminal_ && machine_) {
    terminal_->Serve(
        std::span<const pollfd>(fds_.data() + terminalFdsBegin, fds_.size() - terminalFdsBegin),
        *machine_);
  }
  const bool pipeReported = signalFd >= 0 && fds_[0].revents != 0;
  if (pipeReported || SignalsArrived()) TakeSignals();
}
