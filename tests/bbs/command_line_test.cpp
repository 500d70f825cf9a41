// The command line every doorhost command reads: both ways of giving a
// value, help anywhere but as a value, the first problem in the order given
// named, and the words between the options kept in order.

#include "bbs/settings/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// A line with a checked number, a text, a flag and words, and what it took.
struct Line {
  // The callbacks below hold the address of this object and fill its lists during Parse, so a Line
  // has to stay where it was built: callbacks in a copy would still write to the first one.
  CommandLine line;
  std::vector<std::string> taken;  // "--count 3", "--name x", "--quiet"
  std::vector<std::string> words;

  Line() {
    // One option under two names. The callback is not told which was typed, so "-n", "5" is noted
    // as "--count 5".
    line.Option("-n,--count", [this](const std::string& value, std::string& problem) {
      // The value is noted before it is checked, so a refused one ends up in taken as well.
      taken.push_back("--count " + value);
      // The problem is filled in even for a good number; the returned bool alone decides whether
      // the value is refused, and "--count 3" still gives kRun.
      problem = "\"" + value + "\" is not a number";
      // The test for empty is needed because an empty text has no character outside the digits and
      // would pass. A sign is no digit, so "-3" is refused.
      return !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    });
    line.Option("--name", [this](const std::string& value, std::string&) {
      taken.push_back("--name " + value);
      return true;
    });
    line.Flag("--quiet", [this] { taken.push_back("--quiet"); });
    line.Words(words);
  }
};

TEST(CommandLine, ReadsOptionsEitherWayInOrderWithTheWordsBetween) {
  struct Case {
    const char* name;
    std::vector<std::string_view> args;
    std::vector<std::string> taken;
    std::vector<std::string> words;
  };
  // In the second row "-2" is kept as a word although it starts with a dash, while "-x" in the
  // third is the value of the "--name" before it: an option that needs a value takes the next word
  // whatever it looks like.
  const Case cases[] = {
      {"next word or after =",
       {"--count", "3", "--name=a b", "--count=4", "-n", "5"},
       {"--count 3", "--name a b", "--count 4", "--count 5"},
       {}},
      {"words between options, a negative number among them",
       {"add", "--quiet", "-2", "--name", "x", "last"},
       {"--quiet", "--name x"},
       {"add", "-2", "last"}},
      {"a value that looks like an option",
       {"--name", "--help", "--name", "-x", "-n", "7", "--name", "-hello"},
       {"--name --help", "--name -x", "--count 7", "--name -hello"},
       {}},
      {"words after -- that look like options", {"--", "-hello", "-h"}, {}, {"-hello", "-h"}},
      {"an empty value", {"--name", ""}, {"--name "}, {}},
      {"an empty value after =", {"--name=", "word"}, {"--name "}, {"word"}},
      {"a value that looks like an option given an empty value",
       {"--name", "--count=", "--count", "1"},
       {"--name --count=", "--count 1"},
       {}},
      {"-- ends the options", {"one", "--", "--quiet", "-x"}, {}, {"one", "--quiet", "-x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Line for each case, since taken and words only ever grow.
    Line line;
    std::string error;
    ASSERT_EQ(line.line.Parse(c.args, error), CommandLine::Result::kRun) << error;
    // Options and words are compared as two lists, so the order is checked within each list but
    // not between an option and a word.
    EXPECT_EQ(line.taken, c.taken);
    EXPECT_EQ(line.words, c.words);
  }
}

// The line is read from left to right and the first thing that settles the result wins: "-h"
// before a bad count gives help, "-n z" before "--help" gives the error.
TEST(CommandLine, HelpAnywhereAndTheFirstProblemNamed) {
  struct Case {
    const char* name;
    std::vector<std::string_view> args;
    CommandLine::Result result;
    std::string error;
  };
  // The error is how the text has to start. For "-n" it starts with "--count", the long name,
  // whichever name was typed.
  const Case cases[] = {
      {"--help after words", {"list", "--help"}, CommandLine::Result::kHelp, ""},
      {"-h", {"-h", "--count", "x"}, CommandLine::Result::kHelp, ""},
      {"a refused value",
       {"--count", "x"},
       CommandLine::Result::kError,
       "--count: \"x\" is not a number"},
      {"the first of two refused",
       {"--count=y", "--count", "x"},
       CommandLine::Result::kError,
       "--count: \"y\""},
      {"a bad value before help",
       {"-n", "z", "--help"},
       CommandLine::Result::kError,
       "--count: \"z\""},
      {"no value",
       {"--name", "a", "--count"},
       CommandLine::Result::kError,
       "--count needs a value"},
      {"an unknown option",
       {"--colour", "7"},
       CommandLine::Result::kError,
       "unexpected \"--colour\""},
      {"an unknown short one", {"-x"}, CommandLine::Result::kError, "unexpected \"-x\""},
      // Only -h itself asks for help: a word that starts with it is no
      // bundle of short options but an unknown one, named in its place.
      {"-h with more after it",
       {"add", "-hello", "world"},
       CommandLine::Result::kError,
       "unexpected \"-hello\""},
      {"a short name with its value run on",
       {"-n5"},
       CommandLine::Result::kError,
       "unexpected \"-n5\""},
      {"help before it", {"--help", "-hello"}, CommandLine::Result::kHelp, ""},
      {"it before help", {"-hello", "-h"}, CommandLine::Result::kError, "unexpected \"-hello\""},
      {"a refused value before it",
       {"--count", "x", "-hello"},
       CommandLine::Result::kError,
       "--count: \"x\""},
      {"\"--=\" names no option", {"--=", "x"}, CommandLine::Result::kError, "unexpected \"--=\""},
      // What the error repeats of the words stays one line and off the
      // terminal's controls.
      {"a line end in an unknown option",
       {"--bogus\nsecond"},
       CommandLine::Result::kError,
       "unexpected \"--bogus\\x0Asecond\""},
      {"an escape in a refused value",
       {"--count", "\x1b[2J"},
       CommandLine::Result::kError,
       "--count: \"\\x1B[2J\" is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Line line;
    std::string error;
    EXPECT_EQ(line.line.Parse(c.args, error), c.result);
    // The help rows have an empty text, which every error starts with, so for them only the result
    // counts.
    EXPECT_TRUE(error.starts_with(c.error)) << error;
  }
}

TEST(CommandLine, WithoutWordsAWordIsUnexpectedAndTheNamesAreListed) {
  // No Words call is made on this line, and that alone makes "stray" an error; in the tests above
  // the same kind of word is collected.
  CommandLine line;
  line.Option("--bbs", [](const std::string&, std::string&) { return true; });
  line.Flag("--raw", [] {});
  // Replaces the "unexpected" that leads the message, for a stray word as well as for an option.
  line.UnknownOptionIs("unknown field");
  std::string error;
  EXPECT_EQ(line.Parse({"--bbs", "d", "stray"}, error), CommandLine::Result::kError);
  EXPECT_EQ(error, "unknown field \"stray\"");
  // The names come in the order they were declared, with "--help" first although nothing here
  // declares it.
  EXPECT_EQ(line.OptionNames(), (std::vector<std::string>{"--help", "--bbs", "--raw"}));
}

}  // namespace
