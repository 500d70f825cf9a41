// doorhost serve as a whole program: telnet callers on nodes of their own,
// the host menu between door runs, callers who drop, a stop by SIGTERM, a
// flood of connections, unusable lock files, the call log's file, the ways
// in it listens on and ended calls reaped. (SSH and web callers are in
// tests/transports/.)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "bbs/serve_fixture.h"
#include "bbs/settings/option_parsers.h"
#include "bbs/transports/admission.h"
#include "bbs/transports/web_transport.h"

namespace doorhost_test {
namespace {

namespace fs = std::filesystem;
using e2e::TelnetClient;

// Starts the real serve program for each test, calls it over loopback sockets and judges it by
// what callers receive, what it prints or logs, the drop files of each node and its processes.
// Most tests go through StartServe; those that need something in place first call MakeFiles and
// start server_ themselves. LogIn brings a caller as far as the door's menu, while Connect leaves
// the terminal's questions to the test. Since serve works at its own pace, the tests wait for a
// text, a log line or a process count before looking at files that depend on it.
class Serve : public ServeFixture {};

// A connection that says nothing, from `from` (any loopback address); -1 when
// it cannot be made.
int Silent(std::uint16_t port, const char* from = nullptr) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The source port stays 0, so the kernel picks one. A source address of its own lets one test
  // look like callers from several hosts to limits counted by address.
  if (from != nullptr) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What arrives on a connection until the far end closes it or the time is up.
std::string ReadToClose(int fd, int timeoutMs = 10000) {
  std::string text;
  // Each round counts as 50 ms even when data comes at once, so the default allows 200 rounds of
  // up to 512 bytes, 102400 in all. The descriptor stays open and is the caller's to close.
  for (int waited = 0; waited < timeoutMs; waited += 50) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, 50) <= 0) continue;
    char buffer[512];
    ssize_t n = read(fd, buffer, sizeof buffer);
    // A reset connection (-1) ends the text just as an orderly close (0) does.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

bool WaitForFileText(const fs::path& file, const std::string& text, int timeoutMs = 20000) {
  for (int waited = 0; waited < timeoutMs; waited += 20) {
    // An empty text is found in any file, so passing "" waits only until the file exists.
    if (fs::exists(file) && e2e::ReadFile(file).find(text) != std::string::npos) return true;
    poll(nullptr, 0, 20);
  }
  return false;
}

TEST_F(Serve, TwoCallersGetNodesOneAndTwoAndShareTheRumours) {
  StartServe();
  TelnetClient ann, bob;
  LogIn(ann, "Ann Caller");
  LogIn(bob, "Bob");
  EXPECT_EQ(Drop(1).UserName(), "Ann Caller");
  EXPECT_EQ(Drop(2).UserName(), "Bob");
  EXPECT_EQ(Drop(1).Graphics(), "ANS");
  EXPECT_EQ(Drop(2).TimeLeftSeconds(), 3600);

  ann.Send("A");
  ASSERT_TRUE(ann.WaitFor("for the colors")) << ann.received();
  ann.Send("@X0EThe mill is haunted\r");
  ASSERT_TRUE(ann.WaitFor("save this crap? [y,n]"));
  // Clears what has arrived, so that the wait below needs a newly drawn menu and is not met by the
  // one from the login.
  ann.Take();
  ann.Send("Y");
  ASSERT_TRUE(ann.WaitFor(kDoorMenu));
  // Bob is on another node and logged in before the rumour was saved; seeing it shows that both
  // doors work on the same rumours.
  bob.Send("V");
  ASSERT_TRUE(bob.WaitFor("The mill is haunted")) << bob.received();
  ASSERT_TRUE(bob.WaitFor("Space to Resume"));
  bob.Take();
  bob.Send(" ");
  ASSERT_TRUE(bob.WaitFor(kDoorMenu));

  for (TelnetClient* caller : {&ann, &bob}) {
    caller->Take();
    caller->Send("G");
    ASSERT_TRUE(caller->WaitFor(kHostMenu)) << caller->received();
    caller->Send("h");
    EXPECT_TRUE(caller->WaitForClose());
    EXPECT_NE(caller->received().find("Goodbye"), std::string::npos);
  }
  // One door run each, left through the door's own menu, then a hang-up at the host menu.
  EXPECT_TRUE(ServerSays("node=1 name=\"Ann Caller\" from=127.0.0.1 runs=1 door=left end=hangup"));
  EXPECT_TRUE(ServerSays("node=2 name=\"Bob\" from=127.0.0.1 runs=1 door=left end=hangup"));
}

TEST_F(Serve, ACallerWhoDropsMidDoorFreesTheNodeWithCarrierLost) {
  StartServe();
  TelnetClient ann, bob;
  LogIn(ann, "Ann");
  ann.Close();
  // The log line marks the end of the call. Waiting for it keeps the flag below from being read
  // too early, and node 1 from still being taken when Bob calls.
  ASSERT_TRUE(ServerSays("node=1 name=\"Ann\""));
  EXPECT_TRUE(ServerSays("door=carrier-lost end=caller-gone")) << server_->output();
  EXPECT_NE(Drop(1).CarrierLostFlag(), 0);

  LogIn(bob, "Bob");
  EXPECT_EQ(Drop(1).UserName(), "Bob");  // node 1 again, not node 2
  // Ann's call left the flag set in this node's record; Bob's must start with it cleared.
  EXPECT_EQ(Drop(1).CarrierLostFlag(), 0);
}

TEST_F(Serve, TheHostMenuRunsPromptModeAndMenuModeAgain) {
  StartServe({}, "@X0AOnly one rumour here\r\n");
  TelnetClient ann;
  LogIn(ann, "Ann");
  ann.Send("G");
  ASSERT_TRUE(ann.WaitFor(kHostMenu)) << ann.received();
  EXPECT_NE(ann.received().find("Ann, you have 60 minutes left."), std::string::npos)
      << ann.received();
  ann.Take();
  ann.Send("p");
  ASSERT_TRUE(ann.WaitFor("Only one rumour here")) << ann.received();
  ASSERT_TRUE(ann.WaitFor(kHostMenu));
  ann.Take();
  // The stray key must neither end the call nor count as a run: the M after it still works.
  ann.Send("x");  // not a choice
  ann.Send("M");
  ASSERT_TRUE(ann.WaitFor(kDoorMenu)) << ann.received();
  ann.Send("G");
  ASSERT_TRUE(ann.WaitFor(kHostMenu));
  ann.Send("H");
  EXPECT_TRUE(ann.WaitForClose());
  // Three runs: the menu at login, prompt mode by "p" and the menu again by "M".
  EXPECT_TRUE(ServerSays("node=1 name=\"Ann\" from=127.0.0.1 runs=3 door=left end=hangup"));
}

TEST_F(Serve, WithoutAnAnswerToTheCursorRequestTheCallerIsAsked) {
  StartServe({"--ansi-wait", "100", "--utf8", "auto"});
  TelnetClient ann;
  // Connect and not LogIn, because LogIn would get past the cursor request that has to go
  // unanswered here for the 100 ms of --ansi-wait.
  Connect(ann, "Ann");
  ASSERT_TRUE(ann.WaitFor("Does your terminal show ANSI colour? (Y/N) ")) << ann.received();
  ann.Send("n");
  ASSERT_TRUE(ann.WaitFor("small square")) << ann.received();
  ann.Send("n");
  ASSERT_TRUE(ann.WaitFor(kDoorMenu)) << ann.received();
  // Empty where a caller with ANSI has "ANS", so the door is told of the answer as well.
  EXPECT_EQ(Drop(1).Graphics(), "");
  // Plain text: no colour sequences in the door's menu.
  std::string menu = ann.received().substr(ann.received().find("small square"));
  EXPECT_EQ(menu.find("\x1b[1;36m"), std::string::npos);
}

TEST_F(Serve, SigtermTellsTheCallersAndEndsTheirDoorsThroughCarrierLoss) {
  StartServe();
  TelnetClient ann, bob;
  LogIn(ann, "Ann");
  LogIn(bob, "Bob");
  // Only serve gets the signal; the calls and their doors have to be ended by it.
  ASSERT_EQ(kill(server_->pid(), SIGTERM), 0);
  for (TelnetClient* caller : {&ann, &bob}) {
    EXPECT_TRUE(caller->WaitForClose(30000));
    EXPECT_NE(caller->received().find("The host is shutting down"), std::string::npos);
  }
  EXPECT_EQ(server_->Wait(40000), 0) << server_->errors();
  for (int node : {1, 2}) {
    DropFileRecord drop = Drop(node);
    EXPECT_NE(drop.CarrierLostFlag(), 0) << node;
    // Of 3600 seconds more than 3000 must remain: the door is ended by the carrier flag, not by
    // taking the caller's time away.
    EXPECT_GT(drop.TimeLeftSeconds(), 3000) << node;
  }
  EXPECT_NE(server_->output().find("door=shutdown end=shutdown"), std::string::npos)
      << server_->output();
  // Nothing half-written is left: only the records, the locks and no temporaries.
  for (const auto& entry : fs::directory_iterator(bbsDir())) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name.starts_with("CONFIG.") || name.starts_with("KVDOOR.") ||
                name.ends_with(".lock"))
        << name;
  }
}

TEST_F(Serve, Utf8CallersSeeTheGlyphsAndTypeIntoCodePage437) {
  StartServe({"--utf8", "auto"});
  // The menu screen starts with the small square, FEh.
  e2e::WriteFile(doorDir() / "vornhald.pcb", "\xFE Add a rumour of your own\r\n");
  TelnetClient ann;
  Connect(ann, "Ann");
  ASSERT_TRUE(ann.WaitFor("\x1b[6n"));
  ann.Send("\x1b[24;1R");
  // The second request follows U+25A0 sent as UTF-8: one column on this terminal.
  ASSERT_TRUE(ann.WaitFor("\xE2\x96\xA0\x1b[6n")) << ann.received();
  // Column 2 after column 1 means that the three bytes were drawn as one character. A terminal
  // showing each byte by itself would answer with column 4.
  ann.Send("\x1b[24;2R");
  ASSERT_TRUE(ann.WaitFor("\xE2\x96\xA0 Add a rumour of your own")) << ann.received();
  ann.Send("A");
  ASSERT_TRUE(ann.WaitFor("for the colors"));
  ann.Send("caf\xC3\xA9\r");
  ASSERT_TRUE(ann.WaitFor("save this crap? [y,n]"));
  ann.Take();
  ann.Send("y");
  ASSERT_TRUE(ann.WaitFor(kDoorMenu));
  // The two bytes typed for the accented e, C3 A9, are stored as the single code page 437 byte
  // 82h.
  EXPECT_NE(Rumours().find("caf\x82\r\n"), std::string::npos) << Rumours();
}

TEST_F(Serve, AllNodesBusyTurnsTheNextCallerAwayBeforeTheName) {
  // A range of one node: Ann fills it, and the record's number shows that counting starts at 7 and
  // not at 1.
  StartServe({"--nodes", "7-7"});
  TelnetClient ann, bob;
  LogIn(ann, "Ann");
  EXPECT_EQ(Drop(7).UserName(), "Ann");
  // A bare Connect, as no name can be given: the line has to close before it is asked for.
  ASSERT_TRUE(bob.Connect(port_));
  EXPECT_TRUE(bob.WaitForClose());
  EXPECT_NE(bob.received().find("All nodes are busy"), std::string::npos) << bob.received();
  EXPECT_EQ(bob.received().find("What is your name?"), std::string::npos) << bob.received();
  EXPECT_TRUE(ServerSays("node=- name=\"\""));
  EXPECT_TRUE(ServerSays("end=no-node"));
}

}  // namespace
}  // namespace doorhost_test

namespace doorhost_test {
namespace {

TEST_F(Serve, AFloodOfSilentConnectionsStaysBoundedAndARealCallerGetsInAfter) {
  StartServe();  // four from one address without a node, by default
  std::vector<int> flood;
  for (int i = 0; i < 300; ++i) {
    int fd = Silent(port_);
    // Connections over the cap succeed too; they are accepted first, then told and closed.
    ASSERT_GE(fd, 0) << i;
    flood.push_back(fd);
  }
  // The last one is over the cap: one line, then closed, with no process.
  std::string told = ReadToClose(flood.back());
  EXPECT_EQ(told, kTooManyCallersLine);
  // One process for each of the four connections that wait for a node, none for the other 296.
  EXPECT_EQ(CallProcesses(), 4);
  EXPECT_TRUE(ServerSays("turning callers away: 4 callers from 127.0.0.1 have no node yet"));

  for (int fd : flood) close(fd);
  // The four waiting calls must be gone before Ann dials, or her address would still be at its cap
  // and she would be turned away.
  ASSERT_TRUE(WaitForCallProcesses(0));
  TelnetClient ann;
  LogIn(ann, "Ann");
  EXPECT_EQ(Drop(1).UserName(), "Ann");
  // 300 connections less the 4 that were let in.
  EXPECT_TRUE(ServerSays("taking callers again, 296 turned away")) << server_->errors();
}

TEST_F(Serve, AFloodOfSshHandshakesLeavesTelnetAndTheWebOpen) {
  const bool web = XtermBuiltIn();
  std::uint16_t ssh = e2e::FreePort(), webPort = e2e::FreePort();
  std::vector<std::string> extra = {"--ssh", std::to_string(ssh), "--max-unlogged", "8"};
  if (web) extra.insert(extra.end(), {"--web", std::to_string(webPort)});
  StartServe(extra);
  // Ten addresses at the per-address cap each: the SSH cap is full.
  std::vector<int> flood;
  for (int i = 0; i < 10; ++i) {
    std::string from = "127.0.0." + std::to_string(i + 2);
    for (int j = 0; j < 4; ++j) {
      int fd = Silent(ssh, from.c_str());
      ASSERT_GE(fd, 0) << from;
      flood.push_back(fd);
    }
  }
  EXPECT_TRUE(ServerSays("turning callers away: 8 ssh connections have no node yet"))
      << server_->errors();
  EXPECT_EQ(ReadToClose(flood.back()), kTooManyCallersLine);

  TelnetClient ann;
  LogIn(ann, "Ann");
  EXPECT_EQ(Drop(1).UserName(), "Ann");
  if (web) {
    int page = Silent(webPort);
    ASSERT_GE(page, 0);
    // Connection: close makes the server end the line after its answer, so ReadToClose need not
    // run into its time limit.
    const std::string get = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(send(page, get.data(), get.size(), 0), static_cast<ssize_t>(get.size()));
    std::string answer = ReadToClose(page);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 200);
    close(page);
  }
  for (int fd : flood) close(fd);
}

TEST_F(Serve, AnUnusableLockFileCostsOnlyItsNode) {
  MakeFiles();
  // Both obstacles have to be there before serve starts: a directory and a symbolic link where the
  // first two lock files belong.
  fs::create_directory(bbsDir() / "node1.lock");
  e2e::WriteFile(dir_.path() / "elsewhere", "keep me");
  fs::create_symlink(dir_.path() / "elsewhere", bbsDir() / "node2.lock");
  server_ = std::make_unique<e2e::Process>(ServeOptions({"--nodes", "1-3"}));
  ASSERT_TRUE(ServerSays("listening on"));
  TelnetClient ann;
  LogIn(ann, "Ann");
  EXPECT_EQ(Drop(3).UserName(), "Ann");
  EXPECT_TRUE(ServerSays("node 1 skipped: cannot open " + (bbsDir() / "node1.lock").string() +
                         ": Is a directory"));
  EXPECT_TRUE(ServerSays("node 2 skipped: cannot open " + (bbsDir() / "node2.lock").string()));
  // The link must not be followed: the file it points to keeps its content.
  EXPECT_EQ(e2e::ReadFile(dir_.path() / "elsewhere"), "keep me");
  struct stat info {};
  ASSERT_EQ(stat((bbsDir() / "node3.lock").c_str(), &info), 0);
  // The mask 07777 takes in the setuid, setgid and sticky bits, so those must be clear as well.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(Serve, TheLogFileIsReopenedOnSighupAndNoCallEndsForIt) {
  fs::path log = dir_.path() / "calls.log";
  StartServe({"--log", log.string()});
  TelnetClient ann, bob;
  LogIn(ann, "Ann");
  ann.Close();
  // Ann's line has to be in the file before the rename, or it could land in the new one and fail
  // the check at the end.
  ASSERT_TRUE(WaitForFileText(log, "name=\"Ann\""));
  EXPECT_EQ(server_->output().find("name="), std::string::npos) << "the log is not on stdout";

  LogIn(bob, "Bob");
  // A rename alone does not move an open log: writes through the old descriptor would go on into
  // calls.log.1. SIGHUP is what makes serve open the name anew.
  fs::rename(log, dir_.path() / "calls.log.1");
  ASSERT_EQ(kill(server_->pid(), SIGHUP), 0);
  // serve itself makes the new file at the name, before any call ends.
  ASSERT_TRUE(WaitForFileText(log, ""));
  // A hang-up of serve's terminal reaches the calls' processes too: Bob stays.
  for (pid_t call : CallPids()) kill(call, SIGHUP);
  bob.Send("G");
  ASSERT_TRUE(bob.WaitFor(kHostMenu)) << bob.received();
  bob.Send("h");
  EXPECT_TRUE(bob.WaitForClose());
  // Bob's call began before the rename; its line goes to the file at the name.
  ASSERT_TRUE(WaitForFileText(log, "name=\"Bob\" from=127.0.0.1 runs=1 door=left end=hangup"));
  // Each name is in one file only: nothing was copied to the new file, and nothing was added to
  // the old one after the signal.
  EXPECT_EQ(e2e::ReadFile(log).find("Ann"), std::string::npos);
  EXPECT_EQ(e2e::ReadFile(dir_.path() / "calls.log.1").find("Bob"), std::string::npos);
}

TEST_F(Serve, RecordsFollowTheUmaskAndTheDefaultRuntimeDirIsInTheBbsDirectory) {
  MakeFiles();
  // A new process inherits the umask, so it is set just for the start and put back at once, before
  // the test makes files of its own. Under 077 a file asked for with mode 0666 comes out as 0600.
  mode_t before = umask(077);
  server_ = std::make_unique<e2e::Process>(ServeOptions({}, /*ownRuntime=*/false));
  umask(before);
  ASSERT_TRUE(ServerSays("listening on")) << server_->errors();
  TelnetClient ann;
  // The records of node 1 are looked at during her call, which stays open to the end of the test,
  // as does the console socket checked last.
  LogIn(ann, "Ann");
  struct stat info {};
  ASSERT_EQ(stat((bbsDir() / "CONFIG.1").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((bbsDir() / "KVDOOR.1").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // No XDG_RUNTIME_DIR in the test's environment: the consoles are beside the records, in a
  // folder of this host's own.
  for (const fs::path& dir :
       {bbsDir() / "doorhost-run", bbsDir() / "doorhost-run" / ThisHostName()}) {
    // lstat does not follow links, so a symbolic link to a directory would fail the check.
    ASSERT_EQ(lstat(dir.c_str(), &info), 0) << dir;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << dir;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
  }
  EXPECT_TRUE(fs::exists(bbsDir() / "doorhost-run" / ThisHostName() / "node1.sock"));
}

TEST_F(Serve, ACallThatEndsIsReapedAtOnceThoughServeSleepsUntilSomethingHappens) {
  StartServe();
  // The second round shows that serve still wakes for an ended call after it has reaped one and
  // gone back to sleep.
  for (const char* name : {"Ann", "Bob"}) {
    TelnetClient caller;
    LogIn(caller, name);
    caller.Send("G");
    ASSERT_TRUE(caller.WaitFor(kHostMenu)) << caller.received();
    caller.Send("h");
    EXPECT_TRUE(caller.WaitForClose());
    // serve wakes for the call's end: no process is left, not even one
    // waiting to be reaped.
    bool reaped = false;
    for (int waited = 0; waited < 20000 && !reaped; waited += 20) {
      // Both lists must be empty in the same look: running calls, and ended ones whose exit nobody
      // has collected yet.
      reaped = CallPids().empty() && CallPids(/*ended=*/true).empty();
      if (!reaped) poll(nullptr, 0, 20);
    }
    EXPECT_TRUE(reaped) << name;
  }
}

TEST_F(Serve, ListensOnlyOnTheWaysInItWasGiven) {
  if (!XtermBuiltIn())
    GTEST_SKIP() << "doorhost was built without xterm.js: serve --web does not start";
  MakeFiles();
  std::uint16_t ssh = e2e::FreePort(), web = e2e::FreePort();
  e2e::ProcessOptions options =
      ServeOptions({"--ssh", std::to_string(ssh), "--web", "127.0.0.1:" + std::to_string(web)});
  // Without --listen there is no telnet listener; a bare port is on loopback.
  auto listen = std::find(options.args.begin(), options.args.end(), "--listen");
  // Takes out the option and its value. This relies on ServeOptions having put --listen there;
  // without it, listen would be the end and could not be moved on by two.
  options.args.erase(listen, listen + 2);
  server_ = std::make_unique<e2e::Process>(options);
  // The SSH address directly after "listening on" leaves no room for a telnet address before it,
  // and "nodes 1-32" is the range without --nodes.
  ASSERT_TRUE(ServerSays("listening on 127.0.0.1:" + std::to_string(ssh) +
                         " (ssh), 127.0.0.1:" + std::to_string(web) + " (web), nodes 1-32"))
      << server_->errors();
  // The host key was made at this first start, for its owner only.
  EXPECT_TRUE(ServerSays("made the SSH host key " + (bbsDir() / "ssh_host_ed25519_key").string() +
                         ", fingerprint SHA256:"));
  struct stat info {};
  ASSERT_EQ(stat((bbsDir() / "ssh_host_ed25519_key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Serve, AWayInThatCannotStartStopsServeWithOneLine) {
  MakeFiles();
  std::uint16_t taken = e2e::FreePort();
  int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(taken);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The test itself listens on the port, so serve's attempt must fail. The socket has to stay open
  // until the loop is done.
  ASSERT_EQ(listen(holder, 1), 0);
  fs::path loose = dir_.path() / "loose_key";
  e2e::WriteFile(loose, "not a key");
  // Set explicitly, since the mode of a newly written file depends on the umask of whoever runs
  // the tests.
  chmod(loose.c_str(), 0644);
  struct Case {
    std::vector<std::string> extra;
    std::string says;
  };
  const Case cases[] = {
      {{"--web", std::to_string(taken)},
       "cannot listen for web callers on 127.0.0.1:" + std::to_string(taken)},
      {{"--ssh", std::to_string(e2e::FreePort()), "--ssh-key", loose.string()},
       loose.string() + ": the host key is readable by others"},
  };
  for (const Case& c : cases) {
    // Without xterm.js serve --web stops at the page, before it listens.
    if (c.extra[0] == "--web" && !XtermBuiltIn()) continue;
    e2e::Process serve(ServeOptions(c.extra));
    EXPECT_EQ(serve.Wait(), 2) << c.says;
    EXPECT_NE(serve.errors().find(c.says), std::string::npos) << serve.errors();
    // Exactly one line end on stderr: the reason and nothing after it.
    EXPECT_EQ(std::count(serve.errors().begin(), serve.errors().end(), '\n'), 1) << serve.errors();
  }
  close(holder);
}

}  // namespace
}  // namespace doorhost_test
