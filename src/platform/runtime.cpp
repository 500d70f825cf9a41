#include "platform/runtime.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string>

#include "platform/console.h"
#include "platform/dos.h"
#include "platform/machine.h"

namespace {

// Heap blocks are handed out in whole units of this many bytes, so every
// block is aligned for any record the door keeps in one.
constexpr std::size_t kHeapUnit = 8;

std::size_t RoundToUnit(std::size_t sizeBytes) {
  return (sizeBytes + kHeapUnit - 1) / kHeapUnit * kHeapUnit;
}

}  // namespace

Runtime::Runtime(const MachineConfig& config)
    : heapSize_(config.heapBytes / kHeapUnit * kHeapUnit), randomSalt_(config.randomSalt) {
  if (heapSize_ == 0) return;
  heap_.reset(static_cast<std::uint8_t*>(std::calloc(heapSize_, 1)));
  if (!heap_) throw std::bad_alloc();
  freeBlocks_[0] = heapSize_;
}

void Runtime::FreeDeleter::operator()(std::uint8_t* block) const {
  std::free(block);
}

void Runtime::RunExitChain() {
  while (exitProc_ != nullptr) {
    ExitRoutine routine = exitProc_;
    exitProc_ = nullptr;
    routine();
  }
}

void* Runtime::Alloc(std::uint16_t sizeBytes) {
  if (sizeBytes == 0 || sizeBytes > kMaxHeapBlock) return nullptr;
  std::size_t size = RoundToUnit(sizeBytes);
  for (auto it = freeBlocks_.begin(); it != freeBlocks_.end(); ++it) {
    if (it->second < size) continue;
    std::size_t offset = it->first;
    std::size_t left = it->second - size;
    freeBlocks_.erase(it);
    if (left > 0) freeBlocks_[offset + size] = left;
    return heap_.get() + offset;
  }
  return nullptr;
}

void Runtime::Free(void* block, std::uint16_t sizeBytes) {
  if (block == nullptr) return;
  auto* bytes = static_cast<std::uint8_t*>(block);
  std::size_t size = RoundToUnit(sizeBytes);
  // A pointer outside the heap, off the unit grid, or overlapping memory
  // that is already free was never handed out with this size.
  if (size == 0 || bytes < heap_.get() || bytes >= heap_.get() + heapSize_) {
    RunError(204);
  }
  std::size_t offset = static_cast<std::size_t>(bytes - heap_.get());
  if (offset % kHeapUnit != 0 || offset + size > heapSize_) RunError(204);
  auto next = freeBlocks_.lower_bound(offset);
  if (next != freeBlocks_.end() && next->first < offset + size) RunError(204);
  if (next != freeBlocks_.begin()) {
    auto previous = std::prev(next);
    if (previous->first + previous->second > offset) RunError(204);
  }

  // Join the freed block with its free neighbours.
  if (next != freeBlocks_.end() && next->first == offset + size) {
    size += next->second;
    next = freeBlocks_.erase(next);
  }
  if (next != freeBlocks_.begin()) {
    auto previous = std::prev(next);
    if (previous->first + previous->second == offset) {
      previous->second += size;
      return;
    }
  }
  freeBlocks_[offset] = size;
}

std::uint32_t Runtime::MemAvail() const {
  std::size_t total = 0;
  for (const auto& [offset, size] : freeBlocks_) total += size;
  return static_cast<std::uint32_t>(total);
}

std::uint32_t Runtime::MaxAvail() const {
  std::size_t largest = 0;
  for (const auto& [offset, size] : freeBlocks_) largest = std::max(largest, size);
  return static_cast<std::uint32_t>(largest);
}

std::uint16_t Runtime::NextRandom(std::uint16_t range) {
  // A 32-bit linear congruential generator; the draw takes the high bits,
  // scaled to the range, so every value of a small range is equally likely
  // to within one part in 65536.
  randSeed_ = randSeed_ * 134775813u + 1u;
  if (range == 0) return 0;
  return static_cast<std::uint16_t>((static_cast<std::uint64_t>(randSeed_) * range) >> 32);
}

// The free functions of rtl.h for the program's end, the heap and the
// generator.

namespace {

Runtime& CurrentRuntime() {
  return CurrentMachine().runtime();
}

// Writes the stop's line to DOS standard error, which reaches the outside.
void WriteStandardError(std::string_view text) {
  std::uint16_t actual = 0;
  DosWrite(2, text.data(), static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF)),
           actual);
}

}  // namespace

std::string_view RunErrorMeaning(std::uint16_t code) {
  switch (code) {
    case 1:
      return "Invalid function number";
    case 2:
      return "File not found";
    case 3:
      return "Path not found";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 6:
      return "Invalid file handle";
    case 12:
      return "Invalid file access code";
    case 15:
      return "Invalid drive number";
    case 29:
      return "Disk write fault";
    case 30:
      return "Disk read fault";
    case 33:
      return "Lock violation";
    case 39:
      return "Disk full";
    case 100:
      return "Disk read error";
    case 101:
      return "Disk write error";
    case 102:
      return "File not assigned";
    case 103:
      return "File not open";
    case 104:
      return "File not open for input";
    case 105:
      return "File not open for output";
    case 106:
      return "Invalid numeric format";
    case 123:
      return "Invalid file name";
    case 200:
      return "Division by zero";
    case 201:
      return "Range check error";
    case 202:
      return "Stack overflow error";
    case 203:
      return "Heap overflow error";
    case 204:
      return "Invalid pointer operation";
    default:
      return "Unknown error";
  }
}

void Halt(std::uint16_t code) {
  throw ProgramExit{code, false};
}

void RunError(std::uint16_t code, std::string_view fileName) {
  std::string line =
      "Runtime error " + std::to_string(code) + ": " + std::string(RunErrorMeaning(code));
  if (!fileName.empty()) line += " (" + std::string(fileName) + ")";
  if (HasCurrentMachine()) {
    ConsoleWriteLine(line);
    WriteStandardError(line + "\r\n");
  }
  throw ProgramExit{code, true};
}

ExitRoutine GetExitProc() {
  return CurrentRuntime().exitProc();
}

void SetExitProc(ExitRoutine routine) {
  CurrentRuntime().SetExitProc(routine);
}

int RunProgram(const std::function<int()>& body) {
  int code = 0;
  try {
    code = body();
  } catch (const ProgramExit& exit) {
    code = exit.code;
  }
  // An exit routine may itself end the program: its code becomes the exit
  // code and the rest of the chain still runs.
  Runtime& runtime = CurrentRuntime();
  while (runtime.exitProc() != nullptr) {
    try {
      runtime.RunExitChain();
    } catch (const ProgramExit& exit) {
      code = exit.code;
    }
  }
  // What the devices still hold for the lines reaches them before the outside
  // flushes the lines.
  CurrentMachine().SettleDevices();
  if (OutsideHooks* hooks = CurrentMachine().hooks()) hooks->AtProgramEnd();
  return code;
}

void* HeapAlloc(std::uint16_t sizeBytes) {
  return CurrentRuntime().Alloc(sizeBytes);
}

void HeapFree(void* block, std::uint16_t sizeBytes) {
  CurrentRuntime().Free(block, sizeBytes);
}

std::uint32_t HeapMemAvail() {
  return CurrentRuntime().MemAvail();
}

std::uint32_t HeapMaxAvail() {
  return CurrentRuntime().MaxAvail();
}

void Randomize() {
  std::uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
  DosGetTime(hour, minute, second, hundredths);
  std::uint32_t timeOfDay = (static_cast<std::uint32_t>(hour) << 24) |
                            (static_cast<std::uint32_t>(minute) << 16) |
                            (static_cast<std::uint32_t>(second) << 8) | hundredths;
  // The salt is spread over all bits so that two runs in the same
  // hundredth of a second still draw differently.
  std::uint32_t salt = CurrentRuntime().randomSalt() * 0x9E3779B1u;
  CurrentRuntime().SetRandSeed(timeOfDay ^ salt ^ (salt >> 16));
}

void SetRandSeed(std::uint32_t seed) {
  CurrentRuntime().SetRandSeed(seed);
}

std::uint16_t Random(std::uint16_t range) {
  return CurrentRuntime().NextRandom(range);
}

std::uint8_t FileAccessMode() {
  return CurrentRuntime().fileAccessMode();
}

void SetFileAccessMode(std::uint8_t mode) {
  CurrentRuntime().SetFileAccessMode(mode);
}
