// The parts of doorhost that need no door: option texts, the settings file,
// DOOR32.SYS, the name editor, the cursor report, node locks and records,
// and starting a door process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bbs/call/caller_link.h"
#include "bbs/call/door_launch.h"
#include "bbs/settings/host_settings.h"
#include "bbs/settings/option_parsers.h"
#include "bbs/settings/serve_options.h"
#include "bbs/store/call_log.h"
#include "bbs/store/node_files.h"
#include "bbs/store/node_lock.h"
#include "formats/door32_sys.h"

namespace {

namespace fs = std::filesystem;

// A directory that lives as long as the object. The destructor removes it with all it holds, also
// when a failed ASSERT leaves the test early.
class ScratchDir {
 public:
  ScratchDir() {
    // mkdtemp writes the real name over the X's, so the text has to be a string that can be
    // changed, and it is copied to path_ only afterwards.
    std::string name = (fs::temp_directory_path() / "doorhost_pieces_XXXXXX").string();
    EXPECT_NE(mkdtemp(name.data()), nullptr);
    path_ = name;
  }
  ~ScratchDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(HostOptions, AddressesAndNodeRanges) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"127.0.0.1:2323", true, "127.0.0.1", 2323},
      {"[::1]:23", true, "::1", 23},
      {"0.0.0.0:65535", true, "0.0.0.0", 65535},
      {"localhost", false, "", 0},
      {":23", false, "", 0},
      {"h:0", false, "", 0},
      {"h:70000", false, "", 0},
      {"[::1]23", false, "", 0},
  };
  // The port is what follows the last colon outside the brackets, and the brackets are not part of
  // the host: "[::1]:23" gives "::1" and 23. Ports run from 1 to 65535, so 0 and 70000 are
  // refused.
  for (const Case& c : cases) {
    ListenAddress address;
    std::string error;
    EXPECT_EQ(ParseListenAddress(c.text, address, error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(address.host, c.host) << c.text;
      EXPECT_EQ(address.port, c.port) << c.text;
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }

  // A single number is a range of one, so "7" gives 7 to 7. Both ends have to lie within 1 to 255
  // and the first may not be above the last, which rules out "5-2".
  struct RangeCase {
    const char* text;
    bool ok;
    int first, last;
  } ranges[] = {{"1-32", true, 1, 32}, {"7", true, 7, 7},      {"1-255", true, 1, 255},
                {"0-3", false, 0, 0},  {"1-256", false, 0, 0}, {"5-2", false, 0, 0},
                {"1-", false, 0, 0},   {"a-b", false, 0, 0}};
  for (const RangeCase& c : ranges) {
    NodeRange range;
    std::string error;
    EXPECT_EQ(ParseNodeRange(c.text, range, error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(std::make_pair(range.first, range.last), std::make_pair(c.first, c.last));
    }
  }
}

TEST(HostOptions, DoorCommandWordsAndPlaceholders) {
  std::vector<std::string> words;
  std::string error;
  // The path is not quoted, so its blank splits it in two. A run of blanks counts as one, quotes
  // hold a word together and are dropped, and a backslash keeps a quote inside double quotes.
  ASSERT_TRUE(SplitCommandWords("/opt/my door/rumours  '{node}' \"say \\\"hi\\\"\"", words, error));
  EXPECT_EQ(words, (std::vector<std::string>{"/opt/my", "door/rumours", "{node}", "say \"hi\""}));
  // A quote that is never closed and a command without any word are both errors.
  EXPECT_FALSE(SplitCommandWords("door 'open", words, error));
  EXPECT_FALSE(SplitCommandWords("   ", words, error));

  // Both placeholders are there, so nothing is added at the end.
  EXPECT_EQ(ExpandDoorWords({"rumours", "{node}", "{mode}"}, 3, "menu"),
            (std::vector<std::string>{"rumours", "3", "menu"}));
  // Without placeholders the node and the mode are added as the last two words, in that order.
  EXPECT_EQ(ExpandDoorWords({"rumours"}, 12, "prompt"),
            (std::vector<std::string>{"rumours", "12", "prompt"}));
  // Each placeholder counts for itself and may be part of a word: the node is filled in here, and
  // only the mode is added.
  EXPECT_EQ(ExpandDoorWords({"run", "--node={node}"}, 4, "menu"),
            (std::vector<std::string>{"run", "--node=4", "menu"}));
}

TEST(HostOptions, DoorEnvironmentDropsTheDoorsOwnVariables) {
  // Stands for variables that the host inherited. One of them gets a new value in the call below
  // and the other gets none.
  setenv("DOOR_COM2", "stdio", 1);
  setenv("TORVIK", "C:\\OLD", 1);
  std::vector<std::string> env = DoorEnvironment({{"TORVIK", "D:\\"}, {"DOOR_COM1", "fd:3"}});
  unsetenv("DOOR_COM2");
  unsetenv("TORVIK");
  // Exactly one entry: with two of the same name it would depend on the reader which one the door
  // sees.
  EXPECT_EQ(std::count(env.begin(), env.end(), "TORVIK=D:\\"), 1);
  EXPECT_EQ(std::count(env.begin(), env.end(), "DOOR_COM1=fd:3"), 1);
  // DOOR_COM2 has to be gone although nothing replaces it, and the inherited TORVIK may not
  // survive beside the new one.
  for (const std::string& entry : env) {
    EXPECT_FALSE(entry.starts_with("DOOR_COM2=")) << entry;
    EXPECT_NE(entry, "TORVIK=C:\\OLD");
  }
}

TEST(HostOptions, ServeOptionsNeedTheBbsAndCheckValues) {
  // A real directory, because --bbs is refused when it names none, as the row with "/no/such/dir"
  // shows.
  ScratchDir dir;
  std::string bbs = dir.path().string();
  // 121 characters, more than the 108 bytes that Linux has for the path of a Unix socket.
  std::string longRuntime = "/" + std::string(120, 'r');
  struct Case {
    // The views point into bbs, longRuntime and the literals, so those two strings have to outlive
    // the table.
    std::vector<std::string_view> args;
    const char* errorPart;  // empty: accepted
  } cases[] = {
      {{"--bbs", bbs}, ""},
      {{"--bbs", bbs, "--nodes", "3-5", "--minutes", "15", "--utf8", "on"}, ""},
      {{}, "--bbs"},
      {{"--bbs", bbs, "--minutes"}, "needs a value"},
      {{"--bbs", bbs, "--minutes", "0"}, "--minutes"},
      {{"--bbs", bbs, "--utf8", "maybe"}, "--utf8"},
      {{"--bbs", bbs, "--nodes", "1-300"}, "--nodes"},
      {{"--bbs", "/no/such/dir"}, "--bbs"},
      {{"--bbs", bbs, "--colour", "7"}, "unexpected"},
      {{"--bbs", bbs, "--runtime", longRuntime}, "too long"},
      {{"--bbs", bbs, "--runtime", ""}, "--runtime"},
      {{"--bbs", bbs, "--log", ""}, "--log"},
      {{"--bbs", bbs, "--ssh-key", ""}, "--ssh-key"},
  };
  for (const Case& c : cases) {
    ServeOptions options;
    std::string error;
    bool ok = ParseServeOptions(c.args, options, error);
    EXPECT_EQ(ok, std::string_view(c.errorPart).empty()) << error;
    if (!ok) {
      EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
    }
  }
  ServeOptions options;
  std::string error;
  ASSERT_TRUE(ParseServeOptions({"--bbs", bbs}, options, error));
  // With --bbs alone the work directory is the BBS directory, and the host listens on the loopback
  // address only.
  EXPECT_EQ(options.workDir, options.bbsDir);
  EXPECT_EQ(options.listen.host, "127.0.0.1");
  EXPECT_EQ(options.listen.port, 2323);
}

TEST(HostSettingsFile, AppliesNamedValues) {
  HostSettings settings;
  std::string error;
  // These lines show what the format allows: a comment, an empty line, either line end, blanks
  // before the name, and "=" with or without blanks around it.
  ASSERT_TRUE(
      ParseHostSettings("# colours\n"
                        "statusFg = 14\r\n"
                        "  statusBg=4\n"
                        "\n"
                        "pageLength = 40\n"
                        "sysopMacro1 = @X0EHello\n"
                        "sysopMacro20 = \"  padded  \"\n",
                        "host.cfg", settings, error))
      << error;
  EXPECT_EQ(settings.statusFg, 14);
  EXPECT_EQ(settings.statusBg, 4);
  EXPECT_EQ(settings.pageLength, 40);
  // The macros count from 1 in the file and from 0 in the array, so sysopMacro1 is element 0 and
  // sysopMacro20 element 19.
  EXPECT_EQ(settings.sysopMacros[0], "@X0EHello");
  // The quotes are dropped and the blanks inside them are kept.
  EXPECT_EQ(settings.sysopMacros[19], "  padded  ");
  EXPECT_EQ(settings.statusPagedFg, 14);  // untouched default
}

TEST(HostSettingsFile, NamesTheBadLineAndChangesNothing) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"statusFg = 1\ncolour = 3\n", "host.cfg line 2: unknown setting \"colour\""},
      {"statusFg 3\n", "host.cfg line 1: expected NAME = VALUE"},
      {"statusBg = 8\n", "host.cfg line 1: \"8\" is not a whole number from 0 to 7"},
      {"pageLength = 0\n", "host.cfg line 1:"},
      {"sysopMacro21 = x\n", "unknown setting"},
      {"sysopMacro0 = x\n", "unknown setting"},
      {"sysopMacro2 = "
       "0123456789012345678901234567890123456789012345678901234567890123456\n",
       "at most 65"},
  };
  for (const Case& c : cases) {
    HostSettings settings;
    std::string error;
    EXPECT_FALSE(ParseHostSettings(c.text, "host.cfg", settings, error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(settings.statusFg, HostSettings{}.statusFg);
  }
}

constexpr const char* kDoor32 =
    "2\r\n7\r\n38400\r\nSome BBS 1.0\r\n12\r\nAnn Caller\r\nannie\r\n300\r\n45\r\n1\r\n3\r\n";

TEST(Door32File, ReadsTheElevenLines) {
  Door32Info info;
  std::string error;
  ASSERT_TRUE(ParseDoor32(kDoor32, info, error)) << error;
  EXPECT_EQ(info.commType, 2);
  EXPECT_EQ(info.handle, 7);
  EXPECT_EQ(info.baudRate, 38400);
  EXPECT_EQ(info.bbsName, "Some BBS 1.0");
  EXPECT_EQ(info.realName, "Ann Caller");
  EXPECT_EQ(info.alias, "annie");
  EXPECT_EQ(info.securityLevel, 255);  // 300 does not fit the door's byte
  EXPECT_EQ(info.minutesLeft, 45);
  EXPECT_EQ(info.emulation, 1);
  EXPECT_EQ(info.node, 3);

  // LF-only line ends and lines after the eleventh are fine too.
  ASSERT_TRUE(ParseDoor32("0\n0\n0\nX\n1\nBo\n\n10\n5\n0\n9\nextra\n", info, error)) << error;
  EXPECT_EQ(info.commType, 0);
  EXPECT_EQ(info.alias, "");
  EXPECT_EQ(info.node, 9);
}

TEST(Door32File, UtfEightNamesComeBackInCodePage437) {
  Door32Info info;
  std::string error;
  // Line 6 in UTF-8, line 7 already in code page 437 (82h is e acute there).
  ASSERT_TRUE(
      ParseDoor32("2\n7\n0\nX\n1\nZo\xC3\xAB \xC3\x9Cmlaut\nRen\x82\n10\n5\n1\n3\n", info, error))
      << error;
  // Two bytes of UTF-8 become one of the code page: C3h ABh is 89h, and C3h 9Ch is 9Ah.
  EXPECT_EQ(info.realName, "Zo\x89 \x9Amlaut");
  EXPECT_EQ(info.alias, "Ren\x82");
}

TEST(Door32File, NamesTheFirstBadLine) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "line 1 (comm type): missing"},
      {"3\n", "line 1 (comm type)"},
      {"2\nsock\n", "line 2 (comm handle)"},
      {"2\n7\n38400\nBBS\n1\nAnn\nann\n10\n", "line 9 (minutes left): missing"},
      {"2\n7\n38400\nBBS\n1\nAnn\nann\n10\nlots\n1\n3\n", "line 9 (minutes left)"},
      {"2\n7\n38400\nBBS\n1\n\n\n10\n5\n1\n3\n", "line 7 (alias): no name"},
      {"2\n7\n38400\nBBS\n1\nAnn\nann\n10\n5\n1\n256\n", "line 11 (node number)"},
      {"2\n7\n38400\nBBS\n1\nAnn\nann\n10\n5\n1\n0\n", "line 11 (node number)"},
      {"2\n7\n-1\nBBS\n1\nAnn\nann\n10\n5\n1\n3\n", "line 3 (baud rate)"},
  };
  for (const Case& c : cases) {
    Door32Info info;
    std::string error;
    EXPECT_FALSE(ParseDoor32(c.text, info, error)) << c.text;
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    // The error carries no line end, so that a command can put its own name before it and still
    // print one line.
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

// Feeds keys to an editor; the line when one ended, and all the echo.
std::pair<std::string, std::string> Edit(std::string_view keys, std::size_t max) {
  LineEditor editor(max);
  std::string echo;
  // The keys go in one byte at a time, so a UTF-8 character reaches the editor in pieces.
  for (char key : keys) {
    bool done = editor.Feed(static_cast<std::uint8_t>(key));
    // Taken after each key and before the line's end is looked at, so that the echo of the last
    // key is not lost. Each call hands over only what is new since the one before.
    echo += editor.TakeEcho();
    if (done) return {editor.line(), echo};
  }
  return {"<not ended>", echo};
}

TEST(NameEditor, EditsWithinTheLimit) {
  struct Case {
    const char* name;
    std::string keys;
    // Counted in characters, not bytes: three two-byte letters fill a limit of 3, and the next key
    // rings.
    std::size_t max;
    std::string line;
    // Each erased character is "\b \b" here: one step back, a blank over it and a step back again.
    std::string echo;
  } cases[] = {
      {"plain", "Ann\r", 30, "Ann", "Ann"},
      {"LF ends too", "Bo\n", 30, "Bo", "Bo"},
      {"backspace and delete", "Anx\bn\x7F\x7Fnn\r", 30, "Ann", "Anx\b \bn\b \b\b \bnn"},
      {"backspace on empty", "\bA\r", 30, "A", "A"},
      {"ctrl-U clears",
       "xy\x15"
       "Al\r",
       30, "Al", "xy\b \b\b \bAl"},
      {"limit rings", "abcd\r", 3, "abc", "abc\a"},
      {"cursor keys ignored", "A\x1b[D\x1bOBb\r", 30, "Ab", "Ab"},
      {"controls ignored", "A\x01\tB\r", 30, "AB", "AB"},
      {"code page letters kept", "Ren\x82\r", 30, "Ren\x82", "Ren\x82"},
      // A UTF-8 character is one character: for the limit and for Backspace.
      {"utf-8 backspace takes the character", "Zo\xC3\xAB\b\xC3\xA9\r", 30, "Zo\xC3\xA9",
       "Zo\xC3\xAB\b \b\xC3\xA9"},
      {"utf-8 within the limit", "\xC3\xA9\xC3\xA9\xC3\xA9x\r", 3, "\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9\xC3\xA9\a"},
      {"ctrl-U erases a column per character",
       "\xE2\x96\xA0"
       "a\x15\r",
       30, "",
       "\xE2\x96\xA0"
       "a\b \b\b \b"},
  };
  // The third row, traced: "Anx" loses its x to Backspace, n makes it "Ann", two deletes leave
  // "A", and "nn" completes it. In the last row four bytes make two characters, so ctrl-U sends
  // two erasures.
  for (const Case& c : cases) {
    auto [line, echo] = Edit(c.keys, c.max);
    EXPECT_EQ(line, c.line) << c.name;
    EXPECT_EQ(echo, c.echo) << c.name;
  }
  // Only the ends are trimmed; the two blanks between the names stay.
  EXPECT_EQ(TrimBlanks("  Ann  Caller "), "Ann  Caller");
}

TEST(NameEditor, AnOfferedNameIsOnTheLineToTakeOrEdit) {
  LineEditor taken(30);
  taken.Offer("annie\r\x1b");  // line ends and controls in an offer are left out
  EXPECT_EQ(taken.TakeEcho(), "annie");
  // The line ends only now, with a key that was typed: the line end inside the offer did not end
  // it.
  EXPECT_TRUE(taken.Feed('\r'));
  EXPECT_EQ(taken.line(), "annie");

  LineEditor edited(30);
  edited.Offer("annie");
  // Two Backspaces take "ie" off the offer and A is added. Going over a std::string leaves out the
  // zero byte that the bare literal would add as a last key.
  for (char key : std::string("\b\bA\r")) edited.Feed(static_cast<std::uint8_t>(key));
  EXPECT_EQ(edited.line(), "annA");
}

TEST(CursorReport, FoundAmongOtherBytes) {
  struct Case {
    std::string bytes;
    bool found;
    int row, column;
  } cases[] = {
      {"\x1b[12;40R", true, 12, 40},   {"typed\x1b[1;2Rmore", true, 1, 2},
      {"\x1b[A\x1b[3;4R", true, 3, 4}, {"\x1b[12;40", false, 0, 0},
      {"\x1b[;4R", false, 0, 0},       {"\x1b[6n", false, 0, 0},
      {"12;40R", false, 0, 0},
  };
  // A report is ESC [ row ; column R, and both numbers have to be there. The cursor key before one
  // is passed over, a report cut short is not found, and ESC [ 6 n is the question rather than the
  // answer.
  for (const Case& c : cases) {
    std::optional<CursorReport> report = FindCursorReport(c.bytes);
    // This has to stop the test, because the checks below read the report and there may be none.
    ASSERT_EQ(report.has_value(), c.found) << c.bytes;
    if (c.found) {
      EXPECT_EQ(report->row, c.row);
      EXPECT_EQ(report->column, c.column);
    }
  }
}

TEST(NodeLocks, LowestFreeNodeAndNeverTwoHolders) {
  ScratchDir dir;
  std::string error;
  NodeLock a, b, c;
  ASSERT_TRUE(NodeLock::Lowest(dir.path(), 1, 3, a, error));
  ASSERT_TRUE(NodeLock::Lowest(dir.path(), 1, 3, b, error));
  EXPECT_EQ(a.node(), 1);
  EXPECT_EQ(b.node(), 2);

  // Locks are per open file, so a second open in this process is refused too.
  pid_t holder = 0;
  NodeLock again;
  EXPECT_FALSE(NodeLock::TryNode(dir.path(), 1, again, holder, error));
  // False with an empty error means that the node is taken; a real failure would come with a text.
  EXPECT_TRUE(error.empty());
  // The holder is the pid of the process with the lock, which here is this one.
  EXPECT_EQ(holder, getpid());

  a.Release();
  ASSERT_TRUE(NodeLock::Lowest(dir.path(), 1, 3, c, error));
  // The freed node 1 comes before node 3, which nobody has held yet.
  EXPECT_EQ(c.node(), 1);
  NodeLock d, e;
  ASSERT_TRUE(NodeLock::Lowest(dir.path(), 1, 3, d, error));
  EXPECT_EQ(d.node(), 3);
  // b, c and d now hold nodes 2, 1 and 3. A full range is no failure, so the error stays empty
  // here too.
  EXPECT_FALSE(NodeLock::Lowest(dir.path(), 1, 3, e, error));
  EXPECT_TRUE(error.empty());
}

TEST(NodeLocks, ALockDiesWithItsProcess) {
  ScratchDir dir;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    NodeLock lock;
    pid_t holder = 0;
    std::string error;
    bool took = NodeLock::TryNode(dir.path(), 5, lock, holder, error);
    // Tells the parent whether the lock was taken. The parent's read blocks until this byte comes,
    // so it never tries the node too early.
    char byte = took ? 1 : 0;
    [[maybe_unused]] ssize_t n = write(ready[1], &byte, 1);
    // Keeps the process, and with it the lock, alive until the parent kills it.
    pause();
    // _exit runs no destructors, so this copy of dir would not remove the directory that the
    // parent is still using.
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);

  NodeLock lock;
  pid_t holder = 0;
  std::string error;
  EXPECT_FALSE(NodeLock::TryNode(dir.path(), 5, lock, holder, error));
  EXPECT_EQ(holder, child);

  // SIGKILL cannot be caught, so the child gets no chance to release anything: the lock has to go
  // with the process.
  kill(child, SIGKILL);
  // Once this returns the child is gone and its descriptors are closed. Without the wait, the next
  // attempt could still find the lock held.
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(NodeLock::TryNode(dir.path(), 5, lock, holder, error)) << error;
  close(ready[0]);
  close(ready[1]);
}

TEST(NodeRecords, CallerAndSettingsReachTheRecords) {
  HostSettings settings;
  settings.statusFg = 11;
  settings.pageLength = 33;
  settings.captureOn = 1;
  settings.sysopMacros[4] = "@X0AMacro five";
  NodeCaller caller;
  // The record has room for 30 characters of it, which is why the check below ends at "thi".
  caller.name = "A name that is longer than thirty characters";
  caller.timeLeftSeconds = 1800;
  caller.ansi = false;

  HostNodeConfig config = MakeNodeConfig(settings);
  EXPECT_EQ(config.DropFileDir(), "D:");
  EXPECT_EQ(config.CaptureDir(), "D:");
  EXPECT_EQ(config.ComPortNumber(), 1);
  EXPECT_EQ(config.StatusFg(), 11);
  // Element 4 of the settings is macro 5 in the record, which counts from 1; the one after it was
  // never set and comes back empty.
  EXPECT_EQ(config.SysopMacro(5), "@X0AMacro five");
  EXPECT_EQ(config.SysopMacro(6), "");

  DropFileRecord drop = MakeDropRecord(caller, settings);
  EXPECT_EQ(drop.UserName(), "A name that is longer than thi");
  EXPECT_EQ(drop.TimeLeftSeconds(), 1800);
  // The record is made from both sources: name, time and ANSI from the caller, page length and
  // capture from the settings.
  EXPECT_EQ(drop.PageLength(), 33);
  EXPECT_EQ(drop.Graphics(), "");
  EXPECT_EQ(drop.CaptureOn(), 1);
  EXPECT_EQ(drop.LocalMode(), 0);
  EXPECT_EQ(drop.BaudRate(), 0);
  caller.ansi = true;
  // Made anew, since the record above was filled before the caller changed.
  EXPECT_EQ(MakeDropRecord(caller, settings).Graphics(), "ANS");
}

TEST(NodeRecords, WrittenWholeAndReplacedInOneStep) {
  ScratchDir dir;
  NodeCaller caller;
  caller.name = "Ann";
  std::string error;
  fs::path drop = DropPath(dir.path(), 4);
  ASSERT_TRUE(
      WriteNodeRecords(dir.path(), 4, MakeNodeConfig({}), MakeDropRecord(caller, {}), error))
      << error;
  // Both writes carry the same content, so comparing the bytes would not show whether the file was
  // replaced; the stamp does.
  FileStamp first = StampOf(drop);
  ASSERT_TRUE(
      WriteNodeRecords(dir.path(), 4, MakeNodeConfig({}), MakeDropRecord(caller, {}), error));
  EXPECT_FALSE(StampOf(drop) == first);  // a new file, renamed over the old one
  EXPECT_EQ(fs::file_size(ConfigPath(dir.path(), 4)), HostNodeConfig::kSize);
  EXPECT_EQ(fs::file_size(drop), DropFileRecord::kSize);
  int files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
  // The two are the config file and the drop file of node 4.
  EXPECT_EQ(files, 2);  // no temporary left behind

  DropFileRecord back;
  ASSERT_TRUE(ReadDropRecord(dir.path(), 4, back));
  EXPECT_EQ(back.UserName(), "Ann");
  // The stream is a temporary that closes at the end of this statement, so the five bytes are in
  // the file before it is read.
  std::ofstream(drop, std::ios::binary | std::ios::trunc) << "short";
  // A file that is not a whole record is refused, not taken as a partly filled one.
  EXPECT_FALSE(ReadDropRecord(dir.path(), 4, back));

  // A directory that cannot be written to fails and says so.
  EXPECT_FALSE(WriteNodeRecords(dir.path() / "missing", 4, MakeNodeConfig({}),
                                MakeDropRecord(caller, {}), error));
  EXPECT_NE(error.find("cannot write"), std::string::npos);
}

TEST(CallLog, OneLineWithTheNameQuoted) {
  CallRecord call;
  call.node = 2;
  // A quote, a byte above 7Fh and a line end. They are written as \x22, \x82 and \x0A, so the name
  // can neither close its quotes nor start a new line in the log.
  call.name = "Ann \"A\" Ren\x82\n";
  call.peer = "127.0.0.1";
  call.doorRuns = 1;
  call.doorEnd = "carrier-lost";
  call.callEnd = "caller-gone";
  call.secondsUsed = 75;
  call.via = "ssh";
  std::string line = FormatCallRecord(call);
  // The transport is the last field, after the fields of the older line.
  EXPECT_TRUE(
      line.ends_with(" node=2 name=\"Ann \\x22A\\x22 Ren\\x82\\x0A\" from=127.0.0.1 runs=1 "
                     "door=carrier-lost end=caller-gone used=75s via=ssh"))
      << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // Node 0 stands for a call that had no node, and the log shows it as "-".
  call.node = 0;
  EXPECT_NE(FormatCallRecord(call).find(" node=- "), std::string::npos);
}

TEST(DoorLaunch, ExitCodeAndTheTailOfStandardError) {
  // A door that says a lot on standard error as it ends: the host keeps the
  // last 4 KiB of it, however much of it arrives after the exit.
  DoorLaunch launch;
  // 700 lines of 17 bytes and one of 11 make 11911 bytes, nearly three times what is kept, so the
  // start has to be dropped while the last words remain.
  launch.args = {"/bin/sh", "-c",
                 "i=0; while [ $i -lt 700 ]; do echo 'line of the door' >&2; "
                 "i=$((i+1)); done; echo last words >&2; exit 3"};
  DoorEnd end = RunDoor(launch);
  ASSERT_TRUE(end.started) << end.startError;
  EXPECT_EQ(end.exitCode, 3);
  // The door ended by itself, so there is an exit code and no signal.
  EXPECT_EQ(end.signal, 0);
  EXPECT_EQ(end.errorText.size(), 4096u);
  EXPECT_TRUE(end.errorText.ends_with("line of the door\nlast words\n"));

  // A door that cannot be started says why and is not taken as started.
  launch.args = {"/nonexistent/door"};
  end = RunDoor(launch);
  EXPECT_FALSE(end.started);
  EXPECT_NE(end.startError.find("/nonexistent/door"), std::string::npos);
}

TEST(DoorLaunch, TheDoorGetsTheCallerAndTheLockAndNothingElse) {
  ScratchDir dir;
  // The lock opened as the lowest free descriptor, 3, where the caller's
  // descriptor is to go (as in a call's process): it has to move aside.
  int saved3 = fcntl(3, F_DUPFD_CLOEXEC, 10);
  // Makes 3 the lowest free number for the lock below. The copy in saved3 is at 10 or above, or -1
  // if 3 was not open, and then there is nothing to close or put back.
  if (saved3 >= 0) close(3);
  NodeLock lock;
  pid_t holder = 0;
  std::string error;
  ASSERT_TRUE(NodeLock::TryNode(dir.path(), 1, lock, holder, error)) << error;
  // The rest of the test means something only if the lock really got this number.
  ASSERT_EQ(lock.fd(), 3);
  int caller[2];
  // Both ends are close-on-exec, so the door can have one only because the launch hands it over.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, caller), 0);
  // A descriptor of the host's that is not close-on-exec, as a library's
  // might be: the door must not get it.
  int stray[2];
  ASSERT_EQ(pipe(stray), 0);
  struct stat strayInfo {};
  // The inode number identifies this pipe in the door's list, where a pipe shows as
  // "pipe:[number]". It is taken now because the pipe is closed before the check.
  ASSERT_EQ(fstat(stray[0], &strayInfo), 0);

  DoorLaunch launch;
  // The door lists what its own descriptors point to, on standard error, because that is the
  // stream RunDoor gives back.
  launch.args = {"/bin/sh", "-c", "for f in /proc/$$/fd/*; do readlink $f; done >&2"};
  launch.callerFd = caller[1];
  // The same number as lockFd. Putting the caller on 3 straight away would close the lock there,
  // so the lock has to be moved first.
  launch.callerFdNumber = 3;
  launch.lockFd = 3;
  DoorEnd end = RunDoor(launch);

  // Released before 3 is restored: the other way round, the release would close the descriptor
  // just put back. All of this comes before the ASSERT, so that a failure does not leave
  // descriptors changed for later tests.
  lock.Release();
  if (saved3 >= 0) {
    dup3(saved3, 3, O_CLOEXEC);
    close(saved3);
  }
  for (int fd : {caller[0], caller[1], stray[0], stray[1]}) close(fd);
  ASSERT_TRUE(end.started) << end.startError;
  // The socket is the caller and node1.lock the lock: these two have to be there, and the stray
  // pipe may not.
  EXPECT_NE(end.errorText.find("socket:"), std::string::npos) << end.errorText;
  EXPECT_NE(end.errorText.find("node1.lock"), std::string::npos) << end.errorText;
  std::string strayName = "pipe:[" + std::to_string(strayInfo.st_ino) + "]";
  EXPECT_EQ(end.errorText.find(strayName), std::string::npos) << end.errorText;
}

}  // namespace
