/*
 * Checks how the host's wait reacts to line input, signals and tick reads, using a pipe as the
 * caller's line and real signals raised in the test process. The fixture installs deferred signal
 * handling and empties the pending set around each test, because signals belong to the whole
 * process. A wait must then pump a readable line, drop carriers on a hangup, or throw ProgramExit
 * when a terminating signal arrives while a program runs.
 */
#include "host/host_waiter.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "host/signals.h"
#include "platform/machine.h"
#include "platform/rtl.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// A line whose descriptor is one end of a pipe the test writes to.
class PipeLine : public HostLine {
 public:
  PipeLine() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    readFd = fds[0];
    writeFd = fds[1];
  }
  ~PipeLine() override {
    ::close(readFd);
    ::close(writeFd);
  }
  bool Receive(LineByte&) override { return false; }
  bool Transmit(std::uint8_t) override { return true; }
  ModemInputs Inputs() override { return {carrier, carrier, carrier, false}; }
  void SetOutputs(bool, bool, bool, bool) override {}
  void PollFds(std::vector<pollfd>& fds) const override { fds.push_back({readFd, POLLIN, 0}); }
  void Pump() override {
    ++pumps;
    char buffer[16];
    pollfd ready{readFd, POLLIN, 0};
    // Polls without waiting first, since reading an empty pipe would block the test. The bytes are
    // only counted; Receive never hands them out.
    if (::poll(&ready, 1, 0) > 0) received += ::read(readFd, buffer, sizeof buffer);
  }
  bool OutputPending() const override { return pending; }
  void DropCarrier() override { carrier = false; }
  void Finish(std::chrono::milliseconds) override {}

  int readFd = -1, writeFd = -1;
  int pumps = 0;
  long received = 0;
  bool carrier = true;
  bool pending = false;
};

class HostWaiterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InstallHostSignals(TerminateMode::kDeferred));
    TakePendingSignals();
    waiter.SetLines({line});
  }
  void TearDown() override { TakePendingSignals(); }

  std::shared_ptr<PipeLine> line = std::make_shared<PipeLine>();
  HostWaiter waiter;
};

TEST_F(HostWaiterTest, CallerBytesEndTheWaitEarlyAndArePumped) {
  ASSERT_EQ(::write(line->writeFd, "x", 1), 1);
  waiter.WaitUntil(SteadyClock::now() + std::chrono::seconds(30));
  EXPECT_EQ(line->received, 1);
}

TEST_F(HostWaiterTest, HangupDropsCarrierOnEveryLine) {
  auto other = std::make_shared<PipeLine>();
  waiter.SetLines({line, other});
  ::raise(SIGHUP);
  waiter.WaitUntil(SteadyClock::now() + std::chrono::seconds(30));
  EXPECT_FALSE(line->carrier);
  EXPECT_FALSE(other->carrier);
}

TEST_F(HostWaiterTest, TerminatingSignalEndsTheRunningProgramWithItsStatus) {
  Machine machine(MachineConfig{});
  waiter.SetMachine(&machine);
  // The exit is expected with the machine and this flag set; the later test that sets neither
  // expects the signal to be recorded and nothing thrown.
  waiter.SetProgramRunning(true);
  ::raise(SIGTERM);
  try {
    waiter.WaitUntil(SteadyClock::now() + std::chrono::seconds(30));
    ADD_FAILURE() << "the wait did not end the program";
  } catch (const ProgramExit& exit) {
    // 128 plus the signal number, the shell's convention: SIGTERM is 15, so the status is 143.
    EXPECT_EQ(exit.code, 128 + SIGTERM);
  }
  EXPECT_EQ(waiter.terminatingSignal(), SIGTERM);
  // A second one while the exit chain runs does not end it again.
  ::raise(SIGINT);
  EXPECT_NO_THROW(waiter.WaitUntil(SteadyClock::now() + std::chrono::milliseconds(1)));
  // The first signal stays on record although SIGINT came later.
  EXPECT_EQ(waiter.terminatingSignal(), SIGTERM);
}

TEST_F(HostWaiterTest, TerminatingSignalOutsideTheProgramIsOnlyRecorded) {
  ::raise(SIGINT);
  EXPECT_NO_THROW(waiter.WaitUntil(SteadyClock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(waiter.terminatingSignal(), SIGINT);
}

TEST_F(HostWaiterTest, TickReadsPumpOnlyLinesWithOutputPending) {
  waiter.AtTickRead();
  EXPECT_EQ(line->pumps, 0);
  // With nothing pending the first tick read must leave the count at 0; pending output makes the
  // next one pump once.
  line->pending = true;
  waiter.AtTickRead();
  EXPECT_EQ(line->pumps, 1);
}

}  // namespace
