#include "bbs/transports/call_thread.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "bbs/transports/stop_signals.h"

CallThread::~CallThread() {
  End();
}

bool CallThread::Start(CallerOrigin origin, CallRunner runner, std::string& error) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    error = std::string("cannot make the call's socket pair: ") + std::strerror(errno);
    return false;
  }
  // A modem holds a few bytes, not the hundreds of kilobytes a local socket
  // takes by default: what the door writes for a caller who reads slowly
  // waits in the door, where a key that stops it is seen.
  for (int end : pair) {
    int size = kPairBufferBytes;
    setsockopt(end, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  // The transport's loop never blocks on its end; the call's end stays
  // blocking, as the door expects its line.
  int flags = fcntl(pair[0], F_GETFL);
  fcntl(pair[0], F_SETFL, flags | O_NONBLOCK);
  origin.coding = CallerCoding::kRaw;
  try {
    thread_ = std::thread([runner = std::move(runner), origin = std::move(origin),
                           callFd = pair[1]] { runner(callFd, origin); });
  } catch (const std::system_error& failure) {
    error = std::string("cannot start the call's thread: ") + failure.what();
    close(pair[0]);
    close(pair[1]);
    return false;
  }
  fd_ = pair[0];
  // The thread started with this thread's mask, so it takes the stop signals.
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, kKickSignal}) sigaddset(&stops, signal);
  masked_ = pthread_sigmask(SIG_BLOCK, &stops, &savedMask_) == 0;
  return true;
}

void CallThread::End() {
  if (fd_ >= 0) {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    fd_ = -1;
  }
  if (thread_.joinable()) thread_.join();
  if (masked_) {
    pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
    masked_ = false;
  }
}
