#pragma once

// One caller of doorhost serve, from the greeting to the hang-up, in the
// process that serve started for the call: the name (name_prompt.h), the
// terminal's abilities (terminal_detection.h), a node, the door runs
// (door_run.h) and the host menu between them (host_menu.h), and the line
// for the log (call_log.h). Every
// transport (telnet, SSH, the web) hands the call over as a connected socket
// that carries a telnet stream, so this one session serves them all.

#include <chrono>
#include <functional>
#include <string>

#include "bbs/settings/serve_options.h"
#include "bbs/store/call_log.h"

// Where a call came from, as the transport that took the connection knows it.
struct CallerOrigin {
  std::string peer;            // the caller's address
  std::string via = "telnet";  // the transport: telnet, ssh or web
  std::string nameOffer;  // a name the transport already has (an SSH login), offered at the prompt
  // Called once, when the caller has reached a node or the call ends before
  // that: the connection no longer counts against the cap on callers who
  // have not reached a node.
  std::function<void()> admitted;
};

// Runs the call on a connected socket and closes it. Returns the call's
// record for the log. `origin.admitted`, when set, is called exactly once:
// when the caller has taken a node, or when the call ends before that.
// The caller has options.loginSeconds from the connection to give a name and
// have the terminal detected; a key does not restart it. Past it the call
// ends with end=login-timeout.
CallRecord RunCall(int socketFd, const CallerOrigin& origin, const ServeOptions& options);
// The same with another limit for the log-in than options.loginSeconds.
CallRecord RunCall(int socketFd, const CallerOrigin& origin, const ServeOptions& options,
                   std::chrono::milliseconds logInLimit);
