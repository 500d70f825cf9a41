#pragma once

// One caller of doorhost serve, from the greeting to the hang-up: the name
// (name_prompt.h), the terminal's abilities (terminal_detection.h), a node,
// the door runs (door_run.h) and the host menu between them (host_menu.h),
// and the record for the log (call_log.h). A telnet caller's call runs in the
// process that serve started for the connection, on the caller's socket; an
// SSH or web caller's on a thread of that process, on a raw local line
// (call_thread.h). The one session serves them all.

#include <chrono>

#include "bbs/settings/serve_options.h"
#include "bbs/store/call_log.h"
#include "bbs/transports/caller_origin.h"

// Runs the call on a connected socket coded as `origin.coding` and closes it.
// Returns the call's record for the log. `origin.admitted`, when set, is
// called exactly once: when the caller has taken a node, or when the call
// ends before that. The caller has options.loginSeconds from the connection
// to give a name and have the terminal detected; a key does not restart it.
// Past it the call ends as CallEnd::kLoginTimeout.
CallRecord RunCall(int socketFd, const CallerOrigin& origin, const ServeOptions& options);
// The same with another limit for the log-in than options.loginSeconds.
CallRecord RunCall(int socketFd, const CallerOrigin& origin, const ServeOptions& options,
                   std::chrono::milliseconds logInLimit);
