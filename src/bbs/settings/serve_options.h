#pragma once

// The options of doorhost serve.
//
//   --listen HOST:PORT   where telnet callers connect (127.0.0.1:2323); 0.0.0.0
//                        or [::] to take callers from other machines
//   --ssh HOST:PORT      where SSH callers connect (off)
//   --web HOST:PORT      where browsers get the page and its socket (off)
//   --serial DEVICE[,OPTION...]  a serial line that callers reach (a cable
//                        or a modem), repeatable: one caller at a time on
//                        each; options: a speed (38400 unless given), nodcd
//                        (no carrier line: a key starts a call), rtscts
//                        (hardware flow control)
//                        Telnet listens on its default when none of --ssh,
//                        --web and --serial is given. A bare PORT means
//                        127.0.0.1:PORT.
//   --ssh-key FILE       the SSH host key (BBS directory/ssh_host_ed25519_key,
//                        made at the first start)
//   --ssh-grace SECONDS  from an SSH connection to its shell (30)
//   --web-title TEXT     the BBS's name on the page (the settings' bbsName, else
//                        "Rumour door")
//   --web-xterm DIR      xterm.js and xterm.css from DIR instead of the copy
//                        built into doorhost
//   --web-max-message BYTES  the longest message a browser may send (4096)
//   --sysop-web ADDR     the sysop's page of every node's screen, on
//                        127.0.0.1:PORT, [::1]:PORT, localhost:PORT or
//                        unix:/PATH (off; checked by sysop_web.h)
//   --login-seconds N    from the connection to a name and a detected
//                        terminal (120); a key does not restart it
//   --bbs DIR            the BBS directory: node records, lock files, captures
//   --work DIR           the door's own files and current directory (--bbs)
//   --door COMMAND       the door ({node} and {mode} replaced; the rumours
//                        program beside doorhost by default)
//   --nodes FIRST-LAST   the nodes to give callers (1-32), within 1-255
//   --minutes N          time granted per call (60)
//   --settings FILE      colours, page length, macros, the address rules
//                        file and the calls-per-minute limit (host_settings.h)
//   --utf8 auto|on|off   convert for UTF-8 terminals: asked of or detected for
//                        each caller (auto), always, never
//   --runtime DIR        the node consoles' sockets (DefaultRuntimeDir)
//   --ansi-wait MS       how long a caller's terminal has to answer the
//                        cursor-position request (1500)
//   --max-unlogged N     connections that have no node yet, on each of
//                        telnet, SSH and the web (32); further ones are
//                        sent one line and closed
//   --max-per-address N  the same from one address (4)
//   --web-origin ORIGIN  a public address of the web page, as a browser
//                        names it in Origin (http://bbs.example.org:8080),
//                        repeatable; the listen address and localhost are
//                        always taken
//   --trusted-proxy ADDRESS[/BITS]  a proxy in front of serve whose word on
//                        the caller's own address is believed, repeatable
//   --user NAME          when started as root: the user that serve and the
//                        doors run as once the listeners are open
//   --allow-root         run the doors as root all the same
//   --log FILE           the call log, appended to, reopened on SIGHUP
//                        (standard output by default)
//   --control-group GROUP  the group whose members may use the control
//                        socket besides serve's own user and root
//   --check              check everything serve would read, and end
//   -h, --help           the usage on standard output

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/settings/address_prefix.h"
#include "bbs/settings/host_settings.h"
#include "bbs/settings/option_parsers.h"

enum class Utf8Choice { kAuto, kOn, kOff };

// What tells a serial line that a caller is there.
enum class SerialCarrier : std::uint8_t {
  kDcd,  // the carrier detect line (a modem, or a cable that wires it)
  kKey,  // nothing: the first key starts a call (a cable without DCD)
};

// One serial line that serve answers, as --serial gives it.
struct SerialCallerLine {
  std::string device;  // an absolute path, such as /dev/ttyS0
  long bitsPerSecond = 38400;
  SerialCarrier carrier = SerialCarrier::kDcd;
  bool hardwareFlow = false;  // RTS/CTS
};

// The speeds --serial takes, slowest first.
extern const long kSerialSpeeds[];
extern const std::size_t kSerialSpeedCount;

// DEVICE[,OPTION...]: the device's absolute path, then in any order a speed
// from kSerialSpeeds, "nodcd" and "rtscts". False with a one-line problem.
bool ParseSerialLine(std::string_view text, SerialCallerLine& line, std::string& problem);

struct ServeOptions {
  // The telnet listener's address, used when `telnet` is set.
  ListenAddress listen;
  bool telnet = true;
  std::optional<ListenAddress> ssh;
  std::optional<ListenAddress> web;
  std::vector<SerialCallerLine> serial;  // each device once
  std::filesystem::path sshKey;          // empty: made in the BBS directory
  long sshGraceSeconds = 30;
  std::string webTitle;            // empty: the settings' bbsName, else "Rumour door"
  std::filesystem::path webXterm;  // empty: the copy built in
  long webMaxMessageBytes = 4096;
  std::string sysopWeb;  // empty: no sysop's page
  long loginSeconds = 120;
  std::filesystem::path bbsDir;
  std::filesystem::path workDir;
  std::vector<std::string> doorWords = DefaultDoorWords();
  NodeRange nodes;
  long minutes = 60;
  HostSettings settings;
  Utf8Choice utf8 = Utf8Choice::kAuto;
  std::filesystem::path runtimeDir;  // DefaultRuntimeDir(bbsDir) unless given
  long ansiWaitMs = 1500;
  long maxUnlogged = 32;
  long maxPerAddress = 4;
  std::vector<std::string> webOrigins;        // as given, besides the page's own
  std::vector<AddressPrefix> trustedProxies;  // none: no proxy is believed
  std::string user;                           // empty: stay who serve was started as
  bool allowRoot = false;
  std::filesystem::path logFile;  // empty: standard output
  std::string controlGroup;       // empty: serve's own user (and root) alone
  bool check = false;             // --check: check, do not serve
  bool help = false;              // --help: the rest is not read
  // How long the host's own prompts wait for a key before hanging up.
  long idleSeconds = 300;
};

// argv-style words after "serve", each option as --name VALUE or
// --name=VALUE, -h or --help anywhere. False with a one-line error naming the
// first option in the order given that is unknown, lacks its value or has a
// value that its check refuses.
bool ParseServeOptions(const std::vector<std::string_view>& args, ServeOptions& options,
                       std::string& error);

// What a reload of `running` from `next` (the same command line read again)
// cannot change while serve runs: the options' names, with what stays, such
// as "--nodes (1-4 stays)". Empty when all that differs may change.
std::vector<std::string> RestartOnlyChanges(const ServeOptions& running, const ServeOptions& next);
// `running` with everything a reload may change taken from `next`: the
// settings file and its address rules, the door, the minutes, the UTF-8
// choice and the prompts' timings. Calls that run keep what they started with.
void TakeReloadable(ServeOptions& running, const ServeOptions& next);

// What --help prints.
extern const char* const kServeUsage;

// Every option that serve takes ("--bbs", ...), as its command line declares them.
std::vector<std::string> ServeOptionNames();

// The socket of a node's console in the runtime directory.
std::filesystem::path NodeConsolePath(const std::filesystem::path& runtimeDir, int node);
