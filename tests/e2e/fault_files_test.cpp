// The door's files under stress: host records of the wrong size or with
// every length byte at its largest, and many doors adding rumours to one
// rumour file at the same time.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/door_process.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kConfigSize = 10000;

// Where the records keep their texts: each starts with its length byte.
constexpr std::size_t kConfigTextOffsets[] = {174, 723, 846, 850};
constexpr std::size_t kConfigMacrosAt = 2313, kConfigMacroStride = 66, kConfigMacros = 20;
constexpr std::size_t kDropTextOffsets[] = {0, 31, 202, 761};

enum class Record { kConfig, kDrop };

struct RecordCase {
  const char* name;
  Record record;
  // Turns the sound record into the one under test.
  std::string (*damage)(std::string record);
};

std::string Short(std::string r) {
  r.pop_back();
  return r;
}
std::string Long(std::string r) {
  return r + std::string(517, '\x5A');
}
std::string Zeros(std::string r) {
  return std::string(r.size(), '\0');
}
std::string Ones(std::string r) {
  return std::string(r.size(), '\xFF');
}
std::string Empty(std::string) {
  return {};
}
std::string ConfigLengths255(std::string r) {
  for (std::size_t at : kConfigTextOffsets) r[at] = '\xFF';
  for (std::size_t k = 0; k < kConfigMacros; ++k)
    r[kConfigMacrosAt + k * kConfigMacroStride] = '\xFF';
  return r;
}
std::string DropLengths255(std::string r) {
  for (std::size_t at : kDropTextOffsets) r[at] = '\xFF';
  return r;
}

class HostRecordFault : public ::testing::TestWithParam<RecordCase> {};

// The door in prompt mode on a stdio line and in menu mode leaving at once:
// it ends with a start-up message (0), a working session (0) or a run-time
// error stop naming its error, and never by a signal or a sanitizer report.
TEST_P(HostRecordFault, EndsWithAMessageOrAWorkingSessionNeverACrash) {
  const RecordCase& c = GetParam();
  for (const char* mode : {"prompt", "menu"}) {
    SCOPED_TRACE(mode);
    TestBbs bbs;
    bbs.MakeConfig();
    bbs.MakeDrop({"--statusLineOn", "1", "--captureOn", "1"});
    bbs.UseDemoDoorFiles();
    fs::path damaged = c.record == Record::kConfig ? bbs.bbsDir() / "CONFIG.1" : bbs.dropFile();
    std::string sound = ReadFile(damaged);
    ASSERT_EQ(sound.size(), c.record == Record::kConfig ? kConfigSize : kDropFileSize);
    WriteFile(damaged, c.damage(sound));

    ProcessOptions options = DoorOptions(bbs, {"1", mode});
    options.env["DOOR_COM1"] = "stdio";
    Process door(options);
    int code = door.Wait(30000);
    // A menu session waits for its caller; standard input at its end is the
    // caller gone, so it ends by carrier loss.
    EXPECT_GE(code, 0) << "did not end";
    EXPECT_LT(code, 128) << "ended by a signal";
    if (code != 0) {
      EXPECT_NE(door.errors().find("Runtime error " + std::to_string(code)), std::string::npos)
          << door.errors();
    }
    EXPECT_EQ(door.errors().find("Sanitizer"), std::string::npos) << door.errors();
    EXPECT_EQ(door.errors().find("runtime error:"), std::string::npos) << door.errors();
    // A drop file that the door wrote back is one whole record.
    if (c.record == Record::kConfig || fs::exists(bbs.dropFile())) {
      std::uintmax_t size = fs::file_size(bbs.dropFile());
      EXPECT_TRUE(size == kDropFileSize || ReadFile(bbs.dropFile()) == c.damage(sound)) << size;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostRecordFault,
    ::testing::Values(RecordCase{"ConfigEmpty", Record::kConfig, Empty},
                      RecordCase{"ConfigShort", Record::kConfig, Short},
                      RecordCase{"ConfigLong", Record::kConfig, Long},
                      RecordCase{"ConfigZeros", Record::kConfig, Zeros},
                      RecordCase{"ConfigAllFF", Record::kConfig, Ones},
                      RecordCase{"ConfigLengths255", Record::kConfig, ConfigLengths255},
                      RecordCase{"DropEmpty", Record::kDrop, Empty},
                      RecordCase{"DropShort", Record::kDrop, Short},
                      RecordCase{"DropLong", Record::kDrop, Long},
                      RecordCase{"DropZeros", Record::kDrop, Zeros},
                      RecordCase{"DropAllFF", Record::kDrop, Ones},
                      RecordCase{"DropLengths255", Record::kDrop, DropLengths255}),
    [](const ::testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

// Twenty callers on twenty nodes, each adding fifty rumours of their own to
// the one rumour file while the others do the same.
TEST(RumourFileFault, TwentyDoorsAddingAtOnceLoseAndTearNoLine) {
  constexpr int kDoors = 20;
  constexpr int kAddsEach = 50;
  TempDir shared;
  const fs::path doorDir = shared.path();
  for (const char* name : {"vornhald.cnf", "vornhald.pcb"}) {
    fs::copy_file(SourcePath(std::string("demo/door/") + name), doorDir / name);
  }
  const std::string before = "an old rumour\r\n";
  WriteFile(doorDir / "vornhald.dat", before);

  auto lineOf = [](int node, int add) {
    // Long enough that a torn write would show, within the field's 60.
    std::ostringstream text;
    text << "node " << node << " rumour " << add << " " << std::string(30, 'a' + node % 26);
    return text.str();
  };

  std::vector<std::unique_ptr<TestBbs>> nodes;
  std::vector<std::unique_ptr<Process>> doors;
  std::vector<std::uint16_t> ports;
  for (int node = 1; node <= kDoors; ++node) {
    auto bbs = std::make_unique<TestBbs>(node);
    bbs->MakeConfig();
    bbs->MakeDrop();
    std::uint16_t port = FreePort();
    ProcessOptions options;
    options.args = {BinPath("rumours").string(), std::to_string(node), "menu"};
    options.env = bbs->Environment();
    options.env["DOOR_CONSOLE"] = "none";
    options.env["DOOR_COM1"] = "listen:127.0.0.1:" + std::to_string(port);
    options.workDir = doorDir;
    doors.push_back(std::make_unique<Process>(options));
    nodes.push_back(std::move(bbs));
    ports.push_back(port);
  }

  std::vector<std::string> problems(kDoors);
  std::vector<std::thread> callers;
  for (int i = 0; i < kDoors; ++i) {
    callers.emplace_back([&, i] {
      TelnetClient caller;
      std::string& problem = problems[i];
      if (!caller.Connect(ports[i], 20000) || !caller.WaitFor(kMenuText, 60000)) {
        problem = "no menu";
        return;
      }
      for (int add = 1; add <= kAddsEach && problem.empty(); ++add) {
        caller.Take();
        caller.Send("a");
        if (!caller.WaitFor("colors", 60000)) problem = "no field at add " + std::to_string(add);
        caller.Send(lineOf(i + 1, add) + "\r");
        if (problem.empty() && !caller.WaitFor("save this", 60000)) problem = "no question";
        std::size_t mark = caller.received().size();
        caller.Send("y");
        if (problem.empty() && !caller.WaitFor(kMenuText, 60000, mark)) problem = "no menu after y";
      }
      caller.Send("g");
      caller.WaitForClose(30000);
    });
  }
  for (std::thread& caller : callers) caller.join();
  for (int i = 0; i < kDoors; ++i) {
    EXPECT_EQ(problems[i], "") << "caller " << i + 1;
    EXPECT_EQ(doors[i]->Wait(30000), 0) << doors[i]->errors();
  }

  std::string rumours = ReadFile(doorDir / "vornhald.dat");
  ASSERT_EQ(rumours.compare(0, before.size(), before), 0);
  std::multiset<std::string> lines;
  std::istringstream in(rumours.substr(before.size()));
  for (std::string line; std::getline(in, line);) {
    EXPECT_FALSE(line.empty() || line.back() != '\r') << "a line without its CR LF: " << line;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.insert(line);
  }
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kDoors * kAddsEach));
  for (int node = 1; node <= kDoors; ++node) {
    for (int add = 1; add <= kAddsEach; ++add) {
      EXPECT_EQ(lines.count("@X06" + lineOf(node, add)), 1u) << "node " << node << " add " << add;
    }
  }
}

}  // namespace
}  // namespace e2e
