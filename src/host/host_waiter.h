#pragma once

// Where the door process sleeps: one poll() over the caller lines, the
// sysop's console and the signal pipe, until one of them has something or
// the deadline passes; then the lines are pumped, the console is serviced
// and the signals are acted on. The real clock's idle call and delays wait
// here, so a door at a prompt sleeps instead of spinning.

#include <chrono>
#include <memory>
#include <vector>

#include "host/host_line.h"
#include "host/real_clock.h"

class Machine;
class SysopTerminal;

class HostWaiter : public ClockWaiter {
 public:
  void SetLines(std::vector<std::shared_ptr<HostLine>> lines) { lines_ = std::move(lines); }
  const std::vector<std::shared_ptr<HostLine>>& lines() const { return lines_; }
  // Not owned; null for none.
  void SetTerminal(SysopTerminal* terminal) { terminal_ = terminal; }
  // The machine whose keyboard and screen the console serves; null for none.
  void SetMachine(Machine* machine) { machine_ = machine; }
  // While the program runs, SIGTERM and SIGINT end it through its exit chain
  // (a program exit with 128 + the signal number is raised from the wait).
  // Otherwise they are only recorded.
  void SetProgramRunning(bool running) { programRunning_ = running; }

  void WaitUntil(std::chrono::steady_clock::time_point deadline) override;
  void AtTickRead() override;

  // Moves bytes between the lines and the kernel without waiting.
  void PumpLines();
  // Acts on the signals that arrived: carrier loss, terminal size, resume,
  // and the end of the program. Whether any signal had arrived.
  bool TakeSignals();
  // The signal that ended the program, or 0.
  int terminatingSignal() const { return terminatingSignal_; }

 private:
  std::vector<std::shared_ptr<HostLine>> lines_;
  SysopTerminal* terminal_ = nullptr;
  Machine* machine_ = nullptr;
  bool programRunning_ = false;
  int terminatingSignal_ = 0;
  std::vector<pollfd> fds_;
};
