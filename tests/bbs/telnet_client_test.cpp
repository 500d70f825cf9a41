// doorhost serve as a person sees it: a real telnet client in a terminal
// multiplexer of the test's own, its screen read back as text (and with its
// colours), for a caller who logs in with a UTF-8 name, adds a rumour with
// Backspace, views the rumours, leaves the door and asks for one rumour.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "bbs/serve_fixture.h"

namespace doorhost_test {
namespace {

using namespace std::chrono_literals;

constexpr int kColumns = 100;
constexpr int kRows = 30;

std::string Quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a shell command; its standard output.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

bool Installed(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<std::string> Lines(const std::string& screen) {
  std::vector<std::string> lines;
  std::istringstream in(screen);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Whether a line of `capture-pane -e` output sets any attribute other than
// the defaults (SGR 0, 39 and 49, which the multiplexer writes for resets).
bool HasColour(const std::string& line) {
  for (std::size_t at = line.find("\x1b["); at != std::string::npos;
       at = line.find("\x1b[", at + 1)) {
    std::size_t end = line.find('m', at);
    if (end == std::string::npos) return true;
    std::istringstream params(line.substr(at + 2, end - at - 2));
    for (std::string param; std::getline(params, param, ';');) {
      if (!param.empty() && param != "0" && param != "39" && param != "49") return true;
    }
  }
  return false;
}

// A terminal in a tmux server of its own, running one command.
class Terminal {
 public:
  Terminal(const std::string& command)
      : tmux_("LC_ALL=C.UTF-8 tmux -u -f /dev/null -L " +
              Quote("doorhost-telnet-test-" + std::to_string(getpid()))) {
    std::system((tmux_ + " new-session -d -x " + std::to_string(kColumns) + " -y " +
                 std::to_string(kRows) + " " + Quote(command))
                    .c_str());
  }
  ~Terminal() { std::system((tmux_ + " kill-server >/dev/null 2>&1").c_str()); }

  // Named keys (Enter, BSpace, Space) or, with `literal`, text as typed.
  void Keys(const std::string& keys, bool literal = false) {
    std::system((tmux_ + " send-keys " + (literal ? "-l " : "") + keys).c_str());
  }
  void Type(const std::string& text) { Keys(Quote(text), true); }

  std::string Screen(bool colours = false) {
    return Output(tmux_ + " capture-pane -p" + (colours ? " -e" : ""));
  }
  // Waits until the screen is as `shows` wants it; the screen then.
  template <typename Shows>
  bool WaitUntil(Shows shows, std::string& screen) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    do {
      screen = Screen();
      if (shows(screen)) return true;
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
  }
  bool WaitFor(const std::string& text, std::string& screen) {
    return WaitUntil([&](const std::string& now) { return now.find(text) != std::string::npos; },
                     screen);
  }

 private:
  std::string tmux_;
};

class TelnetClient : public ServeFixture {
 protected:
  void SetUp() override {
    if (!Installed("tmux")) GTEST_SKIP() << "tmux is not installed (Debian package tmux)";
    if (!Installed("telnet")) GTEST_SKIP() << "telnet is not installed (Debian package telnet)";
  }

  // What the caller's screen showed at each step of one session.
  struct Session {
    std::string doorMenu;
    std::string addField;  // after "Helxx", two Backspaces and "lo"
    std::string view;
    std::string afterGoodbye, afterGoodbyeColours;
    std::string afterPrompt, afterPromptColours;
  };

  void RunSession(Session& seen) {
    StartServe({"--utf8", "on"}, "@X0BThe well is dry.\r\n");
    Terminal terminal("telnet 127.0.0.1 " + std::to_string(port_));
    std::string screen;
    ASSERT_TRUE(terminal.WaitFor("What is your name?", screen)) << screen;
    terminal.Type("Zo\xC3\xAB \xC3\x9Cmlaut");
    terminal.Keys("Enter");
    ASSERT_TRUE(terminal.WaitFor("Choose V, A or G", seen.doorMenu)) << seen.doorMenu;

    terminal.Keys("a");
    ASSERT_TRUE(terminal.WaitFor("for the colors", screen)) << screen;
    terminal.Type("Helxx");
    terminal.Keys("BSpace BSpace");
    terminal.Type("lo");
    ASSERT_TRUE(terminal.WaitFor("lo....", seen.addField)) << seen.addField;
    terminal.Keys("Enter");
    ASSERT_TRUE(terminal.WaitFor("save this crap?", screen)) << screen;
    terminal.Keys("y");
    ASSERT_TRUE(terminal.WaitFor("Choose V, A or G", screen)) << screen;

    terminal.Keys("v");
    ASSERT_TRUE(terminal.WaitFor("Space to Resume", seen.view)) << seen.view;
    terminal.Keys("Space");
    ASSERT_TRUE(terminal.WaitFor("Choose V, A or G", screen)) << screen;

    terminal.Keys("g");
    ASSERT_TRUE(terminal.WaitFor("Your choice:", seen.afterGoodbye)) << seen.afterGoodbye;
    seen.afterGoodbyeColours = terminal.Screen(true);

    terminal.Keys("p");
    // The rumour on the top row, and the menu again under it.
    auto rumourAndMenu = [](const std::string& now) {
      return now.substr(0, now.find('\n')).find('[') != std::string::npos &&
             now.find("Your choice:") != std::string::npos;
    };
    ASSERT_TRUE(terminal.WaitUntil(rumourAndMenu, seen.afterPrompt)) << seen.afterPrompt;
    seen.afterPromptColours = terminal.Screen(true);

    terminal.Keys("h");
    ASSERT_TRUE(ServerSays("end=hangup")) << server_->output();
  }
};

// The host menu as the caller sees it, from its first line.
const std::vector<std::string> kMenuLines = {
    "Rumour door host, node 1",
    "Zo\xC3\xAB \xC3\x9Cmlaut, you have 59 minutes left.",
    "",
    "  [M] Run the rumour door again",
    "  [P] Show one rumour",
    "  [H] Hang up",
    "",
    "Your choice:",
};

// The time line with its minutes as the menu above has them: the door
// counts whole seconds, so a call whose door runs took under a second in all
// still has its 60 minutes, and one that took longer 59.
std::vector<std::string> MinutesAsAbove(std::vector<std::string> lines) {
  const std::string sixty = "you have 60 minutes left.";
  for (std::string& line : lines) {
    std::size_t at = line.find(sixty);
    if (at != std::string::npos) line.replace(at, sixty.size(), "you have 59 minutes left.");
  }
  return lines;
}

// The lines of a screen from `first` on, with the trailing blank rows dropped.
std::vector<std::string> From(const std::string& screen, std::size_t first) {
  std::vector<std::string> lines = Lines(screen);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (first >= lines.size()) return {};
  return {lines.begin() + static_cast<long>(first), lines.end()};
}

TEST_F(TelnetClient, TheCallersScreenShowsBoxesNamesAndACleanHostMenu) {
  Session seen;
  RunSession(seen);
  if (HasFatalFailure()) return;

  // Box drawing arrives as box drawing.
  EXPECT_NE(seen.doorMenu.find("\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90"),
            std::string::npos)
      << seen.doorMenu;
  // The name went into the drop file in code page 437.
  EXPECT_EQ(Drop(1).UserName(), "Zo\x89 \x9Amlaut");

  // After Goodbye: the menu alone on the screen, from the top, no colours.
  std::vector<std::string> menu = MinutesAsAbove(From(seen.afterGoodbye, 0));
  EXPECT_EQ(menu.size(), kMenuLines.size()) << seen.afterGoodbye;
  EXPECT_TRUE(std::equal(kMenuLines.begin(), kMenuLines.end(), menu.begin(),
                         menu.begin() + std::min(menu.size(), kMenuLines.size())))
      << seen.afterGoodbye;
  for (const std::string& line : Lines(seen.afterGoodbyeColours)) {
    EXPECT_FALSE(HasColour(line)) << line;
  }

  // After P: the rumour on the top row, the menu from row 3, once, and in
  // the default colours.
  std::vector<std::string> rows = Lines(seen.afterPrompt);
  ASSERT_GE(rows.size(), 3u) << seen.afterPrompt;
  std::string rumour = rows[0].substr(
      rows[0].find_first_not_of(' ') == std::string::npos ? 0 : rows[0].find_first_not_of(' '));
  EXPECT_TRUE(rumour == "[The well is dry.]" || rumour == "[Hello]" || rumour.starts_with("[Helxx"))
      << seen.afterPrompt;
  EXPECT_EQ(rows[1], "") << seen.afterPrompt;
  std::vector<std::string> promptMenu = MinutesAsAbove(From(seen.afterPrompt, 2));
  EXPECT_EQ(promptMenu, kMenuLines) << seen.afterPrompt;
  std::vector<std::string> coloured = Lines(seen.afterPromptColours);
  for (std::size_t row = 1; row < coloured.size(); ++row) {
    EXPECT_FALSE(HasColour(coloured[row])) << row << ": " << coloured[row];
  }

  EXPECT_TRUE(
      ServerSays("name=\"Zo\\x89 \\x9Amlaut\" from=127.0.0.1 runs=2 door=left "
                 "end=hangup"));
  EXPECT_TRUE(ServerSays(" via=telnet"));
}

// Two rules of the caller's line that come with the modem side: DEL from
// Backspace arrives at the door as BS, and a UTF-8 line homes the cursor
// after every clear.
TEST_F(TelnetClient, BackspaceEditsTheRumourAndTheViewStartsAtTheTop) {
  Session seen;
  RunSession(seen);
  if (HasFatalFailure()) return;

  EXPECT_NE(seen.addField.find("Rumour:  Hello...."), std::string::npos) << seen.addField;
  EXPECT_NE(Rumours().find("@X06Hello\r\n"), std::string::npos) << Rumours();
  EXPECT_EQ(Rumours().find('\x7F'), std::string::npos) << Rumours();

  std::vector<std::string> view = Lines(seen.view);
  ASSERT_FALSE(view.empty());
  EXPECT_EQ(view[0], "The well is dry.") << seen.view;
  EXPECT_EQ(view[1], "Hello") << seen.view;
}

}  // namespace
}  // namespace doorhost_test
