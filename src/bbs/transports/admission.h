#pragma once

// The cap on connections that have not reached a node yet, on each way in
// and from one address, kept by a listening process. Each connection taken
// gets a pipe: the connection's process holds the write end (the notice end)
// and writes a byte to it once the caller has a node (Admitted), or closes
// it, or exits; the listener sees the read end readable or hung up and stops
// counting the connection. A connection over the cap is turned away by the
// listener itself, with no process started for it.
//
// Each way in (telnet, SSH, the web) has a cap of its own, --max-unlogged
// each, so that a flood of handshakes on one leaves the others open. From
// one address, the callers of telnet and SSH share --max-per-address; a
// browser's connections have an allowance of their own, since one page load
// opens several at once (the page, its script, its style, its font, then the
// socket), each counted until it closes or its call has a node.

#include <cstddef>
#include <map>
#include <string>
#include <utility>

#include "bbs/transports/listeners.h"

// Which per-address allowance a connection counts against.
enum class Allowance { kCaller, kBrowser };

// A browser's connections from one address beyond --max-per-address: the
// parallel fetches of one page load (browsers open up to six to one host).
inline constexpr long kBrowserConnections = 6;

class AdmissionCap {
 public:
  AdmissionCap(long maxWaitingPerWay, long maxPerAddress)
      : maxWaitingPerWay_(maxWaitingPerWay), maxPerAddress_(maxPerAddress) {}
  ~AdmissionCap();
  AdmissionCap(const AdmissionCap&) = delete;
  AdmissionCap& operator=(const AdmissionCap&) = delete;

  // Empty when a connection from `address` on `way` may be taken now, else
  // why not, for the listener's own log.
  std::string Refusal(const std::string& address, WayIn way = WayIn::kTelnet) const;

  // Counts a connection from `address` on `way` that is being taken. Returns
  // the notice end that the connection's process keeps and hands to
  // Admitted when the caller has a node; the listener closes its copy with
  // CloseNoticeEnd after the fork. -1 when no pipe can be made (the
  // connection should be turned away).
  int Count(const std::string& address, WayIn way = WayIn::kTelnet);
  static void CloseNoticeEnd(int fd);
  // In the connection's process: tells the listener the caller has a node,
  // and closes this process's copy of the notice end.
  static void Admitted(int fd);

  // Stops counting every connection whose process has let go. Cheap enough
  // to call before each decision.
  void Collect();

  // In a forked connection's process: the listener's read ends are not its own.
  void CloseInChild();

  std::size_t waiting() const { return waiting_.size(); }
  std::size_t waitingOn(WayIn way) const;
  std::size_t waitingFrom(const std::string& address, WayIn way = WayIn::kTelnet) const;

 private:
  using AddressKey = std::pair<Allowance, std::string>;
  struct Entry {
    WayIn way;
    AddressKey address;
  };
  long Cap(Allowance allowance) const;

  long maxWaitingPerWay_;
  long maxPerAddress_;
  std::map<int, Entry> waiting_;  // read end -> the connection's way and address
  std::map<WayIn, long> perWay_;
  std::map<AddressKey, long> perAddress_;
};

// The line a connection over the cap is sent before it is closed.
inline constexpr const char* kTooManyCallersLine =
    "Too many callers are connecting right now. Please call again in a minute.\r\n";

// The lines a connection is sent when its address is turned away before the
// cap is asked: by the address rules, and by the calls-per-minute limit.
inline constexpr const char* kDeniedAddressLine =
    "This board does not take calls from your address.\r\n";
inline constexpr const char* kTooManyCallsLine =
    "Too many calls from your address; try again in a minute.\r\n";
