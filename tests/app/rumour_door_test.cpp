// The rumour door on the test rig: the mode dispatch, prompt mode's
// centring and joins, and menu mode's flows, with the caller's bytes
// read from the scripted line.

#include <gtest/gtest.h>

#include <unistd.h>

#include "app/app_state.h"
#include "app/rumour_door.h"
#include "door/door_fixture.h"

namespace {

// Types the caller's keys once the door first waits: bytes on the line
// before the port is opened would be thrown away by the open.
class CallerTypesWhenAsked : public OutsideHooks {
 public:
  CallerTypesWhenAsked(TestMachine*& machine, std::string keys)
      : machine_(machine), keys_(std::move(keys)) {}
  void BeforeWait() override {
    if (keys_.empty() || machine_ == nullptr) return;
    machine_->line().PushInput(keys_);
    keys_.clear();
  }

 private:
  TestMachine*& machine_;
  std::string keys_;
};

class RumourDoorTest : public DoorFixture {
 protected:
  RumourDoorTest() {
    // The door's own files are looked up in the current directory.
    std::filesystem::create_directories(bbsDir / "door");
    previousDir_ = std::filesystem::current_path();
    std::filesystem::current_path(bbsDir / "door");
  }
  ~RumourDoorTest() override { std::filesystem::current_path(previousDir_); }

  void WriteDoorFile(const char* name, const std::string& bytes) {
    WriteBytes(bbsDir / "door" / name, bytes.data(), bytes.size());
  }
  std::string DoorFile(const char* name) { return ReadBytes(bbsDir / "door" / name); }

  // Runs the whole program on the rig: start-up, then the mode. The caller
  // types `keys` at the door's first wait.
  int RunDoor(std::vector<std::string> words, std::string keys = "") {
    CallerTypesWhenAsked caller(current_, std::move(keys));
    rig.hooks = &caller;
    rig.commandLine = std::move(words);
    if (writeConfig) WriteBytes(ConfigPath(), config.bytes, HostNodeConfig::kSize);
    if (writeDrop) WriteBytes(DropPath(), drop.bytes, DropFileRecord::kSize);
    rig.environment.emplace_back("TORVIK", torvik);
    testMachine.reset();  // one machine at a time: its scope puts back the previous one
    testMachine = std::make_unique<ProgramMachine>(rig);
    current_ = testMachine.get();
    int code = RunProgram(RumourDoorMain);
    current_ = nullptr;
    rig.hooks = nullptr;
    return code;
  }

  // What the caller received after the cursor position of prompt mode.
  std::string AfterCursorPosition(const std::string& sent) {
    std::size_t h = sent.find('H');
    return h == std::string::npos ? sent : sent.substr(h + 1);
  }

 private:
  std::filesystem::path previousDir_;
  TestMachine* current_ = nullptr;
};

TEST_F(RumourDoorTest, ModeWordsOtherThanTheExactOnesGetTheirMessage) {
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  const Case cases[] = {
      {{"1"}, "do you forget to put the parameter!"},
      {{"1", "MENU"}, "you put bad the parameter! it must be \"menu\" or \"prompt\""},
      {{"1", "Prompt"}, "you put bad the parameter! it must be \"menu\" or \"prompt\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.size() > 1 ? c.words[1] : "(none)");
    rig.environment.clear();
    EXPECT_EQ(RunDoor(c.words), 0);
    std::string sent = line().Output();
    EXPECT_EQ(sent.rfind("\x1b[2J", 0), 0u) << "the screen is cleared first";
    EXPECT_NE(sent.find("\x1b[1;34m" + std::string(c.message) + "\r\n"), std::string::npos) << sent;
    EXPECT_NE(tm().RowText(1).find(c.message), std::string::npos);
  }
}

TEST_F(RumourDoorTest, PromptModeCentresOnTheLengthWithCodesAndCutsJoinsAt255) {
  struct Case {
    const char* name;
    std::string rumour;
    std::string column;
    std::string ending;  // the last bytes the caller gets
  };
  const Case cases[] = {
      {"Empty", "", "40", "[\x1b[33m\x1b[36m]\r\n"},
      {"Eighty", std::string(80, 'a'), "0", "a\x1b[36m]\r\n"},
      {"EightyOne", std::string(81, 'a'), "32767", "a\x1b[36m]\r\n"},
      {"EightyTwo", std::string(82, 'a'), "32767", "a\x1b[36m]\r\n"},
      // 9 + 240 + 5 characters leave room for the CR only.
      {"TwoHundredForty", std::string(240, 'a'), "32688", "a\x1b[36m]\r"},
      // A 300-character line is read as its first 255: the bracket no longer fits.
      {"ThreeHundred", std::string(300, 'a'), "32680", "aaaa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig.environment.clear();
    WriteDoorFile("vornhald.dat", c.rumour + "\r\n");
    ASSERT_EQ(RunDoor({"1", "prompt", "ignored"}), 0);
    std::string sent = line().Output();
    std::string position = ";" + c.column + "H";
    EXPECT_NE(sent.find(position), std::string::npos) << sent.substr(0, 20);
    EXPECT_EQ(sent.substr(sent.size() - c.ending.size()), c.ending);
  }
}

TEST_F(RumourDoorTest, PromptModeOnlyDrawsRumoursBeforeTheFirstEmptyLine) {
  WriteDoorFile("vornhald.dat", "only one\r\n\r\nnever drawn\r\n");
  for (int run = 0; run < 10; ++run) {
    rig.environment.clear();
    ASSERT_EQ(RunDoor({"1", "prompt"}), 0);
    EXPECT_NE(line().Output().find("only one"), std::string::npos);
  }
}

TEST_F(RumourDoorTest, PromptModeWithoutRumourFileStopsWithTwo) {
  EXPECT_EQ(RunDoor({"1", "prompt"}), 2);
  EXPECT_EQ(line().Output(), "");
}

class MenuModeTest : public RumourDoorTest {
 protected:
  MenuModeTest() {
    WriteDoorFile("vornhald.dat", "first\r\nsecond\r\n");
    WriteDoorFile("vornhald.cnf", "20\r\n10\r\n15\r\n");
    WriteDoorFile("vornhald.pcb", "@X07THE MENU\r\n");
  }
};

TEST_F(MenuModeTest, ZeroLengthFieldDrawsNoDotsAndEnterCancels) {
  WriteDoorFile("vornhald.cnf", "  0 longest\r\n10\r\n15\r\n");
  // x is ignored; A, Enter, then G once the menu is back.
  ASSERT_EQ(RunDoor({"1", "menu"}, "xA\rG"), 0);
  std::string sent = line().Output();
  std::size_t field = sent.find("\x1b[15;10H");
  ASSERT_NE(field, std::string::npos);
  EXPECT_EQ(sent.find('.', field), std::string::npos) << "no dots for a zero-length field";
  EXPECT_NE(sent.find("\x1b[15;31H"), std::string::npos);
  EXPECT_EQ(DoorFile("vornhald.dat"), "first\r\nsecond\r\n");
}

TEST_F(MenuModeTest, LongestFieldLengthDrawsItsDotsAndEnds) {
  WriteDoorFile("vornhald.cnf", "32767\r\n10\r\n15\r\n");
  ASSERT_EQ(RunDoor({"1", "menu"}, "A\rG"), 0);
  std::string sent = line().Output();
  std::size_t field = sent.find("\x1b[15;10H");
  ASSERT_NE(field, std::string::npos);
  EXPECT_EQ(sent.find(std::string(32767, '.'), field), sent.find('.', field));
  EXPECT_EQ(sent.find(std::string(32768, '.'), field), std::string::npos);
}

TEST_F(MenuModeTest, LayoutLineThatDoesNotStartWithANumberStopsWith106) {
  // Each of the first three lines starts with its own number; an empty or
  // blank line does not take the next line's.
  for (const char* layout : {"twenty\r\n10\r\n15\r\n", "\r\n20\r\n10\r\n15\r\n",
                             "20\r\n  \r\n10\r\n15\r\n", "20\r\n10\r\n"}) {
    SCOPED_TRACE(layout);
    WriteDoorFile("vornhald.cnf", layout);
    EXPECT_EQ(RunDoor({"1", "menu"}), 106);
  }
}

TEST_F(MenuModeTest, FilesTheDoorOnlyReadsMayBeLinksToTheSysopsCopies) {
  // The door opens them for reading and writing but only reads them.
  WriteBytes(bbsDir / "menu.pcb", "@X07THE SHARED MENU\r\n", 21);
  WriteBytes(bbsDir / "layout.cnf", "20\r\n10\r\n15\r\n", 12);
  for (const char* name : {"vornhald.pcb", "vornhald.cnf"})
    std::filesystem::remove(bbsDir / "door" / name);
  std::filesystem::create_symlink(bbsDir / "menu.pcb", bbsDir / "door" / "vornhald.pcb");
  std::filesystem::create_symlink(bbsDir / "layout.cnf", bbsDir / "door" / "vornhald.cnf");
  ASSERT_EQ(RunDoor({"1", "menu"}, "G"), 0);
  EXPECT_NE(line().Output().find("THE SHARED MENU"), std::string::npos);
}

TEST_F(MenuModeTest, SavedRumourStartsOnALineOfItsOwn) {
  // The sysop's editor left the last rumour without its line end.
  WriteDoorFile("vornhald.dat", "first\r\nsecond");
  ASSERT_EQ(RunDoor({"1", "menu"}, "Ahello\ryG"), 0);
  EXPECT_EQ(DoorFile("vornhald.dat"), "first\r\nsecond\r\n@X06hello\r\n");
}

}  // namespace
