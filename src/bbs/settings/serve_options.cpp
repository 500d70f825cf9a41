/*
 * Turns the words after "serve" into a ServeOptions, and compares two such sets when a running
 * server reads its command line again. DeclareServeOptions ties each option name to a handler that
 * writes into one shared result; ParseServeOptions runs them, fills in what depends on several
 * options and copies the result out only on success. For a reload, RestartOnlyChanges lists what
 * has to stay and TakeReloadable copies what may change; the list has to be made first, since the
 * copy overwrites settings that it compares.
 */
#include "bbs/settings/serve_options.h"

#include <sys/un.h>

#include <algorithm>
#include <iterator>

#include "bbs/settings/command_line.h"
#include "formats/quoting.h"

namespace fs = std::filesystem;

namespace {

// HOST:PORT, or a bare PORT (or :PORT) on the loopback address, so that a
// listener is never opened to the network by leaving the host out.
bool ParseServeAddress(std::string_view text, ListenAddress& address, std::string& error) {
  if (text.starts_with(":")) text.remove_prefix(1);
  bool bare = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
  return ParseListenAddress(bare ? "127.0.0.1:" + std::string(text) : std::string(text), address,
                            error);
}

// A file or directory named on the command line, made absolute; an empty
// name is refused (it names nothing, and cannot be made absolute).
bool AbsolutePath(std::string_view value, fs::path& path, std::string& problem) {
  if (value.empty()) {
    problem = "give a path";
    return false;
  }
  // An absolute path keeps its meaning if the current directory changes later. The normalizing
  // works on the text alone, without following links: "logs/../call.log" given in /srv becomes
  // "/srv/call.log".
  path = fs::absolute(fs::path(value)).lexically_normal();
  return true;
}

}  // namespace

const long kSerialSpeeds[] = {300,   1200,  2400,   4800,   9600,   19200,
                              38400, 57600, 115200, 230400, 460800, 921600};
// The header declares the table without its size, so code elsewhere cannot take std::size of it
// and needs this count, 12 for the present table.
const std::size_t kSerialSpeedCount = std::size(kSerialSpeeds);

// Cuts the text at its commas: the first piece is the device, each later one an option. From
// "/dev/ttyS0,9600,nodcd" come the device, then "9600", then "nodcd". The answer is gathered in a
// local value, so that `line` keeps what it held when a piece is refused.
bool ParseSerialLine(std::string_view text, SerialCallerLine& line, std::string& problem) {
  SerialCallerLine result;
  std::size_t comma = text.find(',');
  result.device = std::string(text.substr(0, comma));
  if (result.device.empty() || result.device.front() != '/') {
    problem = "give the device's path, such as /dev/ttyS0, got \"" + result.device + "\"";
    return false;
  }
  // The path is the caller's address in the call log, one word there.
  for (char c : result.device) {
    // A byte from 80h up is refused whether char is signed or not: it is either negative, and so
    // below the blank, or greater than '~'.
    if (c <= ' ' || c > '~' || c == '"' || c == '\\') {
      problem = "a device's path of printable characters without blanks or quotes, got " +
                Quoted(result.device);
      return false;
    }
  }
  bool speedGiven = false;
  while (comma != std::string_view::npos) {
    // `comma` is a position in what is left of `text`, so the prefix is cut before the next
    // search. A trailing comma, as in "/dev/ttyS0,", leaves an empty option, which ends in the
    // unknown-option error.
    text.remove_prefix(comma + 1);
    comma = text.find(',');
    std::string_view option = text.substr(0, comma);
    if (option == "nodcd") {
      result.carrier = SerialCarrier::kKey;
    } else if (option == "rtscts") {
      result.hardwareFlow = true;
    } else if (!option.empty() && option.find_first_not_of("0123456789") == std::string::npos) {
      const long* end = kSerialSpeeds + kSerialSpeedCount;
      // The speeds are compared as text, so a long run of digits cannot overflow a number; "09600"
      // is refused, since to_string gives "9600".
      const long* found = std::find_if(
          kSerialSpeeds, end, [option](long speed) { return std::to_string(speed) == option; });
      // A second speed is an error even when it repeats the first; nodcd and rtscts may be
      // repeated, since they only set the same value again.
      if (speedGiven) {
        problem = "one speed only";
        return false;
      }
      if (found == end) {
        problem = "no speed " + std::string(option) + " (";
        for (const long* speed = kSerialSpeeds; speed != end; ++speed) {
          problem += (speed == kSerialSpeeds ? "" : ", ") + std::to_string(*speed);
        }
        problem += " bit/s)";
        return false;
      }
      result.bitsPerSecond = *found;
      speedGiven = true;
    } else {
      problem = "unknown option \"" + std::string(option) + "\" (a speed, nodcd or rtscts)";
      return false;
    }
  }
  line = result;
  return true;
}

namespace {

// Declares every option of serve on the line, each applied to `result` as
// it comes.
void DeclareServeOptions(CommandLine& line, ServeOptions& result, bool& telnetGiven) {
  // The handlers hold references to `result` and `telnetGiven`, so both have to live until the
  // parsing of `line` is done. The flag records that --listen was given at all, which
  // result.telnet cannot tell, being true from the start.
  line.Option("--listen", [&](const std::string& value, std::string& problem) {
    telnetGiven = true;
    return ParseServeAddress(value, result.listen, problem);
  });
  line.Option("--ssh", [&](const std::string& value, std::string& problem) {
    // emplace engages the optional, which is what later marks SSH as asked for. It stays engaged
    // after a refused address too, but ParseServeOptions then drops the whole result.
    return ParseServeAddress(value, result.ssh.emplace(), problem);
  });
  line.Option("--web", [&](const std::string& value, std::string& problem) {
    return ParseServeAddress(value, result.web.emplace(), problem);
  });
  line.Option("--serial", [&](const std::string& value, std::string& problem) {
    SerialCallerLine serial;
    if (!ParseSerialLine(value, serial, problem)) return false;
    // Only the device is compared: "/dev/ttyS0,9600" after "/dev/ttyS0" is refused although the
    // options differ. Nothing is added to the list until this check has passed.
    for (const SerialCallerLine& other : result.serial) {
      if (other.device == serial.device) {
        problem = serial.device + " is given twice";
        return false;
      }
    }
    result.serial.push_back(serial);
    return true;
  });
  line.Option("--ssh-key", [&](const std::string& value, std::string& problem) {
    return AbsolutePath(value, result.sshKey, problem);
  });
  line.Option("--ssh-grace", [&](const std::string& value, std::string& problem) {
    return ParseWholeNumber(value, 1, 600, result.sshGraceSeconds, problem);
  });
  line.Option("--web-title", [&](const std::string& value, std::string& problem) {
    result.webTitle = value;
    problem = "give a name";
    return !value.empty();
  });
  line.Option("--web-xterm", [&](const std::string& value, std::string& problem) {
    return ExistingDirectory(value, result.webXterm, problem);
  });
  line.Option("--sysop-web", [&](const std::string& value, std::string& problem) {
    result.sysopWeb = value;
    problem = "give 127.0.0.1:PORT, [::1]:PORT, localhost:PORT or unix:/PATH";
    return !value.empty();
  });
  line.Option("--web-max-message", [&](const std::string& value, std::string& problem) {
    return ParseWholeNumber(value, 16, 1 << 20, result.webMaxMessageBytes, problem);
  });
  line.Option("--login-seconds", [&](const std::string& value, std::string& problem) {
    return ParseWholeNumber(value, 1, 3600, result.loginSeconds, problem);
  });
  line.Option("--bbs", [&](const std::string& value, std::string& problem) {
    return ExistingDirectory(value, result.bbsDir, problem);
  });
  line.Option("--work", [&](const std::string& value, std::string& problem) {
    return ExistingDirectory(value, result.workDir, problem);
  });
  line.Option("--door", [&](const std::string& value, std::string& problem) {
    return SplitCommandWords(value, result.doorWords, problem);
  });
  line.Option("--nodes", [&](const std::string& value, std::string& problem) {
    return ParseNodeRange(value, result.nodes, problem);
  });
  line.Option("--minutes", [&](const std::string& value, std::string& problem) {
    return ParseWholeNumber(value, 1, 525600, result.minutes, problem);
  });
  line.Option("--settings", [&](const std::string& value, std::string& problem) {
    // The order counts: the address rules are loaded by way of the settings that LoadHostSettings
    // has just filled in. When that fails, && skips the second call and the first problem stands.
    return LoadHostSettings(fs::path(value), result.settings, problem) &&
           LoadSettingsAddressRules(result.settings, problem);
  });
  line.Option("--runtime", [&](const std::string& value, std::string& problem) {
    // AbsolutePath refuses an empty value, so an empty runtimeDir after parsing means that
    // --runtime was not given; ParseServeOptions relies on that.
    return AbsolutePath(value, result.runtimeDir, problem);
  });
  line.Option("--max-unlogged", [&](const std::string& value, std::string& problem) {
    return ParseWholeNumber(value, 1, 100000, result.maxUnlogged, problem);
  });
  line.Option("--max-per-address", [&](const std::string& value, std::string& problem) {
    return ParseWholeNumber(value, 1, 100000, result.maxPerAddress, problem);
  });
  line.Option("--web-origin", [&](const std::string& value, std::string& problem) {
    problem = "give an origin, such as http://bbs.example.org:8080";
    if (value.empty()) return false;
    result.webOrigins.push_back(value);
    return true;
  });
  line.Option("--trusted-proxy", [&](const std::string& value, std::string& problem) {
    AddressPrefix prefix;
    if (!ParseAddressPrefix(value, prefix, problem)) return false;
    result.trustedProxies.push_back(prefix);
    return true;
  });
  line.Option("--user", [&](const std::string& value, std::string& problem) {
    result.user = value;
    problem = "give a user name";
    return !value.empty();
  });
  line.Flag("--allow-root", [&] { result.allowRoot = true; });
  line.Flag("--check", [&] { result.check = true; });
  line.Option("--control-group", [&](const std::string& value, std::string& problem) {
    result.controlGroup = value;
    problem = "give a group name";
    return !value.empty();
  });
  line.Option("--log", [&](const std::string& value, std::string& problem) {
    return AbsolutePath(value, result.logFile, problem);
  });
  line.Option("--ansi-wait", [&](const std::string& value, std::string& problem) {
    return ParseWholeNumber(value, 0, 60000, result.ansiWaitMs, problem);
  });
  line.Option("--utf8", [&](const std::string& value, std::string& problem) {
    if (value == "auto") {
      result.utf8 = Utf8Choice::kAuto;
    } else if (value == "on") {
      result.utf8 = Utf8Choice::kOn;
    } else if (value == "off") {
      result.utf8 = Utf8Choice::kOff;
    } else {
      problem = "\"" + value + "\" is not auto, on or off";
      return false;
    }
    return true;
  });
}

}  // namespace

bool ParseServeOptions(const std::vector<std::string_view>& args, ServeOptions& options,
                       std::string& error) {
  ServeOptions result;
  bool telnetGiven = false;
  CommandLine line;
  DeclareServeOptions(line, result, telnetGiven);
  switch (line.Parse(args, error)) {
    case CommandLine::Result::kHelp:
      // Help starts from fresh defaults with only `help` set, so values read before it do not
      // show, and --bbs is not asked for.
      options = ServeOptions();
      options.help = true;
      return true;
    case CommandLine::Result::kError:
      return false;
    case CommandLine::Result::kRun:
      break;
  }
  // Checks that span options wait until the whole line is read, since --bbs may come last.
  if (result.bbsDir.empty()) {
    error = "give the BBS directory with --bbs DIR";
    return false;
  }
  if (result.workDir.empty()) result.workDir = result.bbsDir;
  // With no listener or line named, telnet is on; "--ssh 2222" alone turns it off, and "--ssh 2222
  // --listen 2323" gives both.
  result.telnet = telnetGiven || (!result.ssh && !result.web && result.serial.empty());
  // Noted before the default fills the directory in, because the error below blames --runtime only
  // when that option chose the path.
  bool runtimeGiven = !result.runtimeDir.empty();
  if (!runtimeGiven) result.runtimeDir = DefaultRuntimeDir(result.bbsDir);
  sockaddr_un address{};
  // 255 is the highest node number, so its socket has the longest name and stands for all nodes,
  // whatever --nodes says. The >= keeps a byte for the closing NUL: where sun_path has 108 bytes,
  // as on Linux, the path may have 107 characters, and "/node255.sock" takes 13, which leaves 94
  // for the directory.
  if (NodeConsolePath(result.runtimeDir, 255).string().size() >= sizeof address.sun_path) {
    error = runtimeGiven
                ? "--runtime: " + result.runtimeDir.string() + " is too long a path for a socket"
                : "the node consoles' sockets would go in " + result.runtimeDir.string() +
                      ", too long a path for a socket: give a shorter one with --runtime DIR";
    return false;
  }
  options = result;
  return true;
}

// The defaults in parentheses are plain text, not taken from ServeOptions, so a changed
// initializer there, such as 30 for sshGraceSeconds, needs the same change here. An option added
// to DeclareServeOptions has to be described here by hand too.
const char* const kServeUsage =
    "usage: doorhost serve --bbs DIR [OPTION VALUE ...]\n"
    "Offers the door to callers over telnet, SSH, the web and serial lines, one node each.\n"
    "  --bbs DIR              the BBS directory: node records, lock files, captures\n"
    "  --work DIR             the door's own files and current directory (the BBS directory)\n"
    "  --listen HOST:PORT     where telnet callers connect (127.0.0.1:2323; off when only\n"
    "                         --ssh, --web or --serial is given)\n"
    "  --ssh HOST:PORT        where SSH callers connect (off; a bare PORT is on 127.0.0.1)\n"
    "  --ssh-key FILE         the SSH host key (ssh_host_ed25519_key in the BBS directory,\n"
    "                         made at the first start)\n"
    "  --ssh-grace SECONDS    from an SSH connection to its shell (30)\n"
    "  --web HOST:PORT        where browsers get the terminal page (off; a bare PORT is on\n"
    "                         127.0.0.1)\n"
    "  --web-title TEXT       the BBS's name on the page (the settings' bbsName)\n"
    "  --web-xterm DIR        xterm.js and xterm.css from DIR, not the copy built in\n"
    "  --web-max-message BYTES  the longest message a browser may send (4096)\n"
    "  --sysop-web ADDR       the sysop's page of every node's screen: 127.0.0.1:PORT,\n"
    "                         [::1]:PORT, localhost:PORT or unix:/PATH (off)\n"
    "  --serial DEVICE[,OPTION...]  answer callers on a serial line, one at a time; again\n"
    "                         for more lines. Options: a speed (38400), nodcd (no carrier\n"
    "                         line: a key starts a call), rtscts (hardware flow control)\n"
    "  --door COMMAND         the door, {node} and {mode} replaced (rumours beside doorhost)\n"
    "  --nodes FIRST-LAST     the nodes to give callers (1-32)\n"
    "  --minutes N            time granted per call (60)\n"
    "  --settings FILE        colours, page length, macros, address rules\n"
    "  --utf8 auto|on|off     callers on UTF-8 terminals (auto: found out per caller)\n"
    "  --ansi-wait MS         how long a terminal has to answer the cursor request (1500)\n"
    "  --login-seconds N      from the connection to a name and a terminal (120)\n"
    "  --max-unlogged N       connections without a node yet, on each of telnet, SSH and\n"
    "                         the web (32)\n"
    "  --max-per-address N    connections without a node yet, from one address (4)\n"
    "  --web-origin ORIGIN    a public address of the web page, as browsers name it\n"
    "                         (http://bbs.example.org:8080); again for more\n"
    "  --trusted-proxy ADDRESS[/BITS]  a proxy whose word on the caller's address is\n"
    "                         believed (none); again for more\n"
    "  --user NAME            started as root: run serve and the doors as NAME\n"
    "  --allow-root           started as root: run the doors as root all the same\n"
    "  --log FILE             append the call log to FILE, reopened on SIGHUP (standard output)\n"
    "  --runtime DIR          the node consoles' sockets and the control socket\n"
    "                         ($XDG_RUNTIME_DIR/doorhost, else doorhost-run/HOST in the BBS\n"
    "                         directory)\n"
    "  --control-group GROUP  members of GROUP may use the control socket too (who, kick,\n"
    "                         reload); the runtime directory may then be mode 0710\n"
    "  --check                check the options, settings, rules and files serve would\n"
    "                         read, without taking callers, and end\n"
    "  -h, --help             this text\n"
    "An option's value may follow it as the next word or after \"=\" (--nodes=1-4).\n";

namespace {

std::string AddressText(const ListenAddress& address) {
  return address.host + ":" + std::to_string(address.port);
}

// Writes the speed even when it is the default, and the flags in a fixed order, so that different
// spellings of one setup compare equal: "/dev/ttyS0" and "/dev/ttyS0,38400" both give
// "/dev/ttyS0,38400". The order of the lines still counts.
std::string SerialText(const std::vector<SerialCallerLine>& lines) {
  std::string text;
  for (const SerialCallerLine& line : lines) {
    text += (text.empty() ? "" : " ") + line.device + "," + std::to_string(line.bitsPerSecond) +
            (line.carrier == SerialCarrier::kKey ? ",nodcd" : "") +
            (line.hardwareFlow ? ",rtscts" : "");
  }
  return text.empty() ? "none" : text;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text.empty() ? "none" : text;
}

std::string ProxiesText(const std::vector<AddressPrefix>& prefixes) {
  std::string text;
  for (const AddressPrefix& prefix : prefixes) {
    for (std::uint8_t byte : prefix.bytes) text += std::to_string(byte) + ".";
    text += "/" + std::to_string(prefix.bits) + " ";
  }
  // With no proxies the text is empty, and RestartOnlyChanges shows "none" in its place.
  return text;
}

}  // namespace

// Turns each option in the table into text for both sets and reports the rows whose texts differ,
// in the table's order and not the command line's. With maxPerAddress 4 running and 8 next, the
// entry is "--max-per-address (4 stays)".
std::vector<std::string> RestartOnlyChanges(const ServeOptions& running, const ServeOptions& next) {
  // Each option that takes a restart, as text that tells one value from another.
  struct Fixed {
    const char* name;
    // A plain function pointer, so the lambdas in the table may capture nothing and have to return
    // std::string exactly; a row whose two choices are both literals wraps them in std::string for
    // that.
    std::string (*text)(const ServeOptions&);
  };
  // A listener that is off gives "off" whatever its address, so a differing listen address does
  // not count while telnet is off in both sets. Fields that TakeReloadable copies have no row
  // here.
  static const Fixed kFixed[] = {
      {"--listen", [](const ServeOptions& o) { return o.telnet ? AddressText(o.listen) : "off"; }},
      {"--ssh", [](const ServeOptions& o) { return o.ssh ? AddressText(*o.ssh) : "off"; }},
      {"--web", [](const ServeOptions& o) { return o.web ? AddressText(*o.web) : "off"; }},
      {"--serial", [](const ServeOptions& o) { return SerialText(o.serial); }},
      {"--ssh-key", [](const ServeOptions& o) { return o.sshKey.string(); }},
      {"--ssh-grace", [](const ServeOptions& o) { return std::to_string(o.sshGraceSeconds); }},
      {"--web-title", [](const ServeOptions& o) { return o.webTitle; }},
      {"--web-xterm", [](const ServeOptions& o) { return o.webXterm.string(); }},
      {"--web-max-message",
       [](const ServeOptions& o) { return std::to_string(o.webMaxMessageBytes); }},
      {"--bbs", [](const ServeOptions& o) { return o.bbsDir.string(); }},
      {"--work", [](const ServeOptions& o) { return o.workDir.string(); }},
      {"--nodes",
       [](const ServeOptions& o) {
         return std::to_string(o.nodes.first) + "-" + std::to_string(o.nodes.last);
       }},
      {"--runtime", [](const ServeOptions& o) { return o.runtimeDir.string(); }},
      {"--max-unlogged", [](const ServeOptions& o) { return std::to_string(o.maxUnlogged); }},
      {"--max-per-address", [](const ServeOptions& o) { return std::to_string(o.maxPerAddress); }},
      {"--web-origin", [](const ServeOptions& o) { return Joined(o.webOrigins); }},
      {"--trusted-proxy", [](const ServeOptions& o) { return ProxiesText(o.trustedProxies); }},
      {"--user", [](const ServeOptions& o) { return o.user; }},
      {"--allow-root",
       [](const ServeOptions& o) { return std::string(o.allowRoot ? "on" : "off"); }},
      {"--log", [](const ServeOptions& o) { return o.logFile.string(); }},
      {"--control-group", [](const ServeOptions& o) { return o.controlGroup; }},
  };
  std::vector<std::string> changes;
  for (const Fixed& fixed : kFixed) {
    std::string was = fixed.text(running);
    if (was != fixed.text(next)) {
      changes.push_back(std::string(fixed.name) + " (" + (was.empty() ? "none" : was) + " stays)");
    }
  }
  // The web page is made once, with the board's name as its title.
  if (running.web && running.webTitle.empty() &&
      BoardNameUtf8(running.settings) != BoardNameUtf8(next.settings)) {
    // A reload takes the settings, but a title made from bbsName stays on the page. With
    // --web-title given, the name is not the title, so its change goes unreported.
    changes.push_back("bbsName as the web page's title (\"" + BoardNameUtf8(running.settings) +
                      "\" stays there)");
  }
  return changes;
}

// Copies without comparing; a field not named here keeps its running value. The address rules come
// along inside `settings`, where the --settings handler loaded them.
void TakeReloadable(ServeOptions& running, const ServeOptions& next) {
  running.settings = next.settings;
  running.doorWords = next.doorWords;
  running.minutes = next.minutes;
  running.utf8 = next.utf8;
  running.ansiWaitMs = next.ansiWaitMs;
  running.loginSeconds = next.loginSeconds;
  running.idleSeconds = next.idleSeconds;
}

// Declares the options on a command line that is never parsed, so no handler runs, and the two
// locals are only there to be bound. An option added to DeclareServeOptions is declared here as
// well.
std::vector<std::string> ServeOptionNames() {
  ServeOptions ignored;
  bool telnetGiven = false;
  CommandLine line;
  DeclareServeOptions(line, ignored, telnetGiven);
  return line.OptionNames();
}

// The number is not padded: node 3 in /run/doorhost gives "/run/doorhost/node3.sock".
// ParseServeOptions measures this very path, so its length check follows a changed name as long as
// node 255 still has the longest.
fs::path NodeConsolePath(const fs::path& runtimeDir, int node) {
  return runtimeDir / ("node" + std::to_string(node) + ".sock");
}
