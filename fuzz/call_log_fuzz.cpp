// The call log's reader on a line of any content, and the writer and reader
// together on a record of any values.
//
// Read: a line either reads as a call whose fields are within their kinds (a
// node of 0 to 65535, words of printable ASCII without blanks, quotes or
// backslashes, counts and seconds within their ranges, an older line's end
// its start plus its seconds) or is refused with a problem, the call left as
// it was. The whole input read as a log counts every line that is not blank
// once, as a call or as malformed.
//
// Written and read back: a record built from the input, with the values that
// serve gives a record (times from 1970 to 9999, a numeric address or none, a
// name of any bytes), is written as one line that reads back to the same
// times, node, name, address, counts and words. The words are this target's
// own reading of the log's documented vocabulary.
//
// Input: the line (up to the first newline) and the log; the same bytes give
// the record.

#include <arpa/inet.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <string_view>

#include "bbs/store/call_log.h"
#include "bbs/store/call_log_reader.h"

namespace {

// 9999-12-31T23:59:59Z, the last time with a four-digit year.
constexpr std::time_t kLastLogTime = 253402300799;

bool IsWord(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c <= ' ' || c > '~' || c == '"' || c == '\\') return false;
  }
  return true;
}

bool SameCall(const LoggedCall& a, const LoggedCall& b) {
  return a.started == b.started && a.ended == b.ended && a.node == b.node && a.name == b.name &&
         a.peer == b.peer && a.doorRuns == b.doorRuns && a.doorEnd == b.doorEnd &&
         a.callEnd == b.callEnd && a.secondsUsed == b.secondsUsed && a.via == b.via;
}

void CheckRead(std::string_view line) {
  LoggedCall call;
  call.name = "untouched";
  call.node = -1;
  call.secondsUsed = -1;
  const LoggedCall before = call;
  std::string problem;
  if (!ParseCallLogLine(line, call, problem)) {
    if (problem.empty() || !SameCall(call, before)) std::abort();
    return;
  }
  if (call.node < 0 || call.node > 65535) std::abort();
  if (call.doorRuns < 0 || call.doorRuns > 1000000) std::abort();
  if (call.secondsUsed < 0 || call.secondsUsed > 0x7fffffffL) std::abort();
  for (const std::string* word : {&call.peer, &call.doorEnd, &call.callEnd, &call.via}) {
    if (!IsWord(*word)) std::abort();
  }
  if (line.find(" started=") == std::string_view::npos &&
      call.ended != call.started + call.secondsUsed) {
    std::abort();
  }
}

void CheckLog(std::string_view text) {
  long lines = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t") != std::string_view::npos) ++lines;
    at = end + 1;
  }
  std::istringstream in{std::string(text)};
  CallLogReadCount count;
  long taken = 0;
  ReadCallLog(
      in, [&taken](const LoggedCall&) { ++taken; }, count);
  if (taken != count.calls || count.calls + count.malformed != lines) std::abort();
  if ((count.malformed > 0) != (count.firstMalformedLine > 0)) std::abort();
}

// The numeric address a listener reports, or none.
std::string Peer(FuzzedDataProvider& in) {
  char text[INET6_ADDRSTRLEN] = "";
  switch (in.ConsumeIntegralInRange(0, 2)) {
    case 0: {
      std::array<std::uint8_t, 4> bytes{};
      for (std::uint8_t& byte : bytes) byte = in.ConsumeIntegral<std::uint8_t>();
      inet_ntop(AF_INET, bytes.data(), text, sizeof text);
      return text;
    }
    case 1: {
      std::array<std::uint8_t, 16> bytes{};
      for (std::uint8_t& byte : bytes) byte = in.ConsumeIntegral<std::uint8_t>();
      inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
      return text;
    }
    default:
      return "";
  }
}

void CheckRoundTrip(FuzzedDataProvider& in) {
  static constexpr std::array<const char*, 6> kDoorWords = {
      "left", "ended-by-door", "time-up", "carrier-lost", "shutdown", "failed"};
  static constexpr std::array<const char*, 9> kCallWords = {
      "hangup",        "caller-gone", "time-up", "ended-by-door", "idle",
      "login-timeout", "no-name",     "no-node", "shutdown"};
  static constexpr std::array<const char*, 4> kTransports = {"telnet", "ssh", "web", "serial"};

  CallRecord record;
  LoggedCall expected;
  record.started = in.ConsumeIntegralInRange<std::time_t>(0, kLastLogTime);
  record.ended = in.ConsumeIntegralInRange<std::time_t>(0, kLastLogTime);
  record.node = in.ConsumeIntegralInRange(-1, 65535);
  record.doorRuns = in.ConsumeIntegralInRange(0, 1000000);
  record.secondsUsed = in.ConsumeIntegralInRange(0L, 0x7fffffffL);
  expected.doorEnd = "none";
  if (in.ConsumeBool()) {
    int end = in.ConsumeIntegralInRange(0, 7);
    int number = in.ConsumeIntegral<int>();
    record.lastDoorRun = DoorRunOutcome{static_cast<DoorRunEnd>(end), number};
    expected.doorEnd = end < 6    ? kDoorWords[static_cast<std::size_t>(end)]
                       : end == 6 ? "signal-" + std::to_string(number)
                                  : "error-" + std::to_string(number);
  }
  int callEnd = in.ConsumeIntegralInRange(0, 8);
  record.callEnd = static_cast<CallEnd>(callEnd);
  expected.callEnd = kCallWords[static_cast<std::size_t>(callEnd)];
  record.via = kTransports[in.ConsumeIntegralInRange<std::size_t>(0, kTransports.size() - 1)];
  record.peer = Peer(in);
  record.name = in.ConsumeRandomLengthString(200);

  expected.started = record.started;
  expected.ended = record.ended;
  expected.node = record.node > 0 ? record.node : 0;
  expected.name = record.name;
  expected.peer = record.peer.empty() ? "-" : record.peer;
  expected.doorRuns = record.doorRuns;
  expected.secondsUsed = record.secondsUsed;
  expected.via = record.via;

  std::string line = FormatCallRecord(record);
  if (line.find('\n') != std::string::npos) std::abort();
  LoggedCall call;
  std::string problem;
  if (!ParseCallLogLine(line, call, problem) || !SameCall(call, expected)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckRead(text.substr(0, text.find('\n')));
  CheckLog(text);
  FuzzedDataProvider in(data, size);
  CheckRoundTrip(in);
  return 0;
}
