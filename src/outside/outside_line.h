#pragma once

// A caller transport on this Linux process: the line side of a COM port's
// UART (a telnet or raw socket, standard input and output, a serial device).
//
// The SerialLine calls that the UART model makes never block and never make
// a system call: received bytes come from an in-memory queue and transmitted
// ones go to one. The outside moves bytes between those queues and the kernel
// when the program waits (the idle call, a tick read, a delay): it polls the
// descriptors that PollFds names and hands each line what poll reported in
// Serve, which reads only what was reported readable and writes only what
// was reported writable.
//
// Carrier: DCD, DSR and CTS are on while the caller is connected and drop
// when the caller goes away (end of input, a reset, a broken pipe, SIGHUP
// through DropCarrier) or when DTR goes from on to off, which hangs up.
// Bytes received before the caller went away are still delivered, and output
// keeps flowing for as long as the kernel takes it (a caller who only closed
// their sending side still reads); once a write fails or the line hung up,
// transmitted bytes are dropped, as on a modem without a call.
//
// Bounds: every queue has a limit. A caller who takes no output for the
// line's stall limit while some waits, or who keeps asking for telnet
// answers while the output queue is full, is treated as gone: the carrier
// drops, what waits for them is dropped and nothing more is read, so the
// program ends the call as it does for a lost carrier.

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/telnet_codec.h"
#include "outside/caller_codec.h"
#include "outside/wiring.h"
#include "platform/serial_line.h"

class OutsideLine : public SerialLine {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // The descriptors to wait on and for what: POLLIN while the receive queue
  // has room, POLLOUT while output is pending. Appends to `fds`; adds none
  // once the line is closed.
  virtual void PollFds(std::vector<pollfd>& fds) const = 0;
  // After a wait: `reported` holds the entries that PollFds appended, with
  // what poll reported in their revents (all 0 after a time-out). Reads
  // only a descriptor reported readable or hung up, writes only one
  // reported writable, and acts on the line's own deadline.
  virtual void Serve(std::span<const pollfd> reported) = 0;
  // When Serve must run even if no descriptor of the line becomes ready
  // (the stall limit, a modem line's next look at DCD); none for never.
  virtual std::optional<TimePoint> NextDeadline() const { return std::nullopt; }
  // Reads what the kernel has and writes what it takes, without blocking;
  // notices the caller going away (end of input, a reset, a broken pipe).
  // Safe to call at any time, also when poll reported nothing; it tries
  // every descriptor.
  virtual void Pump() = 0;
  // A tick read's chance to move output: writes what is pending unless the
  // last write found the kernel full and poll has not said since that it
  // takes more. Reads nothing.
  virtual void WriteOutput() = 0;
  // Whether output is still waiting to reach the kernel.
  virtual bool OutputPending() const = 0;
  // Carrier loss from outside (SIGHUP): the modem inputs drop as when the
  // caller goes away.
  virtual void DropCarrier() = 0;
  // The program ends: pending output is written for at most `limit`, then the
  // line is closed. A socket whose DTR is still on is left open for whoever
  // handed it over. A second call does nothing.
  virtual void Finish(std::chrono::milliseconds limit) = 0;
  // The divisor the UART's latch holds at program start (UartWiring's
  // divisor): the device's own speed for a tty, 38400 bit/s (3) otherwise.
  virtual std::uint16_t startDivisor() const { return 3; }
  // Whether Transmit turned a byte away for want of room since the last
  // call. Such a line can take more as soon as it has written some out, so
  // the outside does not sleep to the next tick when it has.
  virtual bool TakeRefused() { return false; }
};

// What OpenOutsideLine may be given besides the wiring.
struct LineOpenOptions {
  // A listen: line waits for its caller until this says stop (asked about
  // once whenever a signal interrupts the wait and at least every 200 ms).
  // Empty: wait until a caller comes.
  std::function<bool()> stopWaiting;
};

// Opens the transport of a port's wiring. listen: waits here for its one
// caller and does the telnet offer; connect: connects. Null with `error` set
// (one line, naming the transport) when it cannot be opened.
//
// SIGPIPE is set to be ignored (unless it has a handler) when the first line
// is made: a caller who goes away must not end the process. Writes then fail
// with EPIPE, which the line takes as carrier loss.
std::shared_ptr<OutsideLine> OpenOutsideLine(const PortWiring& wiring, std::string& error,
                                             const LineOpenOptions& options = {});

// The part shared by every transport: the receive and transmit queues, the
// line's coding between them and the kernel (CallerCodec), carrier, DTR and
// the stall limit. A transport supplies the descriptors and the system calls.
class BufferedLine : public OutsideLine {
 public:
  // At most this many bytes wait for the UART; the line stops reading then.
  static constexpr std::size_t kReceiveLimit = 4096;
  // At most this many encoded bytes wait for the kernel; Transmit refuses
  // more, so the UART keeps its byte and the program's own ring fills.
  static constexpr std::size_t kOutputLimit = 4096;
  // While the caller is behind (the kernel had no room for a write, and the
  // caller took less than kOutputLimit within the kBehindSample that began
  // then, or has not yet been seen to take that much), the queue takes only
  // this much: what waits below the UART is then what
  // a slow caller takes in a moment, so a key that stops the output is not
  // answered by seconds of old text.
  static constexpr std::size_t kBehindOutputLimit = 256;
  static constexpr std::chrono::milliseconds kBehindSample{250};
  // Telnet answers may go this far past kOutputLimit, so that a caller's
  // request is answered while the door's output fills the queue. A caller
  // whose requests need more is keeping the queue full: they are gone.
  static constexpr std::size_t kAnswerRoom = 1024;

  // The wiring's coding, utf8, del and stall options apply.
  explicit BufferedLine(const PortWiring& wiring, TelnetPolicy policy = TelnetPolicy::Door());

  bool Receive(LineByte& byte) override;
  bool Transmit(std::uint8_t byte) override;
  std::size_t TransmitBurst(const std::uint8_t* bytes, std::size_t count) override;
  ModemInputs Inputs() override;
  void SetOutputs(bool dtr, bool rts, bool out1, bool out2) override;
  bool OutputPending() const override { return outStart_ < out_.size(); }
  bool TakeRefused() override { return std::exchange(refused_, false); }
  void DropCarrier() override;
  std::optional<TimePoint> NextDeadline() const override;

  bool connected() const { return connected_; }
  bool outputOpen() const { return outputOpen_; }
  bool dtr() const { return dtr_; }

 protected:
  // Outcome of one read or write attempt.
  enum class Io { kDone, kWouldBlock, kClosed };
  // How a descriptor is read and written without blocking.
  enum class FdKind {
    kSocket,       // recv and send with MSG_DONTWAIT (and MSG_NOSIGNAL)
    kNonBlocking,  // a descriptor of our own with O_NONBLOCK set
    kShared,       // shared with other processes (standard input and output):
                   // flags are left alone; written with writes that may not
                   // wait where the kernel has them (a pipe, a socket),
                   // else poll first, then small transfers (a terminal);
                   // read after poll
  };
  // What poll said about a descriptor: its revents, or none when the line
  // is pumped without a poll and tries it anyway.
  using Readiness = std::optional<short>;

  // What poll reported for `fd` in `reported` (its entries' revents together).
  static short ReventsOf(std::span<const pollfd> reported, int fd);

  // Room left in the receive queue.
  std::size_t ReceiveRoom() const;
  // Decodes bytes that came from the kernel into the receive queue; telnet
  // answers go to the output queue, within its limit.
  void Deliver(std::string_view wire);
  // Queues the telnet requests of the answering end (listen:).
  void QueueTelnetOffer();
  // Moves input from `fd` into the receive queue until the input ends, which
  // drops the carrier. While the queue is full the line only looks for the
  // caller hanging up, which drops the carrier at once; what they sent
  // before is still read afterwards. With `ready` given, `fd` is touched
  // only when it reports input or a hang-up.
  void PumpInput(int fd, FdKind kind, Readiness ready);
  // The poll events PumpInput wants: POLLIN while the queue has room, the
  // hang-up while it is full, none once the input has ended.
  short InputEvents() const;
  // No more input is read (the descriptor is gone).
  void EndInput() { inputEnded_ = true; }
  bool inputEnded() const { return inputEnded_; }
  // Writes pending output to `fd` as far as it takes it; with `ready`
  // given, only when it reports room or an error. A write that fails for
  // good closes the output and drops the carrier (kClosed).
  Io PumpOutput(int fd, FdKind kind, Readiness ready);
  // Whether the last write found `fd` full, so that a tick read waits for
  // poll before trying again.
  bool writeBlocked() const { return writeBlocked_; }
  // For a descriptor whose kernel buffer is kept small (a TCP socket with a
  // low unsent mark, a local socket pair of a small size): the queue is
  // shortened while the caller is behind. Off, the limit is always
  // kOutputLimit.
  void SetShortQueueWhenBehind(bool on) { shortQueueWhenBehind_ = on; }
  // Writes pending output, waiting for `fd` until the deadline.
  void FlushUntil(int fd, FdKind kind, TimePoint deadline);
  // The stall limit: starts the clock when output waits, and treats the
  // caller as gone once it has run out without the kernel taking a byte
  // (it tries `fd` once more first, since a caller who reads slowly may be
  // taking bytes that poll does not report room for). kClosed: that write
  // failed for good, as PumpOutput's.
  Io CheckStall(int fd, FdKind kind);
  // The caller has gone: carrier drops.
  void LoseCarrier();
  // Output can no longer reach the caller: what waits is dropped, and
  // Transmit takes bytes without keeping them.
  void CloseOutput();
  // The caller is treated as gone (stalled, or flooding the answers):
  // output closed, input ended, carrier dropped as by DropCarrier.
  void Abandon();
  // DTR went from on to off while connected; the transport hangs up in its
  // next Pump. The base has already dropped the carrier.
  virtual void OnHangUp() {}
  void DiscardOutput();

  // Set when DTR dropped while connected, until the transport has acted.
  bool hangUpPending_ = false;

 private:
  // Writes pending output to `fd` until it takes no more. `polled`: poll
  // has just reported room.
  Io WriteAvailable(int fd, FdKind kind, bool polled);
  // PumpInput's reading, before a held lone ESC is released.
  void ReadInput(int fd, FdKind kind, Readiness ready);
  // A write found the kernel full, or took `written` bytes: keeps behind_
  // by sampling what the caller takes while the kernel is full.
  void NoteKernelFull();
  void NoteWritten(std::size_t written);
  // Reads what `fd` has, as far as the receive queue has room. `hungUp`:
  // poll reported the end of the input, so it is read to its end.
  Io ReadAvailable(int fd, FdKind kind, bool polled, bool hungUp);

  // How a shared descriptor's output is written: found at the first write.
  enum class SharedWrites : std::uint8_t {
    kNoWait,  // pwritev2 with RWF_NOWAIT: what there is room for, in one call
    kWhole,   // a regular file: everything in one write
    kPolled,  // poll, then kSharedWriteChunk at a time
  };
  SharedWrites sharedWrites_ = SharedWrites::kNoWait;
  CallerCodec codec_;
  std::deque<std::uint8_t> received_;
  std::string out_;
  std::size_t outStart_ = 0;  // out_ before this has been written
  bool connected_ = true;
  bool outputOpen_ = true;
  bool inputEnded_ = false;
  bool dtr_ = true;            // a host BBS hands the line over with DTR on
  bool refused_ = false;       // Transmit found the output queue full
  bool writeBlocked_ = false;  // the last write found the kernel full
  bool behind_ = false;        // see kBehindOutputLimit
  bool keptUp_ = false;        // the last sample found the caller keeping up
  bool sampling_ = false;      // a sample runs: sampleStart_, sampleBytes_
  bool shortQueueWhenBehind_ = false;
  bool probing_ = false;  // the stall check's one write without poll's word
  // While sampling: since when, and how much the kernel took since then.
  TimePoint sampleStart_{};
  std::size_t sampleBytes_ = 0;
  std::chrono::seconds stallLimit_;
  // Since when pending output has waited without the kernel taking a byte.
  std::optional<TimePoint> stallSince_;
};
