// The board's own words: a board text file read in either character set,
// shown with the door's colours or without them, refused with its line, and
// the built-in texts where there is no file or the file went bad.

#include "bbs/call/board_texts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/door_process.h"

namespace {

std::string Shown(std::string_view bytes, bool ansi, bool utf8 = false) {
  BoardText text;
  std::string error;
  EXPECT_TRUE(ParseBoardText(bytes, "t.txt", text, error)) << error;
  return ShowBoardText(text, ansi, utf8);
}

// Colours go out as the door sends them: a background only when it changes,
// and again after a bright foreground; the colours are reset after the last
// line. Without ANSI the codes leave nothing; tokens show as the door shows them.
TEST(BoardTexts, ColourCodesBecomeAnsiOrNothing) {
  struct Case {
    const char* name;
    const char* file;
    const char* ansi;
    const char* plain;
  } cases[] = {
      {"one code", "@X1EThe Anchor\n", "\x1b[0;34;44m\x1b[1;33mThe Anchor\x1b[0m\r\n",
       "The Anchor\r\n"},
      {"same background", "@X07a@X03b", "\x1b[0m\x1b[37ma\x1b[36mb\x1b[0m\r\n", "ab\r\n"},
      {"bright forgets it", "@X1Ea@X1Bb",
       "\x1b[0;34;44m\x1b[1;33ma\x1b[0;34;44m\x1b[1;36mb\x1b[0m\r\n", "ab\r\n"},
      {"8 to F keep it", "@X8Fa@x17b", "\x1b[0;1ma\x1b[0;34;44m\x1b[37mb\x1b[0m\r\n", "ab\r\n"},
      {"reset after the last line", "@X0Cnews\r\nmore\r\n",
       "\x1b[0m\x1b[1;31mnews\r\nmore\x1b[0m\r\n", "news\r\nmore\r\n"},
      {"no colour, no reset", "plain\n\n", "plain\r\n\r\n", "plain\r\n\r\n"},
      {"clear screen", "@cls@Hi", "\x1b[2J\x1b[HHi\r\n", "Hi\r\n"},
      {"a token", "mail sysop@anchor now\t@", "mail sysop@ANCHOR now\t@\r\n",
       "mail sysop@ANCHOR now\t@\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shown(c.file, true), c.ansi) << c.name;
    EXPECT_EQ(Shown(c.file, false), c.plain) << c.name;
  }
}

// A valid UTF-8 file with a character beyond ASCII is UTF-8, any other code
// page 437; either goes out in the caller's character set.
TEST(BoardTexts, EitherCharacterSetInAndOut) {
  struct Case {
    const char* name;
    std::string file;
    std::string cp437;
    std::string utf8;
  } cases[] = {
      {"utf-8", "Caf\xC3\xA9 \xE2\x95\x90", "Caf\x82 \xCD", "Caf\xC3\xA9 \xE2\x95\x90"},
      {"code page 437", "Caf\x82 \xCD", "Caf\x82 \xCD", "Caf\xC3\xA9 \xE2\x95\x90"},
      {"byte order mark", "\xEF\xBB\xBF\xC3\xA9", "\x82", "\xC3\xA9"},
      // \x82 alone is no UTF-8, so the whole file is code page 437.
      {"not quite utf-8", "\x82\xC3\xA9", "\x82\xC3\xA9", "\xC3\xA9\xE2\x94\x9C\xE2\x8C\x90"},
      {"end-of-file mark", "a\r\nb\n\x1A\x1B[5m", "a\r\nb", "a\r\nb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Shown(c.file, false, false), c.cp437 + "\r\n") << c.name;
    EXPECT_EQ(Shown(c.file, false, true), c.utf8 + "\r\n") << c.name;
  }
}

TEST(BoardTexts, RefusesWithTheFileAndItsLine) {
  std::string lines24, lines25, bytes4096;
  for (int i = 0; i < 24; ++i) lines24 += "line\n";
  lines25 = lines24 + "one more";
  for (int i = 0; i < 23; ++i) bytes4096 += std::string(170, 'x') + "\n";
  bytes4096 += std::string(4096 - bytes4096.size(), 'x');
  struct Case {
    const char* name;
    std::string file;
    const char* error;  // empty: taken
  } cases[] = {
      {"24 lines", lines24, ""},
      {"4096 bytes", bytes4096, ""},
      {"25 lines", lines25, "t.txt line 25: a board text holds at most 24 lines"},
      {"too large", std::string(4097, '\n'), "t.txt: 4097 bytes, more than the 4096"},
      {"long line", std::string(256, 'x'), "t.txt line 1: a line holds at most 255 characters"},
      {"empty", "", "t.txt: the file is empty"},
      {"only a mark", "\xEF\xBB\xBF\x1A", "t.txt: the file is empty"},
      {"cut short", "ok\n@X1\nnext",
       "t.txt line 2: \"@X1\" is cut short: a colour code is @X, a background 0 to 7"},
      {"cut at once", "@x", "t.txt line 1: \"@x\" is cut short"},
      {"lower-case digit", "@X0e", "t.txt line 1: \"@X0e\": a colour code is @X"},
      {"no background", "@XG7", "t.txt line 1: \"@XG7\":"},
      {"a blank", "@X 7", "t.txt line 1: \"@X 7\":"},
      {"a tab", "@X0\t", "t.txt line 1: \"@X0\\x09\":"},
      {"escape", "\x1b[31mred",
       "t.txt line 1: the control character \\x1B is not shown to callers (colours are written as "
       "@X codes)"},
      {"pause mark", "wait\x01", "t.txt line 1: the control character \\x01 is not"},
      {"lone CR", "a\rb", "t.txt line 1: the control character \\x0D"},
      {"not in code page 437", "caf\xC3\xA9\nsnow \xE2\x9D\x84",
       "t.txt line 2: \"\xE2\x9D\x84\" is not a character of code page 437"},
  };
  for (const Case& c : cases) {
    BoardText text{{"kept"}};
    std::string error;
    bool taken = ParseBoardText(c.file, "t.txt", text, error);
    if (*c.error == '\0') {
      EXPECT_TRUE(taken) << c.name << ": " << error;
      continue;
    }
    EXPECT_FALSE(taken) << c.name;
    EXPECT_TRUE(error.starts_with(c.error)) << c.name << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.name;
    EXPECT_EQ(text.lines, std::vector<std::string>{"kept"}) << c.name;
  }
}

class BoardTextFiles : public ::testing::Test {
 protected:
  // The settings of a settings file in the test's directory.
  ServeOptions Load(const std::string& conf) {
    e2e::WriteFile(dir_.path() / "doorhost.conf", conf);
    ServeOptions options;
    std::string error;
    EXPECT_TRUE(LoadHostSettings(dir_.path() / "doorhost.conf", options.settings, error)) << error;
    return options;
  }
  std::filesystem::path File(const char* name) const { return dir_.path() / name; }

  e2e::TempDir dir_;
};

// No file: today's texts, byte for byte, in either character set.
TEST_F(BoardTextFiles, WithoutAFileTheBuiltInTexts) {
  ServeOptions options = Load("bbsName = Caf\xC3\xA9\n");
  std::string error;
  EXPECT_TRUE(CheckBoardTexts(options.settings, error)) << error;
  EXPECT_EQ(GreetingBytes(options, true, false), "\r\nWelcome to Caf\x82.\r\n\r\n");
  EXPECT_EQ(GreetingBytes(options, false, true), "\r\nWelcome to Caf\xC3\xA9.\r\n\r\n");
  EXPECT_EQ(GreetingBytes(ServeOptions{}, true, true), "\r\nWelcome to the rumour door.\r\n\r\n");
  EXPECT_EQ(NodesFullBytes(options, true, true),
            "All nodes are busy. Please call again later.\r\n");
}

// The files are read at each call: one written, changed or spoilt after the
// start is what the next caller gets, a spoilt one as the built-in text
// with a warning to the sysop.
TEST_F(BoardTextFiles, ReadAtEachCall) {
  ServeOptions options = Load("");
  e2e::WriteFile(File("greeting.txt"), "@X0AThe Anchor\n");
  e2e::WriteFile(File("nodes-full.txt"), "Full up!\n");
  EXPECT_EQ(GreetingBytes(options, true, false), "\x1b[0m\x1b[1;32mThe Anchor\x1b[0m\r\n");
  EXPECT_EQ(NodesFullBytes(options, false, false), "Full up!\r\n");

  e2e::WriteFile(File("greeting.txt"), "Welcome, \xC3\xA9\n");
  EXPECT_EQ(GreetingBytes(options, false, false), "Welcome, \x82\r\n");

  e2e::WriteFile(File("greeting.txt"), "ok\n@X1\n");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(GreetingBytes(options, true, false), "\r\nWelcome to the rumour door.\r\n\r\n");
  std::string warning = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(warning.find("doorhost serve: " + File("greeting.txt").string() +
                         " line 2: \"@X1\" is cut short"),
            std::string::npos)
      << warning;
  EXPECT_NE(warning.find("; the caller got the built-in greeting\n"), std::string::npos) << warning;
  std::string error;
  EXPECT_FALSE(CheckBoardTexts(options.settings, error));
  EXPECT_TRUE(error.starts_with(File("greeting.txt").string() + " line 2: ")) << error;
}

// A named file that is missing is an error, the default one missing is none;
// what is no regular file, or is too large to take, is refused by its path.
TEST_F(BoardTextFiles, MissingNamedOrDefaultAndFilesThatAreNoText) {
  std::string error;
  ServeOptions options = Load("nodesFull = texts/full.txt\n");
  ASSERT_TRUE(options.settings.nodesFull.named);
  ASSERT_EQ(options.settings.nodesFull.path, File("texts/full.txt"));
  EXPECT_FALSE(CheckBoardTexts(options.settings, error));
  EXPECT_EQ(error,
            "cannot read " + File("texts/full.txt").string() + ": No such file or directory");

  std::filesystem::create_directory(File("texts"));
  e2e::WriteFile(File("texts/full.txt"), "Full.");
  EXPECT_TRUE(CheckBoardTexts(options.settings, error)) << error;

  struct Case {
    const char* name;
    std::string content;  // empty: a directory
    std::string error;
  } cases[] = {
      {"a directory", "", "cannot read " + File("greeting.txt").string() + ": not a regular file"},
      {"too large", std::string(100000, 'x'),
       File("greeting.txt").string() + ": more than the 4096 bytes a board text may hold"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(File("greeting.txt"));
    if (c.content.empty()) {
      std::filesystem::create_directory(File("greeting.txt"));
    } else {
      e2e::WriteFile(File("greeting.txt"), c.content);
    }
    EXPECT_FALSE(CheckBoardTexts(options.settings, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

// The examples in demo/ are what they show: fit to take, in UTF-8.
TEST(BoardTexts, TheDemosExamplesAreTaken) {
  for (const char* name : {"demo/greeting.txt", "demo/nodes-full.txt"}) {
    BoardText text;
    std::string error;
    ASSERT_EQ(ReadBoardText({e2e::SourcePath(name), true}, text, error), BoardTextRead::kRead)
        << error;
    EXPECT_EQ(ShowBoardText(text, false, true).find('@'), std::string::npos) << name;
  }
}

}  // namespace
