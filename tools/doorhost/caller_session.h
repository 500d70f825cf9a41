#pragma once

// One telnet caller of doorhost serve, from the greeting to the hang-up, in
// the process that serve started for the call: the name, the terminal's
// abilities, a node, the door runs and the host menu between them.

#include <string>

#include "doorhost/call_log.h"
#include "doorhost/serve_options.h"

// Runs the call on a connected socket and closes it. Returns the call's
// record for the log.
CallRecord RunCall(int socketFd, const std::string& peer, const ServeOptions& options);
