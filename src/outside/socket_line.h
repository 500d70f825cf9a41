#pragma once

// The caller on a TCP socket: listen:HOST:PORT (the door answers one call),
// connect:HOST:PORT (the door calls out) and fd:N (a connected socket that
// the host handed over). Telnet coding unless the wiring says raw.
//
// listen: binds, waits inside OpenSocketLine for exactly one caller, closes
// the listening socket and offers the door's telnet options. fd: sends no
// offer, since the host negotiated already; it only codes the data and
// answers the peer's requests. The socket is read with recv and written with
// send and MSG_NOSIGNAL, never switched to non-blocking, so a socket shared
// with the host keeps its flags. A TCP socket, the door's own or handed over,
// sends each write at once (TCP_NODELAY), so a key's echo never waits behind
// the acknowledgement of earlier output.
//
// Ends: DTR dropping while connected hangs up (shuts the connection down for
// every holder of the socket). At Finish the pending output is written within
// the limit; then a socket of our own (listen:, connect:) is closed after
// telling the caller that no more comes, and an fd: socket whose DTR is still
// on is left open, untouched, for the process that handed it over (with DTR
// off it is hung up).

#include <memory>
#include <string>

#include "outside/outside_line.h"

std::shared_ptr<OutsideLine> OpenSocketLine(const PortWiring& wiring, std::string& error,
                                            const LineOpenOptions& options = {});
