#pragma once

// The cap on connections that have not reached a node yet, in all and from
// one address, kept by a listening process. Each connection taken gets a
// pipe: the call's process keeps the write end and closes it once the caller
// has a node (or exits, which closes it too); the listener sees the read end
// hang up and stops counting the connection. A connection over the cap is
// turned away by the listener itself, with no process started for it.

#include <cstddef>
#include <map>
#include <string>

class Admission {
 public:
  Admission(long maxWaiting, long maxPerAddress)
      : maxWaiting_(maxWaiting), maxPerAddress_(maxPerAddress) {}
  ~Admission();
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  // Empty when a connection from `address` may be taken now, else why not,
  // for the listener's own log.
  std::string Refusal(const std::string& address) const;

  // Counts a connection from `address` that is being taken. Returns the
  // descriptor that the call's process keeps and closes when the caller is
  // admitted; the listener closes its copy with CloseCallEnd after the fork.
  // -1 when no pipe can be made (the connection should be turned away).
  int Count(const std::string& address);
  static void CloseCallEnd(int fd);

  // Stops counting every connection whose process has let go. Cheap enough
  // to call before each decision.
  void Collect();

  // In a forked call's process: the listener's read ends are not its own.
  void CloseInChild();

  std::size_t waiting() const { return waiting_.size(); }
  std::size_t waitingFrom(const std::string& address) const;

 private:
  long maxWaiting_;
  long maxPerAddress_;
  std::map<int, std::string> waiting_;  // read end -> the caller's address
  std::map<std::string, long> perAddress_;
};

// The line a connection over the cap is sent before it is closed.
inline constexpr const char* kTooManyCallersLine =
    "Too many callers are connecting right now. Please call again in a minute.\r\n";
