#pragma once

// serve's word to systemd when it runs as a service of Type=notify: the
// datagrams of the service manager's notification protocol, sent to the
// socket that NOTIFY_SOCKET names (a path, or an abstract name written with
// a leading '@'). READY=1 once every listener is open, RELOADING=1 and READY=1
// around a reopen of the log, STOPPING=1 at a stop, and WATCHDOG=1 at half
// the interval that WATCHDOG_USEC asks for, so that a listening loop that
// hangs stops pinging and is restarted. Without NOTIFY_SOCKET every call
// does nothing. The protocol is a line per field, so nothing here needs
// systemd's own library.
//
// This lives beside the stop signals, below the commands: it is the
// listening process's own business, as they are, and the tests drive it
// directly with a datagram socket that stands in for systemd.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

class ServiceNotifier {
 public:
  // Reads NOTIFY_SOCKET, WATCHDOG_USEC and WATCHDOG_PID and removes them
  // from the environment, so that neither the calls nor their doors speak
  // for the service. A watchdog meant for another process (WATCHDOG_PID) is
  // not taken.
  ServiceNotifier();
  ~ServiceNotifier();
  ServiceNotifier(const ServiceNotifier&) = delete;
  ServiceNotifier& operator=(const ServiceNotifier&) = delete;

  // Whether there is a service manager to tell.
  bool enabled() const { return fd_ >= 0; }

  // "READY=1" with the status line (say, where serve listens).
  void Ready(std::string_view status);
  // "RELOADING=1" with the time of the monotonic clock, before a reload.
  void Reloading();
  void Stopping();

  // How often to ping the watchdog (half of WATCHDOG_USEC), when asked to.
  std::optional<std::chrono::milliseconds> watchdogInterval() const { return watchdog_; }
  // Sends "WATCHDOG=1" when a ping is due and works out the next one.
  void PingIfDue(std::chrono::steady_clock::time_point now);
  // Milliseconds until the next ping is due (0 when it is), -1 without a
  // watchdog: for poll().
  int MsToNextPing(std::chrono::steady_clock::time_point now) const;

  // Sends one datagram of fields; false when it could not be sent.
  bool Send(std::string_view fields);

  // In a forked child: the socket is the listening process's.
  void CloseInChild();

 private:
  int fd_ = -1;
  std::string address_;  // as NOTIFY_SOCKET gave it
  std::optional<std::chrono::milliseconds> watchdog_;
  std::chrono::steady_clock::time_point nextPing_{};
};
