/*
 * Writes one line of key=value fields to standard output for a call. WriteCallRecord fills in a
 * missing end time, has FormatCallRecord build the line and then writes it out; the times come
 * from LogTimestamp, and the words for door= and end= from the two switch functions. An absent
 * node, address or door run becomes "-" or "none", so that its field does not drop out of the
 * line.
 */
#include "bbs/store/call_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "formats/quoting.h"

namespace {

// The words of the log line. No default: a new outcome that is not given a
// word here does not compile.
std::string DoorRunWord(const std::optional<DoorRunOutcome>& run) {
  if (!run) return "none";
  switch (run->end) {
    case DoorRunEnd::kLeft:
      return "left";
    case DoorRunEnd::kEndedByDoor:
      return "ended-by-door";
    case DoorRunEnd::kTimeUp:
      return "time-up";
    case DoorRunEnd::kCarrierLost:
      return "carrier-lost";
    case DoorRunEnd::kShutdown:
      return "shutdown";
    case DoorRunEnd::kFailed:
      return "failed";
    case DoorRunEnd::kSignal:
      // The number becomes part of the word: signal 11 reads "signal-11".
      return "signal-" + std::to_string(run->number);
    case DoorRunEnd::kErrorExit:
      return "error-" + std::to_string(run->number);
  }
  return "?";
}

const char* CallEndWord(CallEnd end) {
  switch (end) {
    case CallEnd::kHangUp:
      return "hangup";
    case CallEnd::kCallerGone:
      return "caller-gone";
    case CallEnd::kTimeUp:
      return "time-up";
    case CallEnd::kEndedByDoor:
      return "ended-by-door";
    case CallEnd::kIdle:
      return "idle";
    case CallEnd::kLoginTimeout:
      return "login-timeout";
    case CallEnd::kNoName:
      return "no-name";
    case CallEnd::kNoNode:
      return "no-node";
    case CallEnd::kShutdown:
      return "shutdown";
    case CallEnd::kKicked:
      return "kicked";
    case CallEnd::kShareLost:
      return "share-lost";
    case CallEnd::kDenied:
      return "denied";
    case CallEnd::kTooManyCalls:
      return "too-many-calls";
  }
  return "?";
}

}  // namespace

std::string LogTimestamp(std::time_t when) {
  // UTC, so that lines from before and after a change of the clocks, or from
  // hosts in other zones, compare as they read; the offset says so.
  char text[40] = "-";
  std::tm utc{};
  // gmtime_r gives null when the year does not fit into std::tm, and the text then stays "-".
  if (gmtime_r(&when, &utc) != nullptr) {
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
  }
  return text;
}

std::string FormatCallRecord(const CallRecord& call) {
  std::string line = LogTimestamp(call.ended);
  line += " node=" + (call.node > 0 ? std::to_string(call.node) : std::string("-"));
  line += " name=" + Quoted(call.name, Quoting::kForParsing);
  // Written without quotes, so a blank in the address would end the field early; ParseSerialLine
  // refuses device paths with blanks for that reason.
  line += " from=" + (call.peer.empty() ? std::string("-") : call.peer);
  line += " runs=" + std::to_string(call.doorRuns);
  line += " door=" + DoorRunWord(call.lastDoorRun);
  line += " end=" + std::string(CallEndWord(call.callEnd));
  line += " used=" + std::to_string(call.secondsUsed) + "s";
  line += " via=" + (call.via.empty() ? std::string("-") : call.via);
  line += " started=" + LogTimestamp(call.started);
  return line;
}

void WriteCallRecord(const CallRecord& call) {
  CallRecord stamped = call;
  // The end time has to be set before the formatting, since 0 would be written as a time in 1970.
  if (stamped.ended == 0) stamped.ended = std::time(nullptr);
  std::string line = FormatCallRecord(stamped) + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(STDOUT_FILENO, line.data() + done, line.size() - done);
    // A signal came before any byte was written, so `done` is unchanged and the same rest is tried
    // again. Any other failure ends the writing.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}
