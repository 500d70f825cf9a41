#pragma once

// A caller transport on this Linux process: the line side of a COM port's
// UART (a telnet or raw socket, standard input and output, a serial device).
//
// The SerialLine calls that the UART model makes never block and never make
// a system call: received bytes come from an in-memory queue and transmitted
// ones go to one. The host moves bytes between those queues and the kernel in
// Pump, which it calls when the program waits (the idle call, a tick read, a
// delay) after polling the descriptors that PollFds names.

#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "host/wiring.h"
#include "platform/serial_line.h"

class HostLine : public SerialLine {
 public:
  // The descriptors to wait on and for what: POLLIN while the receive queue
  // has room, POLLOUT while output is pending. None once the line is closed.
  virtual void PollFds(std::vector<pollfd>& fds) const = 0;
  // Reads what the kernel has and writes what it takes, without blocking;
  // notices the caller going away (end of input, a reset, a broken pipe).
  virtual void Pump() = 0;
  // Whether output is still waiting to reach the kernel.
  virtual bool OutputPending() const = 0;
  // Carrier loss from outside (SIGHUP): the modem inputs drop as when the
  // caller goes away.
  virtual void DropCarrier() = 0;
  // The program ends: pending output is written for at most `limit`, then the
  // line is closed. A socket whose DTR is still on is left open for whoever
  // handed it over.
  virtual void Finish(std::chrono::milliseconds limit) = 0;
};

// Opens the transport of a port's wiring. listen: waits here for its one
// caller and does the telnet offer; connect: connects. Null with `error` set
// (one line, naming the transport) when it cannot be opened.
std::shared_ptr<HostLine> OpenHostLine(const PortWiring& wiring, std::string& error);
