/*
 * Runs the records command inside the test process and checks its exit code, its two output
 * streams and the files it makes. RunRecords turns a list of words into an argument vector and
 * captures what is printed, while the fixture gives each test a fresh directory that is removed
 * afterwards. Files written by make are loaded into the record types and read through their
 * accessors, or handed to show, so that writing and printing are checked against each other.
 * Refused input must also leave the directory as it was.
 */
#include "bbs/commands/records_command.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "formats/node_records.h"

namespace {

namespace fs = std::filesystem;

// In these tests the code is 0 when the command did its work or printed help, and 2 when it
// refused its input.
struct Result {
  int code;
  std::string out;
  std::string err;
};

// The words are taken by value because argv needs writable text that lives until the command
// returns. "records" is put in front before any pointer is taken, as an insertion moves the
// strings and would leave earlier pointers dangling.
Result RunRecords(std::vector<std::string> words) {
  words.insert(words.begin(), "records");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  int code = RecordsCommand(static_cast<int>(argv.size()), argv.data());
  // Reading a captured stream also ends its capture, so both are read before anything is checked
  // and a failure message reaches the real output.
  std::string out = ::testing::internal::GetCapturedStdout();
  std::string err = ::testing::internal::GetCapturedStderr();
  return {code, out, err};
}

// A file that cannot be opened reads as an empty string, so callers check the size before they
// copy bytes into a record.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so the bytes are in the file before the next line runs.
void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class RecordsCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters, which is why the template is a
    // string of its own and is copied to dir_ only afterwards.
    std::string dirTemplate = (fs::temp_directory_path() / "records_command_XXXXXX").string();
    ASSERT_NE(mkdtemp(dirTemplate.data()), nullptr);
    dir_ = dirTemplate;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

TEST_F(RecordsCommandTest, MakeDropWritesNamedFieldsAndZeroesTheRest) {
  Result r = RunRecords({"make", "drop", Path("KVDOOR.1"), "--userName", "Ann", "--timeLeftSeconds",
                         "-45", "--localMode", "1", "--uploadAmount", "1234.5", "--baudRate",
                         "38400", "--graphics", "ANS"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");

  std::string bytes = ReadAll(Path("KVDOOR.1"));
  // The copy below fills a fixed array, so the test must stop here if the file has any other size.
  ASSERT_EQ(bytes.size(), DropFileRecord::kSize);
  DropFileRecord drop;
  std::copy(bytes.begin(), bytes.end(), drop.bytes);
  EXPECT_EQ(drop.UserName(), "Ann");
  EXPECT_EQ(drop.TimeLeftSeconds(), -45);
  EXPECT_EQ(drop.LocalMode(), 1);
  EXPECT_EQ(drop.UploadAmount(), 1234.5);
  EXPECT_EQ(drop.BaudRate(), 38400);
  EXPECT_EQ(drop.Graphics(), "ANS");
  // The same fields are set on a fresh record and all bytes compared. The accessors above would
  // not notice a stray byte in a field that was not named or after the end of a short text.
  DropFileRecord expected;
  expected.SetUserName("Ann");
  expected.SetTimeLeftSeconds(-45);
  expected.LocalMode() = 1;
  expected.SetUploadAmount(1234.5);
  expected.SetBaudRate(38400);
  expected.SetGraphics("ANS");
  EXPECT_EQ(bytes, std::string(std::begin(expected.bytes), std::end(expected.bytes)));
}

TEST_F(RecordsCommandTest, ShowPrintsEveryDropField) {
  // The name holds quotes and a control byte, to show that quotes are printed as they are and the
  // byte 1 as \x01. 2147483647 is the largest value the count can hold, and 0.1 must not come out
  // with a tail of binary rounding digits.
  ASSERT_EQ(RunRecords({"make", "drop", Path("kvdoor.7"), "--userName", "Ann \"A\"\x01",
                        "--secondName", "Town", "--downloadCount", "2147483647", "--downloadAmount",
                        "0.1", "--flagS", "7"})
                .code,
            0);
  // The kind of record is found from the file name, here in lower case, without an option. Fields
  // that were never set are printed as well, and the values line up two blanks after the longest
  // name, conferenceAccess, so at column 18.
  Result r = RunRecords({"show", Path("kvdoor.7")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "userName          \"Ann \"A\"\\x01\"\n"
            "secondName        \"Town\"\n"
            "conferenceAccess  \"\"\n"
            "pageLength        0\n"
            "securityLevel     0\n"
            "uploadCount       0\n"
            "downloadCount     2147483647\n"
            "uploadAmount      0\n"
            "downloadAmount    0.1\n"
            "timeLeftSeconds   0\n"
            "chattedFlag       0\n"
            "carrierLostFlag   0\n"
            "flagS             7\n"
            "flagC             0\n"
            "statusLineOn      0\n"
            "captureOn         0\n"
            "flagF             0\n"
            "pagedFlag         0\n"
            "graphics          \"\"\n"
            "localMode         0\n"
            "baudRate          0\n");
}

TEST_F(RecordsCommandTest, ConfigRoundTripsThroughMakeAndShow) {
  // Macro 20 is the last one and its 65 characters fill it completely, so a limit that is off by
  // one would cut or refuse it.
  ASSERT_EQ(RunRecords({"make", "config", Path("CONFIG.3"), "--dropFileDir", "C:\\BBS",
                        "--comBaseText", "$2F8", "--comPortNumber", "2", "--sysopMacro3",
                        "@X0Ehello", "--sysopMacro20", std::string(65, 'z')})
                .code,
            0);
  std::string bytes = ReadAll(Path("CONFIG.3"));
  ASSERT_EQ(bytes.size(), HostNodeConfig::kSize);
  HostNodeConfig config;
  std::copy(bytes.begin(), bytes.end(), config.bytes);
  EXPECT_EQ(config.DropFileDir(), "C:\\BBS");
  EXPECT_EQ(config.ComBaseText(), "$2F8");
  EXPECT_EQ(config.ComPortNumber(), 2);
  EXPECT_EQ(config.SysopMacro(3), "@X0Ehello");
  EXPECT_EQ(config.SysopMacro(20), std::string(65, 'z'));

  // A longer file is shown by its first record; --config overrides the name.
  WriteAll(Path("node3.cfg"), bytes + "tail");
  Result r = RunRecords({"show", Path("node3.cfg"), "--config"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("dropFileDir    \"C:\\BBS\"\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("comPortNumber  2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sysopMacro3    \"@X0Ehello\"\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("sysopMacro19   \"\"\n"), std::string::npos) << r.out;
}

// Every field of both tables, the twenty macros too, given a value of its
// own: show prints back exactly what make was given, in the table's order.
TEST_F(RecordsCommandTest, EveryFieldOfTheTablesRoundTripsThroughMakeAndShow) {
  // The fields come from the record types' own tables, so a field added there is tested without a
  // change here.
  struct Record {
    const char* kind;
    const char* file;
    std::span<const RecordField> fields;
  } records[] = {{"config", "CONFIG.5", HostNodeConfig::kFields},
                 {"drop", "KVDOOR.5", DropFileRecord::kFields}};
  for (const Record& record : records) {
    SCOPED_TRACE(record.kind);
    std::vector<std::string> words = {"make", record.kind, Path(record.file)};
    std::vector<std::pair<std::string, std::string>> shown;
    int n = 0;
    for (const RecordField& field : record.fields) {
      // A field with several elements gives one option for each, numbered from 1. n counts on over
      // all elements of the record, so neighbouring fields get different values and a mix-up
      // between them shows.
      for (int element = 1; element <= field.count; ++element, ++n) {
        std::string name = FieldName(field, element);
        std::string value;
        switch (field.kind) {
          case FieldKind::kByte:
            // The cycle runs from 1 to 7 because statusBg goes no higher than 7 and comPortNumber
            // no lower than 1: n = 6 gives 7 and n = 7 gives 1 again.
            value = std::to_string(n % 7 + 1);  // inside every byte field's range
            break;
          case FieldKind::kFlag:
            value = "1";
            break;
          case FieldKind::kInt32:
            // Starts at -1000 for n = 0, so each value is negative and too large for one byte; a
            // lost sign or a cut to fewer bytes would show.
            value = std::to_string(-1000 * (n + 1));
            break;
          case FieldKind::kReal:
            // A quarter is exact in binary, so the value prints back as the same text, with no
            // rounding to allow for.
            value = std::to_string(n) + ".25";
            break;
          case FieldKind::kText:
            // The text is cut to the field's capacity, because make refuses a longer one instead
            // of shortening it.
            value = (name + std::to_string(n)).substr(0, field.capacity);
            break;
        }
        words.insert(words.end(), {"--" + name, value});
        // show puts texts in quotes and prints numbers bare, so the expected value gets its quotes
        // here.
        shown.emplace_back(name, field.kind == FieldKind::kText ? "\"" + value + "\"" : value);
      }
    }
    ASSERT_EQ(RunRecords(words).code, 0);

    Result r = RunRecords({"show", Path(record.file)});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::pair<std::string, std::string>> printed;
    for (std::size_t at = 0; at < r.out.size();) {
      std::size_t end = r.out.find('\n', at);
      std::string line = r.out.substr(at, end - at);
      std::size_t blank = line.find(' ');
      // Splits a line at its first run of blanks: "comPortNumber  2" gives "comPortNumber" and
      // "2". Blanks later in the line stay in the value.
      printed.emplace_back(line.substr(0, blank), line.substr(line.find_first_not_of(' ', blank)));
      at = end + 1;
    }
    // The lists are compared as a whole, so a missing, doubled or misplaced field fails as well as
    // a wrong value.
    EXPECT_EQ(printed, shown);
  }
}

TEST_F(RecordsCommandTest, BadInputFailsWithOneLineAndWritesNothing) {
  // The target already exists with known contents, so a refused make that had touched it would be
  // seen at the end.
  WriteAll(Path("KVDOOR.2"), "old");
  // This file serves two cases: with --drop it is too short for the record, and without an option
  // its name does not tell which record it holds.
  WriteAll(Path("SHORT"), std::string(1452, '\0'));
  fs::create_directory(Path("NODES"));
  struct Case {
    const char* name;
    std::vector<std::string> words;
  };
  const std::string drop = Path("KVDOOR.2");
  // Each case breaks one rule. Some give a good field first, as in --userName Ann before a --flagS
  // without a value, to show that nothing is written until all the words have been accepted. The
  // limits are passed by one: 256 for a byte, 2147483648 for a 32-bit number, 31 characters for a
  // name and 66 for a macro.
  const Case cases[] = {
      {"unknown field", {"make", "drop", drop, "--userNam", "Ann"}},
      {"config field in a drop file", {"make", "drop", drop, "--comIrq", "4"}},
      {"byte too large", {"make", "drop", drop, "--pageLength", "256"}},
      {"byte negative", {"make", "drop", drop, "--localMode", "-1"}},
      {"not a number", {"make", "drop", drop, "--securityLevel", "10x"}},
      {"empty number", {"make", "drop", drop, "--securityLevel", ""}},
      {"int32 too large", {"make", "drop", drop, "--timeLeftSeconds", "2147483648"}},
      {"real not finite", {"make", "drop", drop, "--uploadAmount", "inf"}},
      {"text too long", {"make", "drop", drop, "--userName", std::string(31, 'a')}},
      {"macro too long",
       {"make", "config", Path("CONFIG.2"), "--sysopMacro1", std::string(66, 'm')}},
      {"macro 21", {"make", "config", Path("CONFIG.2"), "--sysopMacro21", "x"}},
      {"missing value", {"make", "drop", drop, "--userName", "Ann", "--flagS"}},
      {"stray word", {"make", "drop", drop, "userName", "Ann"}},
      {"unknown record", {"make", "door", drop}},
      {"no file", {"make", "drop"}},
      {"missing directory", {"make", "drop", Path("NOWHERE/KVDOOR.2"), "--flagS", "1"}},
      {"show missing file", {"show", Path("KVDOOR.9")}},
      {"show short file", {"show", Path("SHORT"), "--drop"}},
      {"show a directory", {"show", Path("NODES"), "--drop"}},
      {"show unknown name", {"show", Path("SHORT")}},
      {"unknown subcommand", {"list"}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = RunRecords(c.words);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    // The first line break has to be the last character, which proves both that the message is one
    // line and that the line is ended. The check above is needed first, as size() - 1 would wrap
    // on an empty text.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  EXPECT_EQ(ReadAll(drop), "old");
  // Nothing else was left behind, not even a temporary file.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
  // A directory is listed in no fixed order, so the names are sorted before the comparison.
  // CONFIG.2 is not among them: the refused config cases made no file.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"KVDOOR.2", "NODES", "SHORT"}));
}

TEST_F(RecordsCommandTest, MakeReplacesAFileAndKeepsItsPermissions) {
  // The old file is 3000 bytes long and then made read-only. Its size afterwards shows that no old
  // bytes trail the record.
  WriteAll(Path("KVDOOR.4"), std::string(3000, 'x'));
  chmod(Path("KVDOOR.4").c_str(), 0444);
  ASSERT_EQ(RunRecords({"make", "drop", Path("KVDOOR.4"), "--flagC", "1"}).code, 0);
  EXPECT_EQ(ReadAll(Path("KVDOOR.4")).size(), DropFileRecord::kSize);
  struct stat info {};
  ASSERT_EQ(stat(Path("KVDOOR.4").c_str(), &info), 0);
  // The file that takes the old one's place must carry the old mode, here 0444, not the default
  // for new files.
  EXPECT_EQ(info.st_mode & 0777, 0444u);
}

TEST_F(RecordsCommandTest, ANumberFieldSaysWhetherTheValueIsNoNumberOrOutOfRange) {
  struct Case {
    const char* field;
    const char* value;
    const char* error;
  };
  // A text that does not parse is no number, while one that parses but does not fit is out of
  // range: "10x" is the first and "256" the second. For whole numbers "1.5" is no number. For
  // reals "nan" is no number, but infinity is out of range, and so is 1e400, as a double ends near
  // 1.8e308.
  const Case cases[] = {
      {"--pageLength", "ten",
       "not a number for --pageLength: \"ten\" (a whole number from 0 to 255)"},
      {"--pageLength", "", "not a number for --pageLength"},
      {"--pageLength", "10x", "not a number for --pageLength"},
      {"--pageLength", "256", "value out of range for --pageLength: \"256\""},
      {"--flagS", "-1", "value out of range for --flagS"},
      {"--timeLeftSeconds", "1.5", "not a number for --timeLeftSeconds"},
      {"--timeLeftSeconds", "2147483648", "value out of range for --timeLeftSeconds"},
      {"--uploadAmount", "nan", "not a number for --uploadAmount"},
      {"--uploadAmount", "1e400", "value out of range for --uploadAmount"},
      {"--uploadAmount", "-inf", "value out of range for --uploadAmount"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.value);
    Result r = RunRecords({"make", "drop", Path("KVDOOR.1"), c.field, c.value});
    EXPECT_EQ(r.code, 2);
    // The table holds only the part of the message that matters, so the text is searched for, not
    // compared whole.
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(Path("KVDOOR.1")));
}

// The byte fields narrower than a byte keep to their range, and texts typed
// in UTF-8 are stored as the door's code page 437, or refused by name.
TEST_F(RecordsCommandTest, NarrowFieldsKeepTheirRangeAndTextsAreStoredInCodePage437) {
  const std::string config = Path("CONFIG.1"), drop = Path("KVDOOR.1");
  std::string thirtyOne;
  // Each round adds one accented letter, which is two bytes in UTF-8. The text is 62 bytes but 31
  // characters, one over the limit, and the error must count characters.
  for (int i = 0; i < 31; ++i) thirtyOne += "\xC3\xA9";
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // Numbers are refused just outside their field's range, though they would fit in a byte. A
  // character that code page 437 lacks is named in the error, and a broken sequence is placed by
  // its byte, counted from 1: in "bad " plus \xC3 it is byte 5.
  const Case cases[] = {
      {{"config", config, "--statusFg", "16"},
       "value out of range for --statusFg: \"16\" (a whole number from 0 to 15)"},
      {{"config", config, "--statusBg", "9"},
       "value out of range for --statusBg: \"9\" (a whole number from 0 to 7)"},
      {{"config", config, "--comPortNumber", "9"}, "--comPortNumber: \"9\" (a whole number from 1"},
      {{"config", config, "--comPortNumber", "0"}, "--comPortNumber: \"0\""},
      {{"config", config, "--comIrq", "16"}, "--comIrq: \"16\" (a whole number from 0 to 15)"},
      {{"drop", drop, "--userName", "snow \xE2\x9D\x84"},
       "--userName: \"\xE2\x9D\x84\" is not a character of code page 437"},
      {{"drop", drop, "--userName", "bad \xC3"},
       "--userName: the text is not valid UTF-8 (\\xC3 at byte 5)"},
      // What was typed is quoted as it reads, its controls escaped.
      {{"drop", drop, "--userName", thirtyOne},
       "value out of range for --userName: \"" + thirtyOne +
           "\" (at most 30 characters of code page 437, this one has 31)"},
      {{"config", config, "--comIrq",
        "\xC2\x9B"
        "3\x1B"},
       "not a number for --comIrq: \"\\xC2\\x9B3\\x1B\" (a whole number"},
  };
  for (const Case& c : cases) {
    // The words start with the record kind and its file, so the option and its value are words 2
    // and 3.
    SCOPED_TRACE(c.words[2] + " " + c.words[3]);
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), "make");
    Result r = RunRecords(words);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(config));
  EXPECT_FALSE(fs::exists(drop));

  // The upper limits themselves are accepted: 7, 15 and 8.
  ASSERT_EQ(RunRecords({"make", "config", config, "--statusBg", "7", "--statusFg", "15",
                        "--comPortNumber", "8", "--sysopMacro1", "@X0EZo\xC3\xAB \xE2\x96\xA0"})
                .code,
            0);
  HostNodeConfig record;
  std::string bytes = ReadAll(config);
  ASSERT_EQ(bytes.size(), HostNodeConfig::kSize);
  std::copy(bytes.begin(), bytes.end(), record.bytes);
  EXPECT_EQ(record.StatusBg(), 7);
  EXPECT_EQ(record.ComPortNumber(), 8);
  // Each typed character becomes one byte of code page 437: the e with two dots, two bytes in
  // UTF-8, is stored as \x89, and the black square, three bytes, as \xFE.
  EXPECT_EQ(record.SysopMacro(1), "@X0EZo\x89 \xFE");
  std::string thirty;
  for (int i = 0; i < 30; ++i) thirty += "\xC3\xA9";
  // Thirty letters are 60 bytes as typed but 30 as stored, so they fill the name exactly; a limit
  // counted on the typed bytes would refuse them.
  ASSERT_EQ(RunRecords({"make", "drop", drop, "--userName", thirty}).code, 0);
  bytes = ReadAll(drop);
  ASSERT_EQ(bytes.size(), DropFileRecord::kSize);
  DropFileRecord caller;
  std::copy(bytes.begin(), bytes.end(), caller.bytes);
  EXPECT_EQ(caller.UserName(), std::string(30, '\x82'));
  // Shown back as it was typed.
  Result shown = RunRecords({"show", drop});
  // show turns the stored bytes back into UTF-8, so the output can be compared with the typed
  // text, not with the bytes of the file.
  EXPECT_TRUE(shown.out.starts_with("userName          \"" + thirty + "\"\n")) << shown.out;
}

TEST_F(RecordsCommandTest, HelpGoesToStandardOutputAndListsEveryFieldWithWhatItTakes) {
  // Help is asked for at the top, after a subcommand and in its short form. It counts as success:
  // code 0 and nothing on standard error.
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"--help"}, {"show", "--help"}, {"make", "-h"}}) {
    Result r = RunRecords(words);
    EXPECT_EQ(r.code, 0) << words[0];
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.starts_with("usage: doorhost records")) << r.out;
  }

  Result both = RunRecords({"make", "--help"});
  // Without a record kind the help covers both tables; after "drop" it keeps to that record's
  // fields. A file name before --help does not get the file made.
  Result drop = RunRecords({"make", "drop", Path("KVDOOR.1"), "--help"});
  EXPECT_FALSE(fs::exists(Path("KVDOOR.1")));
  // Every field that make takes is listed, with its range.
  for (const char* field :
       {"dropFileDir TEXT\n      at most 255 characters", "comPortNumber N",
        "sysopMacro1 TEXT ... --sysopMacro20 TEXT\n      at most 65", "localNoColour 0|1"}) {
    EXPECT_NE(both.out.find(std::string("--") + field), std::string::npos) << field;
    // Config fields must be missing from the drop help, or it would offer options that make drop
    // refuses.
    EXPECT_EQ(drop.out.find(std::string("--") + field), std::string::npos) << field;
  }
  for (const char* field : {"userName TEXT\n      at most 30 characters",
                            "timeLeftSeconds N\n      a whole number from -2147483648",
                            "uploadAmount N\n      a finite number", "graphics TEXT"}) {
    EXPECT_NE(both.out.find(std::string("--") + field), std::string::npos) << field;
    EXPECT_NE(drop.out.find(std::string("--") + field), std::string::npos) << field;
  }
  // A field's value may be "--help" itself.
  Result value = RunRecords({"make", "drop", Path("KVDOOR.1"), "--userName", "--help"});
  EXPECT_EQ(value.code, 0) << value.err;
  // Empty output shows that the word was taken as the name and did not set off the help: an
  // option's value is consumed before the next word is looked at.
  EXPECT_EQ(value.out, "");
}

}  // namespace
