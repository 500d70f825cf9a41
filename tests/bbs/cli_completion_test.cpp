// doorhost's bash completion: the commands, and for each command every option
// that its --help documents, so that the completion and the usage texts do not
// drift apart; values and words that name places complete as paths.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bbs/settings/serve_options.h"
#include "e2e/door_process.h"

namespace {

// What the completion offers for the words typed, the last being completed.
std::set<std::string> Complete(const std::string& words, const std::string& cwd = "/") {
  e2e::ProcessOptions options;
  options.args = {"/bin/bash", "-c",
                  "PATH=" + e2e::BinPath("doorhost").parent_path().string() + ":$PATH; cd '" + cwd +
                      "'; source '" + e2e::SourcePath("completions/doorhost").string() +
                      "'; COMP_WORDS=(" + words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); " +
                      "_doorhost; printf '%s\\n' \"${COMPREPLY[@]}\""};
  e2e::Process bash(options);
  EXPECT_EQ(bash.Wait(), 0) << bash.errors();
  std::set<std::string> offered;
  std::istringstream lines(bash.output());
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) offered.insert(line);
  }
  return offered;
}

// The options a command's --help documents: the words starting with "--" at
// the start of its option lines ("  --bbs DIR", "  -h, --help").
std::set<std::string> Documented(const std::vector<std::string>& command) {
  e2e::ProcessOptions options;
  options.args = {e2e::BinPath("doorhost").string()};
  options.args.insert(options.args.end(), command.begin(), command.end());
  options.args.push_back("--help");
  e2e::Process help(options);
  EXPECT_EQ(help.Wait(), 0);
  std::set<std::string> documented;
  std::istringstream lines(help.output());
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("  -h, ")) line = "  " + line.substr(6);
    if (!line.starts_with("  --")) continue;
    documented.insert(line.substr(2, line.find_first_of(" =", 2) - 2));
  }
  return documented;
}

TEST(CliCompletion, OffersTheCommandsAndEveryDocumentedOptionOfEach) {
  EXPECT_EQ(Complete("doorhost r"), (std::set<std::string>{"records", "reload", "rumours"}));
  // Every command that doorhost --help lists ("  NAME      summary").
  e2e::ProcessOptions listing;
  listing.args = {e2e::BinPath("doorhost").string(), "--help"};
  e2e::Process help(listing);
  EXPECT_EQ(help.Wait(), 0);
  std::set<std::string> commands = Complete("doorhost ''");
  std::istringstream lines(help.output());
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 3 || line.substr(0, 2) != "  " || line[2] == ' ' || line[2] == '-') continue;
    std::string name = line.substr(2, line.find(' ', 2) - 2);
    EXPECT_TRUE(commands.contains(name)) << name;
  }
  EXPECT_EQ(Complete("doorhost rumours a"), (std::set<std::string>{"add"}));
  for (std::vector<std::string> command : {std::vector<std::string>{"serve"},
                                           {"watch"},
                                           {"rumours"},
                                           {"stats"},
                                           {"door32"},
                                           {"stdio"},
                                           {"records", "make", "drop", "FILE"}}) {
    SCOPED_TRACE(command[0]);
    std::set<std::string> documented = Documented(command);
    EXPECT_FALSE(documented.empty());
    std::string words = "doorhost";
    for (const std::string& word : command) words += " " + word;
    std::set<std::string> offered = Complete(words + " --");
    for (const std::string& option : documented) {
      EXPECT_TRUE(offered.contains(option)) << option;
    }
  }
  // serve's options as its command line declares them, not only as documented.
  std::set<std::string> serve = Complete("doorhost serve --");
  for (const std::string& option : ServeOptionNames()) {
    EXPECT_TRUE(serve.contains(option)) << option;
  }
}

TEST(CliCompletion, PathsWhereAPlaceIsNamed) {
  e2e::TempDir dir;
  std::filesystem::create_directory(dir.path() / "bbsdir");
  e2e::WriteFile(dir.path() / "bbs.conf", "");
  const std::string at = dir.path().string();
  EXPECT_EQ(Complete("doorhost serve --bbs bb", at), (std::set<std::string>{"bbsdir"}));
  // --bbs=VALUE, as bash splits it: before anything is typed after the "=", and after.
  EXPECT_EQ(Complete("doorhost serve --bbs =", at), (std::set<std::string>{"bbsdir"}));
  EXPECT_EQ(Complete("doorhost serve --bbs = bb", at), (std::set<std::string>{"bbsdir"}));
  EXPECT_EQ(Complete("doorhost serve --settings bb", at),
            (std::set<std::string>{"bbsdir", "bbs.conf"}));
  EXPECT_EQ(Complete("doorhost init bb", at), (std::set<std::string>{"bbsdir"}));
  EXPECT_EQ(Complete("doorhost serve --utf8 o", at), (std::set<std::string>{"on", "off"}));
}

}  // namespace
