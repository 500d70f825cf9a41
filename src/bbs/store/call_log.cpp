#include "bbs/store/call_log.h"

#include <unistd.h>

#include <cstdio>

#include "formats/quoting.h"

std::string FormatCallRecord(const CallRecord& call) {
  char when[32] = "-";
  std::tm local{};
  if (localtime_r(&call.started, &local) != nullptr) {
    std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%S", &local);
  }
  std::string line = when;
  line += " node=" + (call.node > 0 ? std::to_string(call.node) : std::string("-"));
  line += " name=" + Quoted(call.name, Quoting::kForParsing);
  line += " from=" + (call.peer.empty() ? std::string("-") : call.peer);
  line += " runs=" + std::to_string(call.doorRuns);
  line += " door=" + call.doorEnd;
  line += " end=" + call.callEnd;
  line += " used=" + std::to_string(call.secondsUsed) + "s";
  line += " via=" + (call.via.empty() ? std::string("-") : call.via);
  return line;
}

void WriteCallRecord(const CallRecord& call) {
  std::string line = FormatCallRecord(call) + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}
