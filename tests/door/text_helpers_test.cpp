/*
 * Checks the text helpers for padding, upper-casing, number conversion and file lookup, mostly by
 * running tables of cases through them. TextToInt answers in two places, its return value and
 * doorSession.valCode, so the tests read the session field straight after the call. The file test
 * uses a temporary directory of its own on the real file system and removes it at the end.
 */
#include "door/state/text_helpers.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "door/state/door_session.h"
#include "rig/rig.h"

namespace {

// One text and width with the result expected from both pad functions. The two results differ only
// where spaces are added: cutting keeps the first characters in both.
struct PadCase {
  const char* name;
  std::string text;
  int width;
  std::string left;
  std::string right;
};

TEST(TextHelpersTest, PadLeftAndPadRightGiveExactlyTheWidth) {
  const PadCase cases[] = {
      {"shorter", "12", 5, "   12", "12   "},
      {"longer keeps the first characters", "123456", 5, "12345", "12345"},
      {"exact", "abc", 3, "abc", "abc"},
      {"empty", "", 3, "   ", "   "},
      {"empty at the widest", "", 50, std::string(50, ' '), std::string(50, ' ')},
      {"past the widest is the widest", "x", 200, std::string(49, ' ') + "x",
       "x" + std::string(49, ' ')},
      {"zero width", "abc", 0, "", ""},
  };
  for (const PadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The width travels as one byte, so a case above 255 would wrap in the cast, 256 becoming 0.
    // The case of 200 still fits and shows the limit of 50.
    EXPECT_EQ(PadLeft(Text(c.text), static_cast<std::uint8_t>(c.width)).Str(), c.left);
    EXPECT_EQ(PadRight(Text(c.text), static_cast<std::uint8_t>(c.width)).Str(), c.right);
  }
}

TEST(TextHelpersTest, UpperCaseChangesOnlyAsciiLetters) {
  std::string all;
  // The loop covers 1 to 255, so bytes above 127 are included and must come back unchanged.
  for (int c = 1; c < 256; ++c) all.push_back(static_cast<char>(c));
  std::string expected = all;
  for (char& c : expected) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  EXPECT_EQ(UpperCase(Text(all)).Str(), expected);
}

TEST(TextHelpersTest, IntToTextWritesPlainDecimal) {
  // The lowest value is written as -2147483647 - 1 because 2147483648 without its sign does not
  // fit a 32-bit int.
  const std::pair<std::int32_t, const char*> cases[] = {
      {0, "0"},
      {7, "7"},
      {-300, "-300"},
      {1000, "1000"},
      {2147483647, "2147483647"},
      {-2147483647 - 1, "-2147483648"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(IntToText(value).Str(), text) << value;
}

struct ValCase {
  const char* text;
  std::int32_t value;
  // 0 for a valid number, otherwise the position of the stopping character counted from 1. In
  // "2147483648" the tenth digit is the one that overflows, hence 10, while the minus sign in
  // "-2147483649" moves this to 11.
  int valCode;
};

TEST(TextHelpersTest, TextToIntFollowsTheNumberGrammar) {
  const ValCase cases[] = {
      // Decimal, with leading spaces and a sign.
      {"42", 42, 0},
      {" 42", 42, 0},
      {"   -7", -7, 0},
      {"+7", 7, 0},
      {"007", 7, 0},
      {"0", 0, 0},
      {"-0", 0, 0},
      {"2147483647", 2147483647, 0},
      {"-2147483648", -2147483647 - 1, 0},
      // Hexadecimal after "$", either case, eight digits a 32-bit pattern.
      {"$3F8", 1016, 0},
      {"$2f8", 760, 0},
      {"$0F", 15, 0},
      {"$FFFFFFFF", -1, 0},
      {"$80000000", -2147483647 - 1, 0},
      {"-$10", -16, 0},
      {" +$A", 10, 0},
      // Invalid: 0, and the position of the first character that stopped it.
      {"42 ", 0, 3},
      {"3F8", 0, 2},
      {"7x", 0, 2},
      {"x", 0, 1},
      {"- 5", 0, 2},
      {"--1", 0, 2},
      {"1 2", 0, 2},
      {"$G", 0, 2},
      {"$3F8 ", 0, 5},
      {"$123456789", 0, 10},
      {"2147483648", 0, 10},
      {"-2147483649", 0, 11},
      {"99999999999", 0, 10},
      {"1.5", 0, 2},
      // Texts that end too early: one past the last character read.
      {"", 0, 1},
      {"  ", 0, 3},
      {"-", 0, 2},
      {"$", 0, 2},
      {" -$", 0, 4},
  };
  for (const ValCase& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    // No case expects 99, so a conversion that left the field alone would fail here, on valid
    // texts as well.
    doorSession.valCode = 99;  // left over from an earlier conversion
    EXPECT_EQ(TextToInt(c.text), c.value);
    EXPECT_EQ(doorSession.valCode, c.valCode);
  }
}

TEST(TextHelpersTest, TextToIntReadsBackWhatIntToTextWrote) {
  // The list includes both ends of the 32-bit range, where a sign handled separately from the
  // digits is most likely to overflow.
  for (std::int32_t value : {0, 1, -1, 255, -300, 65536, 2147483647, -2147483647 - 1}) {
    EXPECT_EQ(TextToInt(IntToText(value)), value);
    EXPECT_EQ(doorSession.valCode, 0);
  }
}

TEST(TextHelpersTest, FileExistsOnlyForFiles) {
  TestMachine rig;
  std::string dirTemplate =
      (std::filesystem::temp_directory_path() / "text_helpers_XXXXXX").string();
  // mkdtemp replaces the X characters in the string itself, so the path can be taken from
  // dirTemplate only after this call.
  ASSERT_NE(mkdtemp(dirTemplate.data()), nullptr);
  std::filesystem::path dir = dirTemplate;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // first check.
  std::ofstream(dir / "KVDOOR.3") << "x";
  std::filesystem::create_directory(dir / "NODES");

  auto name = [&](const std::string& tail) { return Text(dir.string() + tail); };
  EXPECT_TRUE(FileExists(name("/KVDOOR.3")));
  EXPECT_FALSE(FileExists(name("/NODES")));
  EXPECT_FALSE(FileExists(name("/KVDOOR.4")));
  EXPECT_FALSE(FileExists(name("/NOWHERE/KVDOOR.3")));
  EXPECT_FALSE(FileExists(""));
  // Up to the zero byte this is the name of the existing file. A lookup that stopped there, as C
  // strings do, would wrongly answer true.
  EXPECT_FALSE(FileExists(name("/KVDOOR.3" + std::string(1, '\0') + "x")));
  std::filesystem::remove_all(dir);
}

}  // namespace
