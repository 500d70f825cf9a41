// The bytes a telnet caller receives for a long screen file are exactly the
// file's markup translated: nothing lost, doubled or reordered on the way
// through the output ring, the UART's FIFO and the line, for plain text and
// for text that changes colour every few characters.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "e2e/door_process.h"

namespace e2e {
namespace {

constexpr const char* kEndMark = "END-OF-SCREEN";

// What the door sends for a background digit and a foreground digit.
const char* const kBackground[8] = {
    "\x1b[0m",       "\x1b[0;34;44m", "\x1b[0;34;42m", "\x1b[0;34;46m",
    "\x1b[0;34;41m", "\x1b[0;34;45m", "\x1b[0;34;43m", "\x1b[0;34;47m",
};
const char* const kForeground[16] = {
    "\x1b[30m",   "\x1b[34m",   "\x1b[32m",   "\x1b[36m",   "\x1b[31m",   "\x1b[35m",
    "\x1b[33m",   "\x1b[37m",   "\x1b[1;30m", "\x1b[1;34m", "\x1b[1;32m", "\x1b[1;36m",
    "\x1b[1;31m", "\x1b[1;35m", "\x1b[1;33m", "\x1b[0;1m",
};

struct Screen {
  std::string file;      // the markup, lines ended by CR LF
  std::string expected;  // what the caller gets for it
};

// Lines of 40 to 200 characters, words and code page 437 graphics (0FFh
// among them, which telnet doubles); `colourEvery` > 0 puts a colour code
// before every so many words. The expected bytes follow the door's rules: a
// background only when it differs from the last one sent, a bright
// foreground forgetting the background.
Screen MakeScreen(int lines, int colourEvery) {
  static const char* const kWords[] = {"the",  "mayor", "was",      "seen", "at",
                                       "old",  "mill",  "\xCD\xCD", "\xFF", "goats",
                                       "with", "a",     "lantern",  "why",  "\xB0\xB1\xB2"};
  std::uint32_t seed = 12345;
  auto next = [&seed](std::uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % below;
  };
  Screen screen;
  int lastBackground = -1;
  for (int line = 0; line < lines; ++line) {
    const std::size_t target = 40 + next(161);
    std::string text, sent;
    for (int word = 0; text.size() < target; ++word) {
      if (colourEvery > 0 && word % colourEvery == 0) {
        const int background = static_cast<int>(next(8));
        const int foreground = static_cast<int>(next(16));
        text += "@X";
        text += static_cast<char>('0' + background);
        text += "0123456789ABCDEF"[foreground];
        if (background != lastBackground) {
          lastBackground = background;
          sent += kBackground[background];
        }
        if (foreground >= 8) lastBackground = -1;
        sent += kForeground[foreground];
      }
      std::string piece = std::string(kWords[next(15)]) + " ";
      text += piece;
      sent += piece;
    }
    screen.file += text + "\r\n";
    screen.expected += sent + "\r\n";
  }
  screen.file += std::string(kEndMark) + "\r\n";
  screen.expected += std::string(kEndMark) + "\r\n";
  return screen;
}

struct Case {
  const char* name;
  int colourEvery;
};

class OutputBytesTest : public ::testing::TestWithParam<Case> {};

TEST_P(OutputBytesTest, CallerGetsTheTranslatedScreenByteForByte) {
  const Screen screen = MakeScreen(600, GetParam().colourEvery);
  TestBbs bbs;
  bbs.MakeConfig();
  bbs.MakeDrop();
  bbs.UseDemoDoorFiles();
  bbs.WriteMenuScreen(screen.file);
  const std::uint16_t port = FreePort();
  ProcessOptions options = DoorOptions(bbs, {"1", "menu"});
  options.env["DOOR_COM1"] = "listen:127.0.0.1:" + std::to_string(port);
  Process door(options);
  TelnetClient caller;
  ASSERT_TRUE(caller.Connect(port));
  ASSERT_TRUE(caller.WaitFor(std::string(kEndMark) + "\r\n", 30000));
  const std::string& got = caller.received();
  // The screen follows the clear screen and the cursor's move home.
  const std::size_t start = got.find("\x1b[1;1H");
  ASSERT_NE(start, std::string::npos);
  const std::string shown = got.substr(start + 6, screen.expected.size());
  ASSERT_EQ(shown.size(), screen.expected.size());
  std::size_t differs = 0;
  while (differs < shown.size() && shown[differs] == screen.expected[differs]) ++differs;
  EXPECT_EQ(differs, shown.size())
      << "first difference at byte " << differs << ": got \"" << shown.substr(differs, 40)
      << "\", expected \"" << screen.expected.substr(differs, 40) << "\"";
  caller.Send("g");
  EXPECT_EQ(door.Wait(), 0);
}

const Case kCases[] = {
    {"Plain", 0},
    {"ColourEveryWord", 1},
    {"ColourEveryThirdWord", 3},
};

INSTANTIATE_TEST_SUITE_P(Screens, OutputBytesTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
