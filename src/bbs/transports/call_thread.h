#pragma once

// The call of an SSH or web caller, run on a thread of the connection's own
// process: the thread runs the call on one end of a local socket pair, raw,
// and the door it starts inherits that end as its line; the transport's
// event loop, on the process's main thread, pumps the other end to and from
// its connection. So a call is two processes: the connection's and the
// door's.
//
// The two threads share only the socket pair and the process's stop signals
// (stop_signals.h): a stop reaches the call directly, which says goodbye,
// hangs up the door and ends; the transport then sees its end of the pair
// close. While the call runs, the stop signals are blocked on the thread
// that started it, so they are taken by the call's thread, which acts on
// them, and never interrupt the transport's library in a wait. Every call of
// the transport's library stays on the main thread.

#include <signal.h>

#include <string>
#include <string_view>
#include <thread>

#include "bbs/transports/caller_origin.h"

class CallThread {
 public:
  // The send buffer of each end of the pair (the kernel keeps twice this for
  // its own bookkeeping): small, so that a transport that reads the call's
  // output only as fast as its caller takes it leaves the backlog in the
  // door's line, not in the pair.
  static constexpr int kPairBufferBytes = 2048;

  CallThread() = default;
  CallThread(const CallThread&) = delete;
  CallThread& operator=(const CallThread&) = delete;
  // Hangs up and waits for the call (End).
  ~CallThread();

  // Makes the pair and starts `runner` on its call end with `origin` (its
  // coding set to raw). The transport's end (fd(), close-on-exec,
  // non-blocking) is this object's. Blocks the stop signals on the calling
  // thread until End. False with an error when the pair or the thread cannot
  // be made.
  bool Start(CallerOrigin origin, CallRunner runner, std::string& error);

  bool running() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Hangs up the transport's end (the call and its door see the carrier go)
  // and waits for the call to end. A door that is hung up ends its session,
  // so the wait is as long as the door takes to, as for a telnet caller.
  // Then the calling thread takes the stop signals again.
  void End();

 private:
  int fd_ = -1;
  std::thread thread_;
  sigset_t savedMask_{};  // the starting thread's signal mask before Start
  bool masked_ = false;
};
