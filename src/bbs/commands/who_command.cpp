// doorhost who: the calls on the board, as serve's control socket tells
// them: this host's callers at every stage, and those of every host that
// shares the BBS directory once they hold a node. One line per call, or the
// reply's calls as JSON for scripts (--json). Also the client side that kick
// and reload share: finding serve's socket as watch finds the consoles'.

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/commands/commands.h"
#include "bbs/settings/command_line.h"
#include "bbs/settings/option_parsers.h"
#include "bbs/transports/control_socket.h"
#include "formats/utf8.h"

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr const char* kUsage =
    "usage: doorhost who [--json] [--bbs DIR | --runtime DIR]\n"
    "Lists the calls on the board, one line each: node, name, transport, address, host,\n"
    "since when, where the caller is (name prompt, host menu, door), time left and idle\n"
    "time. Calls of every host that shares the BBS directory are shown once they hold a\n"
    "node; callers still at the name prompt are shown from this host only.\n"
    "  --json          the calls as serve's control socket gives them, for scripts\n"
    "  --bbs DIR       the BBS directory that serve was given: its runtime directory is found\n"
    "                  as serve finds it ($XDG_RUNTIME_DIR/doorhost, else DIR/doorhost-run/HOST)\n"
    "  --runtime DIR   the runtime directory that serve was given\n"
    "  -h, --help      this text\n";

// Text from the reply made safe for a terminal: control characters as '?'.
std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // The test is on the unsigned byte because plain char may be signed: the bytes of a UTF-8
    // sequence would then be negative, fall below 0x20 and turn into '?'.
    out += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  return out;
}

// Pads to `width` columns, one per character (UTF-8 sequences count once);
// longer text is cut with "~".
std::string Column(std::string_view text, std::size_t width) {
  std::string out;
  std::size_t columns = 0;
  while (!text.empty()) {
    std::size_t length = Utf8CharLength(text);
    // A length of 0 would take nothing off the text and still count a column, so one byte goes
    // through as a character of its own.
    if (length == 0) length = 1;
    // The last column holds a character only if that character ends the text: at width 4, "abcd"
    // fits whole while "abcdef" becomes "abc~".
    if (columns + 1 == width && text.size() > length) {
      out += '~';
      ++columns;
      break;
    }
    out.append(text.substr(0, length));
    text.remove_prefix(length);
    ++columns;
  }
  out.append(width > columns ? width - columns : 0, ' ');
  return out;
}

// 42 -> "0:42", 3723 -> "1:02:03".
std::string Duration(long long seconds) {
  if (seconds < 0) seconds = 0;
  auto two = [](long long value) { return (value < 10 ? "0" : "") + std::to_string(value); };
  // Hours are not carried into days, and minutes are padded only behind an hour: 3599 gives
  // "59:59" and 90000 gives "25:00:00".
  if (seconds >= 3600) {
    return std::to_string(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
  }
  return std::to_string(seconds / 60) + ":" + two(seconds % 60);
}

// "2026-12-31T18:04:05Z" as local time: the time of day for today's calls,
// the date for older ones.
std::string Since(const std::string& stamp) {
  std::tm utc{};
  const char* end = strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
  // strptime gives null on a mismatch and otherwise the first character it did not read, so
  // trailing text counts as a mismatch too. Such a stamp is shown as it came; a missing one
  // arrives as "" and stays blank.
  if (end == nullptr || *end != '\0') return Printable(stamp);
  // timegm reads the fields as UTC, where mktime would take them for local time and shift the
  // result by the zone's offset.
  std::time_t when = timegm(&utc);
  std::time_t now = std::time(nullptr);
  std::tm local{}, today{};
  localtime_r(&when, &local);
  localtime_r(&now, &today);
  char text[32] = "";
  // Both sides are local calendar days, so a call begun at 23:50 changes from its time to its date
  // at midnight, not after 24 hours.
  bool sameDay = local.tm_year == today.tm_year && local.tm_yday == today.tm_yday;
  std::strftime(text, sizeof text, sameDay ? "%H:%M:%S" : "%Y-%m-%d", &local);
  return text;
}

std::string Where(const std::string& stage) {
  if (stage == "name-prompt") return "name prompt";
  if (stage == "host-menu") return "host menu";
  return Printable(stage);
}

// Gives "" for a field that is missing or is not a string; get on another type would throw and end
// the listing.
std::string Text(const Json& call, const char* field) {
  auto found = call.find(field);
  return found != call.end() && found->is_string() ? found->get<std::string>() : "";
}

std::optional<long long> Number(const Json& call, const char* field) {
  auto found = call.find(field);
  if (found == call.end() || !found->is_number()) return std::nullopt;
  return found->get<long long>();
}

void PrintCalls(const Json& calls) {
  if (calls.empty()) {
    std::puts("No calls.");
    return;
  }
  // Heading and rows must use the same widths. Column does the padding where text may hold UTF-8,
  // since printf's widths count bytes.
  std::printf("%-4s  %s%s%s%s%s%s%-7s  %s\n", "NODE", Column("NAME", 21).c_str(),
              Column("VIA", 8).c_str(), Column("FROM", 22).c_str(), Column("HOST", 13).c_str(),
              Column("SINCE", 11).c_str(), Column("WHERE", 12).c_str(), "LEFT", "IDLE");
  for (const Json& call : calls) {
    if (!call.is_object()) continue;
    std::optional<long long> node = Number(call, "node");
    std::optional<long long> left = Number(call, "secondsLeft");
    std::string name = Text(call, "name");
    // The temporary strings behind the c_str() calls live until the end of this whole statement,
    // so printf may read them. A call without a node or a time left shows "-"; one without an idle
    // time shows 0:00.
    std::printf("%4s  %s%s%s%s%s%s%-7s  %s\n", node ? std::to_string(*node).c_str() : "-",
                Column(name.empty() ? "-" : Printable(name), 21).c_str(),
                Column(Printable(Text(call, "via")), 8).c_str(),
                Column(Printable(Text(call, "peer")), 22).c_str(),
                Column(Printable(Text(call, "host")), 13).c_str(),
                Column(Since(Text(call, "since")), 11).c_str(),
                Column(Where(Text(call, "stage")), 12).c_str(),
                left ? Duration(*left).c_str() : "-",
                Duration(Number(call, "idleSeconds").value_or(0)).c_str());
  }
}

}  // namespace

// The handlers keep a reference to `finding`, so it must still exist when `line` is parsed.
void DeclareServeFinding(CommandLine& line, ServeFinding& finding) {
  line.Option("--bbs", [&finding](const std::string& value, std::string&) {
    finding.bbsDir = fs::path(value);
    return true;
  });
  line.Option("--runtime", [&finding](const std::string& value, std::string&) {
    finding.runtimeDir = fs::path(value);
    return true;
  });
}

// A runtime directory given outright wins over the one derived from the BBS directory. Both kinds
// of failure, no answer from the socket and an answer whose "ok" is false or missing, are reported
// on stderr here, so a caller that gets nullopt has only to choose its exit code.
std::optional<Json> AskServe(std::string_view command, const ServeFinding& finding,
                             const Json& request) {
  const fs::path runtime = finding.runtimeDir.value_or(DefaultRuntimeDir(finding.bbsDir));
  Json reply;
  std::string error;
  if (!AskControlSocket(ControlSocketPath(runtime), request, reply, error)) {
    std::fprintf(stderr, "doorhost %.*s: %s\n", static_cast<int>(command.size()), command.data(),
                 Printable(error).c_str());
    return std::nullopt;
  }
  if (!reply.value("ok", false)) {
    std::string why = reply.contains("error") && reply["error"].is_string()
                          ? reply["error"].get<std::string>()
                          : std::string("serve refused without saying why");
    std::fprintf(stderr, "doorhost %.*s: %s\n", static_cast<int>(command.size()), command.data(),
                 Printable(why).c_str());
    return std::nullopt;
  }
  return reply;
}

int WhoCommand(int argc, char** argv) {
  // Leaves out the command's own name; the min keeps the range valid, and empty, when argc is 0.
  std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  ServeFinding finding;
  bool json = false;
  CommandLine line;
  DeclareServeFinding(line, finding);
  line.Flag("--json", [&json] { json = true; });
  if (std::optional<int> exit = line.ParseOrExit(args, "who", kUsage)) return *exit;
  std::optional<Json> reply = AskServe("who", finding, {{"request", "who"}});
  if (!reply) return 1;
  const Json calls =
      reply->contains("calls") && (*reply)["calls"].is_array() ? (*reply)["calls"] : Json::array();
  if (json) {
    // The replace handler turns invalid UTF-8 into U+FFFD, where the default would throw. The
    // indent of -1 keeps the whole array on one line.
    std::puts(calls.dump(-1, ' ', false, Json::error_handler_t::replace).c_str());
  } else {
    PrintCalls(calls);
  }
  return 0;
}
