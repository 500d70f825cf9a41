#pragma once

// Where the door process sleeps: one ppoll() over the caller lines, the
// sysop's console and the signal pipe, until one of them has something, the
// deadline passes or a line's or the console's own deadline comes (a stall
// limit, a frame held back); then each line and the console are served with
// what poll reported for their descriptors, and the signals are acted on.
// Only descriptors that poll reported are read or written, so a wait that
// times out costs the one system call. The real clock's idle call and delays
// wait here, so a door at a prompt sleeps instead of spinning.

#include <chrono>
#include <memory>
#include <vector>

#include "outside/outside_line.h"
#include "outside/real_clock.h"

class Machine;
class SysopTerminal;

class IdleWaiter : public ClockWaiter {
 public:
  void SetLines(std::vector<std::shared_ptr<OutsideLine>> lines) { lines_ = std::move(lines); }
  const std::vector<std::shared_ptr<OutsideLine>>& lines() const { return lines_; }
  // Not owned; null for none.
  void SetTerminal(SysopTerminal* terminal) { terminal_ = terminal; }
  // The machine whose keyboard and screen the console serves; null for none.
  void SetMachine(Machine* machine) { machine_ = machine; }
  // While the program runs, SIGTERM and SIGINT end it through its exit chain
  // (a program exit with 128 + the signal number is raised from the wait).
  // Otherwise they are only recorded.
  void SetProgramRunning(bool running) { programRunning_ = running; }

  // Sleeps until the deadline (or earlier, for an outside event or a line's own
  // deadline), then serves what woke it.
  void WaitUntil(std::chrono::steady_clock::time_point deadline) override;
  // Lets each line write its pending output, without reading anything.
  void AtTickRead() override;

  // Moves bytes between the lines and the kernel without waiting, trying
  // every descriptor.
  void PumpLines();
  // Acts on the signals that arrived: carrier loss, terminal size, resume,
  // and the end of the program. Whether any signal had arrived.
  bool TakeSignals();
  // The signal that ended the program, or 0.
  int terminatingSignal() const { return terminatingSignal_; }

 private:
  std::vector<std::shared_ptr<OutsideLine>> lines_;
  SysopTerminal* terminal_ = nullptr;
  Machine* machine_ = nullptr;
  bool programRunning_ = false;
  int terminatingSignal_ = 0;
  std::vector<pollfd> fds_;
  // Where each line's entries end in fds_, in the order of lines_.
  std::vector<std::size_t> lineFdsEnd_;
};
