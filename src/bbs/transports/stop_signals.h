#pragma once

// SIGTERM, SIGINT and SIGHUP turned into a readable descriptor, so that every
// wait of doorhost (poll on sockets, on a door's output) wakes when the host
// is told to stop. The handler only records the signal and writes one byte to
// a pipe; the waits read the flag. A long-running listener may take SIGHUP
// as a request to reopen its log instead, as daemons do, and may have the
// end of a child process wake it through the same pipe.

#include <csignal>

// What SIGHUP does: stop like SIGTERM, ask for a reopen of the log, or
// nothing (a connection's process, whose caller is on a socket, not a
// terminal).
enum class HangupMeans { kStop, kReopen, kIgnore };

// Installs the handlers (SIGTERM, SIGINT stop; SIGHUP as asked; SIGPIPE and
// kKickSignal ignored; SIGCHLD back to its default) and creates the pipe. Safe to call
// again in a forked child: the child gets a pipe of its own, so a byte meant
// for one process never wakes another, and neither a reopen request nor the
// parent's wake on child ends is carried over.
void InstallStopSignals(HangupMeans hangup = HangupMeans::kStop);

// After InstallStopSignals: the end of any child process also writes a byte
// to the pipe, so that a process that reaps its children can sleep in poll
// until one ends. Only for a process that empties the pipe whenever it is
// readable (DrainStopSignalFd), or every wait on it would spin.
void WakeOnChildEnd();

// Empties the pipe, so that StopSignalFd is readable again only for news
// that comes after; the flags keep what the signals said.
void DrainStopSignalFd();

// Whether a SIGHUP asked for a reopen since the last call; clears it and
// empties the pipe, so that StopSignalFd is readable again only for news.
bool TakeReopenRequest();

// The read end of the pipe, for poll(); -1 before InstallStopSignals.
// Readable after a stop signal, a SIGHUP, and (with WakeOnChildEnd) a child's
// end.
int StopSignalFd();

// Whether a stop signal arrived, and which (0 none).
bool StopRequested();
int StopSignalNumber();

// The signal with which the listening process ends one call: the sysop's
// kick. A call's process takes it as a stop (StopRequested), so that the
// caller is told, the door sees its carrier drop and writes its drop file
// back, and the call ends as at a stop; KickRequested tells the two apart.
inline constexpr int kKickSignal = SIGUSR1;
// The same when the BBS directory can no longer be reached: the call's node
// lock may be gone with it, so the call ends with a word to the caller.
inline constexpr int kShareLostSignal = SIGUSR2;

// After InstallStopSignals, in a call's process: kKickSignal and
// kShareLostSignal end the call, also after InstallStopSignals is called
// again in that process (as a transport does). Elsewhere they are ignored.
void AcceptKicks();
bool KickRequested();
bool ShareLostRequested();

// Puts the default dispositions back, for a child about to exec a program.
// Only async-signal-safe calls, so a child forked from a process with
// threads may use it.
void RestoreDefaultSignals();
