#include "outside/idle_waiter.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "outside/signals.h"
#include "platform/machine.h"
#include "platform/rtl.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// A line whose descriptor is one end of a pipe the test writes to.
class PipeLine : public OutsideLine {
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
  void Serve(std::span<const pollfd> reported) override {
    ++serves;
    this->reported.assign(reported.begin(), reported.end());
    for (const pollfd& entry : reported) {
      char buffer[16];
      if (entry.revents & POLLIN) received += ::read(readFd, buffer, sizeof buffer);
    }
  }
  std::optional<TimePoint> NextDeadline() const override { return deadline; }
  void Pump() override { ++pumps; }
  void WriteOutput() override { ++writes; }
  bool OutputPending() const override { return pending; }
  void DropCarrier() override { carrier = false; }
  void Finish(std::chrono::milliseconds) override {}

  int readFd = -1, writeFd = -1;
  int pumps = 0, serves = 0, writes = 0;
  std::vector<pollfd> reported;  // what the last Serve was given
  long received = 0;
  bool carrier = true;
  bool pending = false;
  std::optional<TimePoint> deadline;
};

class IdleWaiterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InstallHostSignals(TerminateMode::kDeferred));
    TakePendingSignals();
    waiter.SetLines({line});
  }
  void TearDown() override { TakePendingSignals(); }

  std::shared_ptr<PipeLine> line = std::make_shared<PipeLine>();
  IdleWaiter waiter;
};

TEST_F(IdleWaiterTest, CallerBytesEndTheWaitEarlyAndArePumped) {
  ASSERT_EQ(::write(line->writeFd, "x", 1), 1);
  waiter.WaitUntil(SteadyClock::now() + std::chrono::seconds(30));
  EXPECT_EQ(line->received, 1);
}

// Each line is served with its own entries and what poll said of them, so
// that it reads only what is ready; a wait that times out reports nothing.
TEST_F(IdleWaiterTest, EachLineIsServedWithWhatPollReportedForIt) {
  auto other = std::make_shared<PipeLine>();
  waiter.SetLines({line, other});
  ASSERT_EQ(::write(other->writeFd, "x", 1), 1);
  waiter.WaitUntil(SteadyClock::now() + std::chrono::seconds(30));
  ASSERT_EQ(line->reported.size(), 1u);
  EXPECT_EQ(line->reported[0].fd, line->readFd);
  EXPECT_EQ(line->reported[0].revents, 0);
  ASSERT_EQ(other->reported.size(), 1u);
  EXPECT_EQ(other->reported[0].fd, other->readFd);
  EXPECT_TRUE(other->reported[0].revents & POLLIN);
  EXPECT_EQ(other->received, 1);

  waiter.WaitUntil(SteadyClock::now() + std::chrono::milliseconds(1));
  EXPECT_EQ(line->serves, 2);
  EXPECT_EQ(other->reported[0].revents, 0);
  EXPECT_EQ(line->pumps + other->pumps, 0);
}

// A line's own deadline (a stall limit) ends a longer wait, and the line is
// served then although none of its descriptors became ready.
TEST_F(IdleWaiterTest, ALinesDeadlineEndsTheWait) {
  const auto start = SteadyClock::now();
  line->deadline = start + std::chrono::milliseconds(20);
  waiter.WaitUntil(start + std::chrono::seconds(10));
  EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(line->serves, 1);
}

// Through the wait, as the program sees it: a caller who hangs up while the
// program reads nothing (the line's receive queue is full) has dropped
// carrier once the wait has served the line, and nothing they sent is lost.
TEST_F(IdleWaiterTest, CallerHangingUpWhileTheReceiveQueueIsFullDropsCarrier) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  PortWiring wiring;
  wiring.kind = TransportKind::kFd;
  wiring.coding = LineCoding::kRaw;
  wiring.fd = pair[0];
  std::string error;
  std::shared_ptr<OutsideLine> caller = OpenOutsideLine(wiring, error);
  ASSERT_TRUE(caller) << error;
  waiter.SetLines({caller});
  const std::string sent(BufferedLine::kReceiveLimit + 1000, 'k');
  ASSERT_EQ(::write(pair[1], sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  ::close(pair[1]);
  for (int i = 0; i < 100 && caller->Inputs().dcd; ++i) {
    waiter.WaitUntil(SteadyClock::now() + std::chrono::seconds(10));
  }
  EXPECT_FALSE(caller->Inputs().dcd);
  std::size_t received = 0;
  for (int i = 0; i < 100 && received < sent.size(); ++i) {
    LineByte byte;
    while (caller->Receive(byte)) ++received;
    waiter.WaitUntil(SteadyClock::now() + std::chrono::milliseconds(10));
  }
  EXPECT_EQ(received, sent.size());
  caller->Finish(std::chrono::milliseconds(0));
  ::close(pair[0]);
}

TEST_F(IdleWaiterTest, HangupDropsCarrierOnEveryLine) {
  auto other = std::make_shared<PipeLine>();
  waiter.SetLines({line, other});
  ::raise(SIGHUP);
  waiter.WaitUntil(SteadyClock::now() + std::chrono::seconds(30));
  EXPECT_FALSE(line->carrier);
  EXPECT_FALSE(other->carrier);
}

TEST_F(IdleWaiterTest, TerminatingSignalEndsTheRunningProgramWithItsStatus) {
  Machine machine(MachineConfig{});
  waiter.SetMachine(&machine);
  waiter.SetProgramRunning(true);
  ::raise(SIGTERM);
  try {
    waiter.WaitUntil(SteadyClock::now() + std::chrono::seconds(30));
    ADD_FAILURE() << "the wait did not end the program";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.code, 128 + SIGTERM);
  }
  EXPECT_EQ(waiter.terminatingSignal(), SIGTERM);
  // A second one while the exit chain runs does not end it again.
  ::raise(SIGINT);
  EXPECT_NO_THROW(waiter.WaitUntil(SteadyClock::now() + std::chrono::milliseconds(1)));
  EXPECT_EQ(waiter.terminatingSignal(), SIGTERM);
}

TEST_F(IdleWaiterTest, TerminatingSignalOutsideTheProgramIsOnlyRecorded) {
  ::raise(SIGINT);
  EXPECT_NO_THROW(waiter.WaitUntil(SteadyClock::now() + std::chrono::seconds(30)));
  EXPECT_EQ(waiter.terminatingSignal(), SIGINT);
}

TEST_F(IdleWaiterTest, TickReadsWriteOnlyLinesWithOutputPending) {
  waiter.AtTickRead();
  EXPECT_EQ(line->writes, 0);
  line->pending = true;
  waiter.AtTickRead();
  EXPECT_EQ(line->writes, 1);
  EXPECT_EQ(line->pumps + line->serves, 0);  // nothing is read at a tick read
}

}  // namespace
