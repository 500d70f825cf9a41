// The rumour file's format: lines read as the door reads them and joined back
// byte for byte, and what check reports the door would cut or stop at.

#include "formats/rumour_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// CR LF, a bare LF and a bare CR each end a line, and 1Ah stops the reading. The joined result
// must equal the input, so the parsed file has to keep each line's own ending besides its text:
// "one\r\n" and "one\n" give the same text.
TEST(RumourFile, LinesSplitAsTheDoorReadsThemAndJoinBackByteForByte) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
    // What follows the last line read, beginning with the end mark itself; the "tw" before the
    // mark still counts as a line.
    std::string tail;
  };
  const Case cases[] = {
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}, ""},
      {"bare LF and bare CR", "one\ntwo\rthree", {"one", "two", "three"}, ""},
      {"LF CR is two line ends", "one\n\rtwo\r\n", {"one", "", "two"}, ""},
      {"an end mark stops the reading", "one\r\ntw\x1Ao\r\nthree", {"one", "tw"}, "\x1Ao\r\nthree"},
      {"nothing", "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RumourFileText file = ParseRumourFile(c.bytes);
    std::vector<std::string> lines;
    for (const RumourLine& line : file.lines) lines.push_back(line.text);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(file.tail, c.tail);
    EXPECT_EQ(JoinRumourFile(file), c.bytes);
  }
}

// Each row gives a file and its findings in order. The widths turn on an 80-column screen: 78
// characters plus two brackets fill it, 79 reach column 81. A colour code takes four stored
// characters but no column, so "@X06" and 76 characters, 80 stored, pass, while 77 make 81 stored
// and are reported although only 79 columns show.
TEST(RumourFile, CheckFindsWhatTheDoorWouldCutOrStopAt) {
  std::string many;
  // One line past the 8000 that prompt mode draws from; each holds a letter so that no empty-line
  // finding joins the expected one.
  for (int i = 0; i < 8001; ++i) many += "r\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    // An empty list means nothing to report. The text after the number may stop early, since only
    // the start is compared.
    std::vector<std::string> findings;  // "line: start of the message"
  };
  const Case cases[] = {
      {"a clean file", "@X0Eone\r\ntwo\r\n", {}},
      {"an empty line in the middle",
       "one\r\n\r\ntwo\r\nthree\r\n",
       {"2: empty: prompt mode draws none of the 2 rumours after it"}},
      {"an empty line at the end",
       "one\r\n\r\n",
       {"2: empty: the rumours callers add go after it"}},
      {"a second empty line",
       "one\r\n\r\n\r\ntwo\r\n",
       {"2: empty: prompt mode draws none of the 1", "3: empty, a blank line"}},
      {"a line over 255 characters",
       "one\r\n" + std::string(256, 'x') + "\r\n",
       {"2: 256 characters: the door reads only the first 255"}},
      // Prompt mode centres "[" rumour "]" by the stored length, codes
      // included, so codes give the text room and a stored length past 80
      // goes against the right margin.
      {"78 characters and the brackets fill the screen", std::string(78, 'x') + "\r\n", {}},
      {"79 characters run past it",
       std::string(79, 'x') + "\r\n",
       {"1: 79 characters shown: prompt mode puts it in brackets from column 1 to 81"}},
      {"codes take no columns",
       "@X06" + std::string(76, 'x') + "\r\n@x1E" + std::string(74, 'y') + "\r\n",
       {}},
      {"a stored length over 80",
       "@X06" + std::string(77, 'x') + "\r\n",
       {"1: 81 characters with its codes: prompt mode centres a rumour of up to 80"}},
      {"markup the door shows otherwise",
       "@X9Ebad @X0a mail a@b now\r\n@cls:a3@\r\nends in @X0\r\n@X0Efine @@ a@B a@\r\n",
       {"1: the colour code \"@X9E\" at column 1 is not one the door knows: the background is a "
        "digit 0 to 7, the foreground 0 to 9 or A to F (upper case) (and 2 more codes)",
        "2: \"@cls:a3@\" at column 1 clears the caller's screen",
        "3: the colour code \"@X0\" at column 9 is cut short"}},
      {"control characters",
       "a\x1b[5mb\x07\r\n",
       {"1: control character 1Bh at column 2 and 1 more"}},
      {"a pause mark", "wait\x01here\r\n", {"1: a pause mark (01h) at column 5"}},
      // The door ends such a line before it appends a caller's rumour.
      {"no line end at the end", "one\r\ntwo", {}},
      {"text after an end mark",
       "one\r\n\x1Ahidden\r\n",
       {"1: an end-of-file mark (1Ah) follows: the door reads none of the 8 bytes"}},
      {"nothing but an end mark and text after it",
       "\x1A::",
       {"1: an end-of-file mark (1Ah) follows: the door reads none of the 2 bytes"}},
      {"more than 8000 lines", many, {"8001: lines 8001 to 8001: prompt mode draws only"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RumourFinding> findings = CheckRumourFile(ParseRumourFile(c.bytes));
    // Has to stop the test on a mismatch, because the loop below indexes c.findings by the
    // position of the actual finding.
    ASSERT_EQ(findings.size(), c.findings.size());
    for (std::size_t i = 0; i < findings.size(); ++i) {
      std::string got = std::to_string(findings[i].line) + ": " + findings[i].message;
      EXPECT_TRUE(got.starts_with(c.findings[i])) << got;
    }
  }
}

}  // namespace
