#include "outside/outside_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <span>
#include <string>

#include "outside/stdio_line.h"
#include "outside/tty_line.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = 10s;  // generous: only a broken line takes this long

// Pumps the line, waiting on its descriptors, until `done` says so.
bool PumpUntil(OutsideLine& line, const std::function<bool()>& done) {
  const auto deadline = Clock::now() + kDeadline;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::vector<pollfd> fds;
    line.PollFds(fds);
    poll(fds.data(), fds.size(), 20);
    line.Pump();
  }
  return true;
}

// What the UART would take from the line now.
std::string Received(OutsideLine& line) {
  std::string out;
  LineByte byte;
  while (line.Receive(byte)) out += static_cast<char>(byte.value);
  return out;
}

// Pumps until the UART has `count` bytes waiting, and takes them.
std::string ReceiveBytes(OutsideLine& line, std::size_t count) {
  std::string out;
  PumpUntil(line, [&] {
    out += Received(line);
    return out.size() >= count;
  });
  return out;
}

void TransmitAll(OutsideLine& line, std::string_view bytes) {
  for (char c : bytes) ASSERT_TRUE(line.Transmit(static_cast<std::uint8_t>(c)));
}

// Reads from the caller's end until `count` bytes or the end of the stream;
// the line is pumped meanwhile so that its output moves.
std::string PeerRead(OutsideLine& line, int fd, std::size_t count, bool* ended = nullptr) {
  std::string out;
  const auto deadline = Clock::now() + kDeadline;
  while (out.size() < count && Clock::now() < deadline) {
    line.Pump();
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      if (ended) *ended = true;
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

void PeerWrite(int fd, std::string_view bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

PortWiring Wire(TransportKind kind, LineCoding coding, bool utf8 = false) {
  PortWiring wiring;
  wiring.kind = kind;
  wiring.coding = coding;
  wiring.utf8 = utf8;
  return wiring;
}

bool CarrierOn(OutsideLine& line) {
  const ModemInputs in = line.Inputs();
  return in.dcd && in.dsr && in.cts;
}
bool CarrierOff(OutsideLine& line) {
  const ModemInputs in = line.Inputs();
  return !in.dcd && !in.dsr && !in.cts;
}

void HangUp(OutsideLine& line) {
  line.SetOutputs(false, true, false, true);
}

// --- stdio over pipes ---

class StdioLineTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(toLine_), 0);
    ASSERT_EQ(pipe(fromLine_), 0);
    std::string error;
    line_ = OpenStdioLine(Wire(TransportKind::kStdio, LineCoding::kRaw), error, toLine_[0],
                          fromLine_[1]);
    ASSERT_TRUE(line_) << error;
  }
  void TearDown() override {
    if (line_) line_->Finish(0ms);
    for (int fd : {toLine_[0], toLine_[1], fromLine_[0], fromLine_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  void CloseFd(int& fd) {
    close(fd);
    fd = -1;
  }

  int toLine_[2] = {-1, -1};    // the caller writes [1], the line reads [0]
  int fromLine_[2] = {-1, -1};  // the line writes [1], the caller reads [0]
  std::shared_ptr<OutsideLine> line_;
};

TEST_F(StdioLineTest, CarriesRawBytesBothWays) {
  EXPECT_TRUE(CarrierOn(*line_));
  PeerWrite(toLine_[1], "hi\xFF\r\n");
  EXPECT_EQ(ReceiveBytes(*line_, 5), "hi\xFF\r\n");
  TransmitAll(*line_, "ok\xFF\r");
  EXPECT_EQ(PeerRead(*line_, fromLine_[0], 4), "ok\xFF\r");
}

TEST_F(StdioLineTest, EndOfInputDropsCarrierButKeepsBytesAndOutput) {
  PeerWrite(toLine_[1], "x");
  CloseFd(toLine_[1]);
  ASSERT_TRUE(PumpUntil(*line_, [&] { return CarrierOff(*line_); }));
  EXPECT_EQ(Received(*line_), "x");
  // The reader may still be there: what the door says still reaches it.
  TransmitAll(*line_, "bye");
  EXPECT_EQ(PeerRead(*line_, fromLine_[0], 3), "bye");
}

TEST_F(StdioLineTest, BrokenPipeDropsCarrierAndOutputNoLongerFills) {
  CloseFd(fromLine_[0]);
  TransmitAll(*line_, "lost");
  ASSERT_TRUE(PumpUntil(*line_, [&] { return CarrierOff(*line_); }));  // and no SIGPIPE
  EXPECT_FALSE(line_->OutputPending());
  for (std::size_t i = 0; i < 2 * BufferedLine::kOutputLimit; ++i) {
    ASSERT_TRUE(line_->Transmit('z'));
  }
}

// Output to a pipe goes in writes that never wait: with the pipe full the
// rest stays pending (the door goes on) and follows, in order, as the
// caller reads.
TEST_F(StdioLineTest, FullPipeKeepsTheRestPendingWithoutBlocking) {
  ASSERT_GT(fcntl(fromLine_[1], F_SETPIPE_SZ, 4096), 0);
  std::string sent;
  for (std::size_t i = 0; i < 3 * BufferedLine::kOutputLimit; ++i) sent += char('a' + i % 26);
  std::size_t queued = 0;
  while (queued < sent.size() && line_->Transmit(static_cast<std::uint8_t>(sent[queued]))) {
    ++queued;
  }
  line_->Pump();
  while (queued < sent.size() && line_->Transmit(static_cast<std::uint8_t>(sent[queued]))) {
    ++queued;
  }
  line_->Pump();  // the pipe is full: returns with output pending
  EXPECT_TRUE(line_->OutputPending());
  std::string got;
  while (got.size() < sent.size()) {
    std::string more = PeerRead(*line_, fromLine_[0], queued - got.size());
    ASSERT_FALSE(more.empty());
    got += more;
    while (queued < sent.size() && line_->Transmit(static_cast<std::uint8_t>(sent[queued]))) {
      ++queued;
    }
  }
  EXPECT_EQ(got, sent);
}

TEST_F(StdioLineTest, DtrDropHangsUpAfterPendingOutput) {
  TransmitAll(*line_, "bye");
  HangUp(*line_);
  EXPECT_TRUE(CarrierOff(*line_));
  EXPECT_TRUE(line_->Transmit('!'));  // taken, but the call is gone
  bool ended = false;
  EXPECT_EQ(PeerRead(*line_, fromLine_[0], SIZE_MAX, &ended), "bye");
  EXPECT_TRUE(ended);
}

TEST(StdioTerminalTest, TerminalIsRawWhileOpenAndPutBackAtFinish) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  tcgetattr(slave, &before);
  std::string error;
  auto line = OpenStdioLine(Wire(TransportKind::kStdio, LineCoding::kRaw), error, slave, slave);
  ASSERT_TRUE(line) << error;
  termios during{};
  tcgetattr(slave, &during);
  EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
  EXPECT_FALSE(during.c_iflag & ICRNL);
  EXPECT_TRUE(during.c_lflag & ISIG);  // Ctrl-C still ends the program
  PeerWrite(master, "\r\x7F");
  // No line editing, no CR to LF; the Backspace key's DEL becomes BS.
  EXPECT_EQ(ReceiveBytes(*line, 2), "\r\x08");

  line->Finish(1s);
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  close(master);
  close(slave);
}

// --- sockets over socketpair(), as fd:N ---

class SocketPair {
 public:
  SocketPair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    line = fds[0];
    peer = fds[1];
  }
  ~SocketPair() {
    if (peer >= 0) close(peer);
    if (line >= 0) close(line);
  }
  int line = -1, peer = -1;  // `line` stays the host's: the test closes it
};

std::shared_ptr<OutsideLine> OpenFd(int fd, LineCoding coding, bool utf8 = false) {
  PortWiring wiring = Wire(TransportKind::kFd, coding, utf8);
  wiring.fd = fd;
  std::string error;
  auto line = OpenOutsideLine(wiring, error);
  EXPECT_TRUE(line) << error;
  return line;
}

struct CodingCase {
  const char* name;
  LineCoding coding;
  bool utf8;
  std::string callerSends;
  std::string uartGets;
  std::string uartSends;
  std::string callerGets;  // data and answers, in order
};

const CodingCase kCodingCases[] = {
    {"TelnetDoublesAndUndoubles", LineCoding::kTelnet, false, std::string("x\xFF\xFF\r\0y\r\nz", 9),
     "x\xFF\ry\rz",
     "a\xFF"
     "b",
     "a\xFF\xFF"
     "b"},
    {"TelnetRemovesAndAnswersCommands", LineCoding::kTelnet, false,
     "\xFF\xFD\x01"
     "k\xFF\xFA\x18\x01\xFF\xF0"
     "m\xFF\xFD\x18",
     "km", "", "\xFF\xFB\x01\xFF\xFC\x18"},
    {"RawLeavesEverything", LineCoding::kRaw, false, "\xFF\xFF\r\n", "\xFF\xFF\r\n", "\xFF",
     "\xFF"},
    {"Utf8BothWays", LineCoding::kRaw, true, "caf\xC3\xA9\r", "caf\x82\r",
     "\xFE"
     "A",
     "\xE2\x96\xA0"
     "A"},
    {"Utf8UnderTelnet", LineCoding::kTelnet, true, "\xC3\xA9\xFF\xFF", "\x82", "\xFF\xFE",
     "\xC2\xA0\xE2\x96\xA0"},
    // Today's terminals: Backspace's DEL arrives as BS, a clear homes the cursor.
    {"BackspaceAndClearForToday", LineCoding::kTelnet, true, "x\x7F", "x\x08", "\x1B[2J",
     "\x1B[2J\x1B[H"},
};

class SocketCodingTest : public testing::TestWithParam<CodingCase> {};

TEST_P(SocketCodingTest, BytesBothWays) {
  const CodingCase& c = GetParam();
  SocketPair pair;
  auto line = OpenFd(pair.line, c.coding, c.utf8);
  ASSERT_TRUE(line);
  PeerWrite(pair.peer, c.callerSends);
  EXPECT_EQ(ReceiveBytes(*line, c.uartGets.size()), c.uartGets);
  TransmitAll(*line, c.uartSends);
  // An fd: line sends no offer of its own: the host negotiated already.
  EXPECT_EQ(PeerRead(*line, pair.peer, c.callerGets.size()), c.callerGets);
  line->Finish(1s);
}

INSTANTIATE_TEST_SUITE_P(Codings, SocketCodingTest, testing::ValuesIn(kCodingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SocketLineTest, CallerGoingAwayDropsCarrierAfterTheirLastBytes) {
  SocketPair pair;
  auto line = OpenFd(pair.line, LineCoding::kTelnet);
  ASSERT_TRUE(line);
  EXPECT_TRUE(CarrierOn(*line));
  PeerWrite(pair.peer, "q");
  close(pair.peer);
  pair.peer = -1;
  ASSERT_TRUE(PumpUntil(*line, [&] { return CarrierOff(*line); }));
  EXPECT_EQ(Received(*line), "q");
  line->Finish(1s);
}

// A program that is not reading still sees the caller hang up; what they
// sent before is not lost.
TEST(SocketLineTest, HangUpSeenWhileTheReceiveQueueIsFull) {
  SocketPair pair;
  auto line = OpenFd(pair.line, LineCoding::kRaw);
  ASSERT_TRUE(line);
  std::string sent;
  for (std::size_t i = 0; i < BufferedLine::kReceiveLimit + 3000; ++i) sent += char('a' + i % 26);
  PeerWrite(pair.peer, sent);
  close(pair.peer);
  pair.peer = -1;
  ASSERT_TRUE(PumpUntil(*line, [&] { return CarrierOff(*line); }));
  std::string got;
  ASSERT_TRUE(PumpUntil(*line, [&] {
    got += Received(*line);
    return got.size() >= sent.size();
  }));
  EXPECT_EQ(got, sent);
  line->Finish(0ms);
}

TEST(SocketLineTest, DtrDropHangsUpForTheHostToo) {
  SocketPair pair;
  const int hostCopy = dup(pair.line);  // the host still holds the socket
  auto line = OpenFd(pair.line, LineCoding::kTelnet);
  ASSERT_TRUE(line);
  TransmitAll(*line, "bye");
  HangUp(*line);
  EXPECT_TRUE(CarrierOff(*line));
  bool ended = false;
  EXPECT_EQ(PeerRead(*line, pair.peer, SIZE_MAX, &ended), "bye");
  EXPECT_TRUE(ended);
  close(hostCopy);
  pair.line = -1;  // the line closed it
}

TEST(SocketLineTest, DtrOnAtFinishLeavesTheSocketToTheHost) {
  SocketPair pair;
  auto line = OpenFd(pair.line, LineCoding::kTelnet);
  ASSERT_TRUE(line);
  TransmitAll(*line, "end");
  line->Finish(2s);
  char buffer[8] = {};
  ASSERT_EQ(read(pair.peer, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "end");
  // Still connected: the host carries on with the caller.
  ASSERT_EQ(write(pair.line, "host", 4), 4);
  ASSERT_EQ(read(pair.peer, buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "host");
}

TEST(SocketLineTest, DtrOffAtFinishHangsUpEvenAfterCarrierLoss) {
  SocketPair pair;
  const int hostCopy = dup(pair.line);
  auto line = OpenFd(pair.line, LineCoding::kTelnet);
  ASSERT_TRUE(line);
  line->DropCarrier();  // SIGHUP: no call to hang up at the DTR drop itself
  HangUp(*line);
  line->Finish(1s);
  bool ended = false;
  PeerRead(*line, pair.peer, SIZE_MAX, &ended);
  EXPECT_TRUE(ended);
  close(hostCopy);
  pair.line = -1;
}

TEST(SocketLineTest, OutputQueueIsBoundedAndFinishDoesNotWaitForever) {
  SocketPair pair;
  int small = 4096;
  setsockopt(pair.line, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(pair.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  auto line = OpenFd(pair.line, LineCoding::kRaw);
  ASSERT_TRUE(line);
  // The caller reads nothing: the kernel fills, then the line's own queue.
  std::size_t taken = 0;
  for (; taken < (1u << 20); ++taken) {
    line->Pump();
    if (!line->Transmit('.')) break;
  }
  ASSERT_LT(taken, 1u << 20) << "the output queue never filled";
  EXPECT_TRUE(line->OutputPending());
  // Once the caller reads, the queue takes bytes again.
  PeerRead(*line, pair.peer, 1024);
  ASSERT_TRUE(PumpUntil(*line, [&] { return line->Transmit('.'); }));
  line->Finish(50ms);  // returns although the caller stopped reading
}

// Fills the caller's side of a socket pair whose buffers are small until
// the line refuses output; the caller reads nothing.
void FillUntilRefused(OutsideLine& line) {
  for (std::size_t taken = 0; taken < (1u << 20); ++taken) {
    line.Pump();
    if (!line.Transmit('.')) return;
  }
  ADD_FAILURE() << "the output queue never filled";
}

void ShrinkBuffers(const SocketPair& pair) {
  int small = 4096;
  setsockopt(pair.line, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(pair.peer, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

std::shared_ptr<OutsideLine> OpenFdWithStall(int fd, std::uint32_t stallSeconds) {
  PortWiring wiring = Wire(TransportKind::kFd, LineCoding::kRaw);
  wiring.fd = fd;
  wiring.stallSeconds = stallSeconds;
  std::string error;
  auto line = OpenOutsideLine(wiring, error);
  EXPECT_TRUE(line) << error;
  return line;
}

// A caller who takes nothing while output waits has dropped carrier once
// the stall limit has passed: what waits is dropped and output goes nowhere,
// so the program gets on to its carrier check.
TEST(SocketLineTest, CallerWhoTakesNothingForTheStallLimitIsGone) {
  SocketPair pair;
  ShrinkBuffers(pair);
  auto line = OpenFdWithStall(pair.line, 1);
  ASSERT_TRUE(line);
  EXPECT_FALSE(line->NextDeadline());  // nothing waits: no limit runs
  FillUntilRefused(*line);
  const auto due = line->NextDeadline();
  ASSERT_TRUE(due);
  EXPECT_LE(*due, Clock::now() + 1s);
  ASSERT_TRUE(PumpUntil(*line, [&] { return CarrierOff(*line); }));
  EXPECT_GE(Clock::now(), *due);
  EXPECT_FALSE(line->OutputPending());
  EXPECT_TRUE(line->Transmit('.'));
  EXPECT_FALSE(line->NextDeadline());
  line->Finish(0ms);
}

// The limit counts from the last byte the caller took, and stall=0 has none.
TEST(SocketLineTest, StallClockRestartsWhenTheCallerTakesOutput) {
  SocketPair pair;
  ShrinkBuffers(pair);
  auto line = OpenFdWithStall(pair.line, 60);
  ASSERT_TRUE(line);
  FillUntilRefused(*line);
  const auto first = line->NextDeadline();
  ASSERT_TRUE(first);
  PeerRead(*line, pair.peer, 1024);
  FillUntilRefused(*line);
  const auto later = line->NextDeadline();
  ASSERT_TRUE(later);
  EXPECT_GT(*later, *first);

  SocketPair other;
  ShrinkBuffers(other);
  auto patient = OpenFdWithStall(other.line, 0);
  ASSERT_TRUE(patient);
  FillUntilRefused(*patient);
  EXPECT_FALSE(patient->NextDeadline());
  line->Finish(0ms);
  patient->Finish(0ms);
}

// Poll reports a socket writable only once much of its buffer has drained,
// while the kernel takes a byte as soon as any has: a caller who reads a
// little at a time is taking output, though poll never says so within the
// limit, and keeps the call.
TEST(SocketLineTest, CallerWhoReadsSlowlyIsNotTakenForStalled) {
  SocketPair pair;
  ShrinkBuffers(pair);
  fcntl(pair.peer, F_SETFL, O_NONBLOCK);
  auto line = OpenFdWithStall(pair.line, 1);
  ASSERT_TRUE(line);
  FillUntilRefused(*line);
  std::size_t taken = 0;
  const auto until = Clock::now() + 2500ms;
  while (Clock::now() < until && CarrierOn(*line)) {
    char buffer[128];
    const ssize_t n = read(pair.peer, buffer, sizeof buffer);
    if (n > 0) taken += static_cast<std::size_t>(n);
    // The waiter's way: the line is served with what poll reported.
    std::vector<pollfd> fds;
    line->PollFds(fds);
    poll(fds.data(), fds.size(), 50);
    line->Serve(fds);
    for (std::size_t more = 0; more < BufferedLine::kOutputLimit && line->Transmit('.'); ++more) {
    }
  }
  EXPECT_GT(taken, 4096u);
  EXPECT_TRUE(CarrierOn(*line));
  line->Finish(0ms);
}

// Reads what the caller's side holds and has the line write what waits, until
// nothing waits; then how much the line's queue takes at once.
std::size_t QueueTakesAfterDraining(OutsideLine& line, int peer) {
  const auto deadline = Clock::now() + kDeadline;
  while (line.OutputPending() && Clock::now() < deadline) {
    char buffer[4096];
    while (read(peer, buffer, sizeof buffer) > 0) {
    }
    line.Pump();
  }
  std::size_t taken = 0;
  while (taken < (1u << 20) && line.Transmit('.')) ++taken;
  return taken;
}

// A caller who has taken a queue's worth since the kernel was full keeps the
// whole queue when the kernel fills again, since that only says the door
// writes faster than they read.
TEST(SocketLineTest, CallerWhoKeepsUpKeepsTheWholeQueueWhenTheKernelFills) {
  SocketPair pair;
  ShrinkBuffers(pair);
  fcntl(pair.peer, F_SETFL, O_NONBLOCK);
  auto line = OpenFd(pair.line, LineCoding::kRaw);
  ASSERT_TRUE(line);
  FillUntilRefused(*line);

  // The caller reads everything as it comes: soon the queue is whole.
  const auto deadline = Clock::now() + kDeadline;
  std::size_t takes = 0;
  while (Clock::now() < deadline &&
         (takes = QueueTakesAfterDraining(*line, pair.peer)) <= BufferedLine::kBehindOutputLimit) {
  }
  EXPECT_EQ(takes, BufferedLine::kOutputLimit);

  FillUntilRefused(*line);
  EXPECT_GT(QueueTakesAfterDraining(*line, pair.peer), BufferedLine::kBehindOutputLimit);
  line->Finish(0ms);
}

// Telnet answers count against the output queue too: a caller who toggles
// an option without end and reads nothing fills it and is treated as gone,
// where the answers used to pile up without a limit.
TEST(SocketLineTest, CallerFloodingOptionRequestsWithoutReadingIsGone) {
  SocketPair pair;
  ShrinkBuffers(pair);
  fcntl(pair.peer, F_SETFL, O_NONBLOCK);
  auto line = OpenFd(pair.line, LineCoding::kTelnet);
  ASSERT_TRUE(line);
  const std::string toggle = "\xFF\xFE\x01\xFF\xFD\x01";  // DONT ECHO, DO ECHO
  std::string burst;
  for (int i = 0; i < 100; ++i) burst += toggle;
  std::size_t sent = 0;
  const auto deadline = Clock::now() + kDeadline;
  while (!CarrierOff(*line) && sent < (64u << 20) && Clock::now() < deadline) {
    const ssize_t n = send(pair.peer, burst.data(), burst.size(), MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    line->Pump();
  }
  EXPECT_TRUE(CarrierOff(*line)) << sent << " bytes of requests sent";
  EXPECT_FALSE(line->OutputPending());
  line->Finish(0ms);
}

// A line serves only what poll reported: bytes waiting in the kernel stay
// there until their descriptor is reported readable.
TEST(SocketLineTest, ServeReadsOnlyWhatPollReported) {
  SocketPair pair;
  auto line = OpenFd(pair.line, LineCoding::kRaw);
  ASSERT_TRUE(line);
  PeerWrite(pair.peer, "k");
  pollfd quiet{pair.line, POLLIN, 0};
  line->Serve(std::span<const pollfd>(&quiet, 1));
  EXPECT_EQ(Received(*line), "");
  pollfd ready{pair.line, POLLIN, POLLIN};
  line->Serve(std::span<const pollfd>(&ready, 1));
  EXPECT_EQ(Received(*line), "k");
  line->Finish(0ms);
}

TEST(SocketLineTest, ConnectCallsOutAndClosesAtTheEnd) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t size = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);

  PortWiring wiring = Wire(TransportKind::kConnect, LineCoding::kTelnet);
  wiring.host = "127.0.0.1";
  wiring.tcpPort = ntohs(address.sin_port);
  std::string error;
  auto line = OpenOutsideLine(wiring, error);
  ASSERT_TRUE(line) << error;
  const int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  PeerWrite(peer, "hi");
  EXPECT_EQ(ReceiveBytes(*line, 2), "hi");
  TransmitAll(*line, "yo\xFF");
  line->Finish(2s);
  bool ended = false;
  EXPECT_EQ(PeerRead(*line, peer, SIZE_MAX, &ended), "yo\xFF\xFF");
  EXPECT_TRUE(ended);
  close(peer);
  close(listener);
}

// A TCP socket handed over as fd:N sends each write at once, as the door's
// own listen: and connect: sockets do: a key's echo does not wait for the
// caller's acknowledgement of the output before it.
TEST(SocketLineTest, HandedOverTcpSocketSendsWithoutDelay) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t size = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  const int caller = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int handedOver = accept(listener, nullptr, nullptr);
  ASSERT_GE(handedOver, 0);
  auto noDelay = [&] {
    int on = -1;
    socklen_t length = sizeof on;
    EXPECT_EQ(getsockopt(handedOver, IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
    return on != 0;
  };
  ASSERT_FALSE(noDelay());  // as the host might hand it over

  auto line = OpenFd(handedOver, LineCoding::kTelnet);
  ASSERT_TRUE(line);
  EXPECT_TRUE(noDelay());
  TransmitAll(*line, "k");
  EXPECT_EQ(PeerRead(*line, caller, 1), "k");
  line->Finish(1s);  // DTR on: the socket stays the host's
  close(handedOver);
  close(caller);
  close(listener);
}

// --- opening errors ---

TEST(OpenHostLineTest, ErrorsNameTheTransport) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  PortWiring notOpen = Wire(TransportKind::kFd, LineCoding::kTelnet);
  notOpen.fd = 999;
  PortWiring notSocket = notOpen;
  notSocket.fd = pipeFds[0];
  PortWiring noDevice = Wire(TransportKind::kTty, LineCoding::kRaw);
  noDevice.device = "/dev/no-such-line";
  PortWiring notTerminal = noDevice;
  notTerminal.device = "/dev/null";
  PortWiring badHost = Wire(TransportKind::kConnect, LineCoding::kTelnet);
  badHost.host = "no-such-host.invalid";
  badHost.tcpPort = 23;
  PortWiring stopped = Wire(TransportKind::kListen, LineCoding::kTelnet);
  stopped.host = "127.0.0.1";
  stopped.tcpPort = 0;  // any port: nobody will call
  LineOpenOptions stop;
  stop.stopWaiting = [] { return true; };

  for (const PortWiring& wiring : {notOpen, notSocket, noDevice, notTerminal, badHost, stopped}) {
    std::string error;
    EXPECT_EQ(OpenOutsideLine(wiring, error, stop), nullptr) << DescribePort(wiring);
    EXPECT_EQ(error.rfind(DescribePort(wiring) + ": ", 0), 0u) << error;
  }
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// --- a pseudo-terminal as tty: ---

class PtyLineTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[128];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    PortWiring wiring = Wire(TransportKind::kTty, LineCoding::kRaw);
    wiring.device = name;
    std::string error;
    line_ = OpenOutsideLine(wiring, error);
    ASSERT_TRUE(line_) << error;
  }
  void TearDown() override {
    if (line_) line_->Finish(0ms);
    if (master_ >= 0) close(master_);
    close(slave_);
  }
  termios Now() const {
    termios mode{};
    tcgetattr(slave_, &mode);
    return mode;
  }

  int master_ = -1, slave_ = -1;  // the caller's side is the master
  termios before_{};
  std::shared_ptr<OutsideLine> line_;
};

TEST_F(PtyLineTest, RawBytesBothWaysAndSettingsPutBack) {
  EXPECT_FALSE(Now().c_lflag & (ICANON | ECHO));
  EXPECT_TRUE(CarrierOn(*line_));
  PeerWrite(master_, "a\r\x03\xFF");
  EXPECT_EQ(ReceiveBytes(*line_, 4), "a\r\x03\xFF");
  TransmitAll(*line_, "b\n");
  EXPECT_EQ(PeerRead(*line_, master_, 2), "b\n");  // no CR added

  line_->Finish(1s);
  const termios after = Now();
  EXPECT_EQ(after.c_iflag, before_.c_iflag);
  EXPECT_EQ(after.c_oflag, before_.c_oflag);
  EXPECT_EQ(after.c_cflag, before_.c_cflag);
  EXPECT_EQ(after.c_lflag, before_.c_lflag);
}

TEST(UartFormatTest, DivisorAndLineControlToDeviceSettings) {
  struct FormatCase {
    std::uint16_t divisor;
    std::uint8_t lineControl;
    speed_t speed;
    tcflag_t flags;
  };
  const FormatCase cases[] = {
      {12, 0x03, B9600, CS8},
      {1, 0x1A, B115200, CS7 | PARENB},                   // 7 data, even parity
      {96, 0x0F, B1200, CS8 | CSTOPB | PARENB | PARODD},  // 8 data, odd, 2 stop
      {384, 0x29, B300, CS6 | PARENB | PARODD | CMSPAR},  // mark parity
      {5, 0x38, B19200, CS5 | PARENB | CMSPAR},           // 23040 bit/s; space parity
      {0, 0x03, B50, CS8},                                // the chip's divisor 65536
  };
  constexpr tcflag_t kFormat = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
  for (const FormatCase& c : cases) {
    termios mode{};
    mode.c_cflag = CS8 | PARENB | CREAD | CLOCAL;
    ApplyUartFormat(c.divisor, c.lineControl, mode);
    EXPECT_EQ(cfgetospeed(&mode), c.speed) << c.divisor;
    EXPECT_EQ(cfgetispeed(&mode), c.speed) << c.divisor;
    EXPECT_EQ(mode.c_cflag & kFormat, c.flags) << c.divisor;
    EXPECT_EQ(mode.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL)) << c.divisor;
  }
}

TEST_F(PtyLineTest, DeviceFollowsTheUartFormat) {
  line_->SetFormat(96, 0x07);  // 1200 bit/s, 8 data, 2 stop
  line_->Pump();
  const termios mode = Now();
  EXPECT_EQ(cfgetospeed(&mode), B1200);
  EXPECT_TRUE(mode.c_cflag & CSTOPB);
}

TEST_F(PtyLineTest, OtherSideClosingIsCarrierLoss) {
  close(master_);
  master_ = -1;
  ASSERT_TRUE(PumpUntil(*line_, [&] { return CarrierOff(*line_); }));
  std::vector<pollfd> fds;
  line_->PollFds(fds);
  EXPECT_TRUE(fds.empty());
}

TEST_F(PtyLineTest, SighupIsCarrierLoss) {
  line_->DropCarrier();
  EXPECT_TRUE(CarrierOff(*line_));
  line_->Pump();
  EXPECT_TRUE(CarrierOff(*line_));
}

}  // namespace

namespace {
// A caller's lone ESC waits for the rest of a key's sequence, and reaches
// the UART as the Esc key when the line is served after the gap.
TEST(SocketLineTest, LoneEscReachesTheUartOnceNoSequenceFollows) {
  SocketPair pair;
  auto line = OpenFd(pair.line, LineCoding::kRaw);
  ASSERT_TRUE(line);
  PeerWrite(pair.peer, "\x1b");
  pollfd ready{pair.line, POLLIN, POLLIN};
  line->Serve(std::span<const pollfd>(&ready, 1));
  EXPECT_EQ(Received(*line), "");
  const auto due = line->NextDeadline();
  ASSERT_TRUE(due);
  EXPECT_LE(*due, std::chrono::steady_clock::now() + CallerCodec::kKeySequenceGap);
  while (std::chrono::steady_clock::now() < *due) poll(nullptr, 0, 10);
  pollfd quiet{pair.line, POLLIN, 0};
  line->Serve(std::span<const pollfd>(&quiet, 1));
  EXPECT_EQ(Received(*line), std::string("\x1b\0\0", 3));
  EXPECT_FALSE(line->NextDeadline());
  line->Finish(0ms);
}
}  // namespace
