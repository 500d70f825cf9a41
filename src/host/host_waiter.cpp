#include "host/host_waiter.h"

#include <poll.h>
#include <time.h>

#include "host/signals.h"
#include "host/sysop_terminal.h"
#include "platform/machine.h"
#include "platform/rtl.h"

void HostWaiter::PumpLines() {
  for (const auto& line : lines_) line->Pump();
}

void HostWaiter::AtTickRead() {
  // A program that waits by reading the tick count still gets its output
  // out; the check is in memory, the system call only when there is output.
  for (const auto& line : lines_) {
    if (line->OutputPending()) line->Pump();
  }
}

bool HostWaiter::TakeSignals() {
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
    // The exit chain closes the ports and the host gives the terminal back
    // after it; a second signal meanwhile changes nothing.
    if (programRunning_ && machine_) Halt(static_cast<std::uint16_t>(128 + pending.terminate));
  }
  return any;
}

void HostWaiter::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  // A signal that came before the wait is an event already: the program
  // looks again at once instead of sleeping.
  if (TakeSignals()) deadline = std::chrono::steady_clock::now();
  if (terminal_ && machine_) terminal_->Draw(*machine_);
  if (terminal_) {
    if (auto due = terminal_->NextDeadline(); due && *due < deadline) deadline = *due;
  }

  // A line that turned output away and has written it all since can take
  // more at once: the program is not idle, only waiting for the line.
  for (const auto& line : lines_) {
    if (line->TakeRefused() && !line->OutputPending()) deadline = std::chrono::steady_clock::now();
  }

  fds_.clear();
  if (int fd = SignalWakeFd(); fd >= 0) fds_.push_back({fd, POLLIN, 0});
  for (const auto& line : lines_) line->PollFds(fds_);
  if (terminal_) terminal_->PollFds(fds_);

  auto left = deadline - std::chrono::steady_clock::now();
  if (left < std::chrono::steady_clock::duration::zero()) left = {};
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
  timespec timeout{static_cast<time_t>(nanos / 1000000000), static_cast<long>(nanos % 1000000000)};
  ::ppoll(fds_.data(), fds_.size(), &timeout, nullptr);

  PumpLines();
  if (terminal_ && machine_) terminal_->Service(*machine_);
  TakeSignals();
}
