/*
 * Checks ParseWholeNumber against a table of texts and ranges: an accepted text yields its number,
 * a refused one yields an error message and leaves the output variable alone.
 */
#include "formats/text_fields.h"

#include <gtest/gtest.h>

namespace {

TEST(TextFields, WholeNumbersWithinTheirRangeAndNoSignWhereNoneIsTaken) {
  struct Case {
    const char* text;
    long min;
    long max;
    bool ok;
    long value;
  } cases[] = {
      {"0", 0, 10, true, 0},   {"10", 0, 10, true, 10},   {"11", 0, 10, false, 0},
      {"-0", 0, 10, false, 0},  // not a number of a field without negatives
      {"-1", 0, 10, false, 0}, {"-5", -10, 10, true, -5}, {"+5", 0, 10, false, 0},
      {"5 ", 0, 10, false, 0}, {"", 0, 10, false, 0},     {"99999999999999999999", 0, 10, false, 0},
  };
  for (const Case& c : cases) {
    // -99 lies outside both ranges used in the table, so finding it afterwards shows that a
    // refusal wrote nothing.
    long value = -99;
    std::string error;
    EXPECT_EQ(ParseWholeNumber(c.text, c.min, c.max, value, error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    } else {
      EXPECT_EQ(value, -99) << c.text;
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

}  // namespace
