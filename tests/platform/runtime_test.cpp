#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/rtl.h"
#include "rig/rig.h"

namespace {

// What the exit routines did, in order.
std::string exitTrace;
ExitRoutine savedExit = nullptr;
ExitRoutine savedExitOfLate = nullptr;

void FirstRoutine() {
  exitTrace += "first;";
}
void LateRoutine() {
  exitTrace += "late;";
  SetExitProc(savedExitOfLate);
}
void SecondRoutine() {
  exitTrace += "second;";
  SetExitProc(savedExit);
  // A routine that installs another during the run: it runs too.
  savedExitOfLate = GetExitProc();
  SetExitProc(LateRoutine);
}
void HaltingRoutine() {
  exitTrace += "halting;";
  SetExitProc(FirstRoutine);
  Halt(7);
}

void InstallChain() {
  exitTrace.clear();
  SetExitProc(FirstRoutine);
  savedExit = GetExitProc();
  SetExitProc(SecondRoutine);
}

class RuntimeTest : public ::testing::Test {
 protected:
  bool ScreenShows(std::string_view text) {
    for (int row = 1; row <= 25; ++row) {
      if (rig_.RowText(row).find(text) != std::string::npos) return true;
    }
    return false;
  }
  TestMachine rig_;
};

TEST_F(RuntimeTest, EveryEndRunsTheExitChainOnceNewestFirst) {
  struct Case {
    const char* name;
    int (*body)();
    int code;
  };
  const Case cases[] = {
      {"return", [] { return 0; }, 0},
      {"Halt", []() -> int { Halt(3); }, 3},
      {"run-time error", []() -> int { RunError(106, "C:\\VORNHALD.CNF"); }, 106},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallChain();
    EXPECT_EQ(RunProgram(c.body), c.code);
    EXPECT_EQ(exitTrace, "second;late;first;");
    EXPECT_EQ(GetExitProc(), nullptr);
  }
  EXPECT_TRUE(ScreenShows("Runtime error 106: Invalid numeric format (C:\\VORNHALD.CNF)"));
}

TEST_F(RuntimeTest, HaltInsideTheChainSetsTheCodeAndTheChainGoesOn) {
  exitTrace.clear();
  SetExitProc(HaltingRoutine);
  EXPECT_EQ(RunProgram([] { return 0; }), 7);
  EXPECT_EQ(exitTrace, "halting;first;");
}

TEST_F(RuntimeTest, TestsCatchTheStopDirectly) {
  try {
    RunError(100, "C:\\BBS\\CONFIG.3");
    FAIL();
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.code, 100);
    EXPECT_TRUE(exit.runError);
  }
  try {
    Halt(0);
    FAIL();
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.code, 0);
    EXPECT_FALSE(exit.runError);
  }
}

class RecordingHooks : public OutsideHooks {
 public:
  void ReportEndText(const std::string& text) override { reported += text; }
  void AtProgramEnd() override { ++programEnds; }
  std::string reported;
  int programEnds = 0;
};

TEST(RuntimeHostTest, StopLineGoesToStandardErrorAndTheHostHearsTheEnd) {
  RecordingHooks hooks;
  MachineConfig config;
  config.hooks = &hooks;
  Machine machine(config);
  MachineScope scope(machine);
  EXPECT_EQ(RunProgram([]() -> int { RunError(2, "VORNHALD.DAT"); }), 2);
  EXPECT_EQ(hooks.reported, "Runtime error 2: File not found (VORNHALD.DAT)\r\n");
  EXPECT_EQ(hooks.programEnds, 1);
}

TEST_F(RuntimeTest, HeapGivesBlocksUpTo65521AndJoinsFreedNeighbours) {
  const std::uint32_t total = HeapMemAvail();
  EXPECT_EQ(total, 420u * 1024);
  EXPECT_EQ(HeapMaxAvail(), total);
  EXPECT_EQ(HeapAlloc(0), nullptr);
  EXPECT_EQ(HeapAlloc(kMaxHeapBlock + 1), nullptr);

  void* ring = HeapAlloc(kMaxHeapBlock);
  void* record = HeapAlloc(100);
  void* other = HeapAlloc(1000);
  ASSERT_NE(ring, nullptr);
  ASSERT_NE(record, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_LT(HeapMemAvail(), total - kMaxHeapBlock - 1100);
  std::memset(ring, 0xAA, kMaxHeapBlock);

  HeapFree(record, 100);
  HeapFree(ring, kMaxHeapBlock);
  // The two freed blocks are one now: a block as big as both fits where they were.
  void* joined = HeapAlloc(kMaxHeapBlock);
  EXPECT_EQ(joined, ring);
  HeapFree(joined, kMaxHeapBlock);
  HeapFree(other, 1000);
  EXPECT_EQ(HeapMemAvail(), total);
  EXPECT_EQ(HeapMaxAvail(), total);

  // Giving back a block twice is an invalid pointer operation.
  void* block = HeapAlloc(16);
  HeapFree(block, 16);
  try {
    HeapFree(block, 16);
    FAIL();
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.code, 204);
  }
}

TEST(RuntimeHeapTest, SmallHeapRunsOut) {
  RigOptions options;
  options.heapBytes = 4096;
  TestMachine rig(options);
  std::vector<void*> blocks;
  while (void* block = HeapAlloc(1000)) blocks.push_back(block);
  EXPECT_EQ(blocks.size(), 4u);
  EXPECT_LT(HeapMaxAvail(), 1000u);
}

TEST_F(RuntimeTest, RandomIsRepeatableForASeedAndCoversTheRange) {
  SetRandSeed(1234);
  std::vector<int> first;
  for (int i = 0; i < 20; ++i) first.push_back(Random(1000));
  SetRandSeed(1234);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(Random(1000), first[i]);
  EXPECT_EQ(Random(0), 0);

  // Every value of a small range comes up about equally often, the last included.
  int counts[3] = {};
  for (int i = 0; i < 30000; ++i) ++counts[Random(3)];
  for (int count : counts) EXPECT_NEAR(count, 10000, 500);
}

TEST(RuntimeRandomTest, RandomizeDiffersBetweenRunsAtTheSameTime) {
  std::set<std::uint16_t> draws;
  for (std::uint32_t salt : {1u, 2u, 3u, 4u}) {
    MachineConfig config;
    config.randomSalt = salt;
    Machine machine(config);
    MachineScope scope(machine);
    Randomize();
    draws.insert(Random(60000));
  }
  EXPECT_EQ(draws.size(), 4u);
}

}  // namespace
