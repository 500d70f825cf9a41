#include "formats/counted_string.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CountedStringTest, AssignmentCutsAtCapacity) {
  CountedString<3> graphics = "ANSI";
  EXPECT_EQ(graphics.Length(), 3);
  EXPECT_EQ(graphics, "ANS");

  CountedString<3> fromLonger = Text("ASCII");
  EXPECT_EQ(fromLonger, "ASC");

  Text full(std::string(300, 'x'));
  EXPECT_EQ(full.Length(), 255);
}

TEST(CountedStringTest, JoiningCutsAt255) {
  struct Case {
    std::size_t textLength;
    std::size_t joinedLength;
    std::string_view tail;  // the last characters of the joined text
  };
  const Case cases[] = {
      {253, 255, "x\r\n"},  // both line-end characters fit
      {254, 255, "x\r"},    // the LF is lost
      {255, 255, "xx"},     // the whole line end is lost
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.textLength);
    Text joined = Text(std::string(c.textLength, 'x')) + kCrLf;
    EXPECT_EQ(joined.Length(), c.joinedLength);
    EXPECT_TRUE(joined.View().ends_with(c.tail));
  }
  // A short capacity still joins into a full-size text.
  CountedString<3> mode = "ANS";
  EXPECT_EQ(mode + "I mode", "ANSI mode");
}

TEST(CountedStringTest, CopyCountsFromOne) {
  Text text = "rumour";
  EXPECT_EQ(text.Copy(1, 3), "rum");
  EXPECT_EQ(text.Copy(4, 100), "our");
  EXPECT_EQ(text.Copy(7, 1), "");
  EXPECT_EQ(text.Copy(0, 2), "");
  EXPECT_EQ(text.At(2), 'u');
}

TEST(CountedStringTest, RecordFormKeepsBytesPastTheLength) {
  std::uint8_t record[CountedString<5>::kRecordSize] = {2, 'o', 'k', 'Z', 'Z', 'Z'};
  CountedString<5> field;
  field.Load(record);
  EXPECT_EQ(field, "ok");

  std::uint8_t stored[CountedString<5>::kRecordSize] = {};
  field.Store(stored);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(stored), sizeof stored),
            std::string(reinterpret_cast<char*>(record), sizeof record));

  // A length byte past the capacity is read as the capacity.
  record[0] = 200;
  field.Load(record);
  EXPECT_EQ(field, "okZZZ");
}

}  // namespace
