/*
 * Builds the virtual PC for one test and plays the people outside it: the caller on each serial
 * line and the sysop at the keyboard. The TestMachine constructor turns RigOptions into a
 * MachineConfig, wires one ScriptedLine per UART, then creates the machine and makes it current.
 * Queued bytes leave a line through Receive and the UART's own arrive through Transmit; the test
 * reads those from output_ and the screen from video memory.
 */
#include "rig/rig.h"

#include <stdexcept>

#include "platform/bios.h"
#include "platform/video_memory.h"

namespace {

// The scan code that a US keyboard gives with a character, so scripted keys
// reach the BIOS as the sysop's keyboard would send them; 0 when no key
// gives it.
std::uint8_t ScanCodeOf(char c) {
  struct KeyRow {
    std::uint8_t firstScan;
    std::string_view plain, shifted;
  };
  // Keys in a row have consecutive scan codes, so the code is firstScan plus the position: '#' is
  // at 2 in the shifted digits, and 0x02 + 2 = 0x04.
  static constexpr KeyRow kRows[] = {
      {0x02, "1234567890-=", "!@#$%^&*()_+"},
      {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
      {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
      {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
  };
  // Enter, Backspace and Tab must be matched first: 13, 8 and 9 also fall in the Ctrl range below
  // and would come out as the keys M, H and I.
  switch (c) {
    case '\r':
      return 0x1C;
    case '\x1b':
      return 0x01;
    case '\b':
      return 0x0E;
    case '\t':
      return 0x0F;
    case ' ':
      return 0x39;
    default:
      break;
  }
  // Ctrl with a letter gives the letter's key.
  if (c >= 1 && c <= 26) c = static_cast<char>('a' + c - 1);
  // Ctrl-C arrives here as 'c', at 3 in the last row: 0x2B + 3 = 0x2E.
  for (const KeyRow& row : kRows) {
    std::size_t at = row.plain.find(c);
    if (at == std::string_view::npos) at = row.shifted.find(c);
    if (at != std::string_view::npos) return static_cast<std::uint8_t>(row.firstScan + at);
  }
  return 0;
}

}  // namespace

void ScriptedLine::PushInput(std::string_view bytes) {
  for (char c : bytes) input_.push_back(LineByte{static_cast<std::uint8_t>(c), 0});
  NoteChange();
}

void ScriptedLine::PushInputWithErrors(std::uint8_t byte, std::uint8_t lineErrors) {
  input_.push_back(LineByte{byte, lineErrors});
  NoteChange();
}

std::size_t ScriptedLine::PendingInput() const {
  return input_.size() - inputPos_;
}

const std::string& ScriptedLine::Output() const {
  if (HasCurrentMachine()) CurrentMachine().SettleDevices();
  return output_;
}

std::string ScriptedLine::TakeOutput() {
  if (HasCurrentMachine()) CurrentMachine().SettleDevices();
  std::string taken;
  taken.swap(output_);
  return taken;
}

bool ScriptedLine::Receive(LineByte& byte) {
  if (inputPos_ >= input_.size()) return false;
  byte = input_[inputPos_++];
  // Storage is released only once the queue is drained; until then inputPos_ marks the next byte.
  if (inputPos_ == input_.size()) {
    input_.clear();
    inputPos_ = 0;
  }
  return true;
}

bool ScriptedLine::Transmit(std::uint8_t byte) {
  // A limit of 2 takes two bytes and refuses the third; a negative limit is never counted down.
  if (acceptLimit_ == 0) return false;
  if (acceptLimit_ > 0) --acceptLimit_;
  output_.push_back(static_cast<char>(byte));
  return true;
}

void ScriptedLine::SetOutputs(bool dtr, bool rts, bool out1, bool out2) {
  (void)out1;
  if (dtr_ && !dtr) ++hangUps_;
  dtr_ = dtr;
  rts_ = rts;
  out2_ = out2;
}

void ScriptedLine::SetFormat(std::uint16_t divisor, std::uint8_t lineControl) {
  divisor_ = divisor;
  lineControl_ = lineControl;
}

void ScriptedLine::SetBreak(bool on) {
  if (on && !breakOn_) ++breaks_;
  breakOn_ = on;
}

TestMachine::TestMachine(RigOptions options) : clock_(std::make_shared<VirtualClock>()) {
  MachineConfig config;
  config.adapter = options.adapter;
  config.machineClass = options.machineClass;
  config.heapBytes = options.heapBytes;
  config.commandLine = std::move(options.commandLine);
  config.environment = std::move(options.environment);
  config.clock = clock_;
  config.hooks = options.hooks;
  for (const RigUart& uart : options.uarts) {
    auto line = std::make_shared<ScriptedLine>();
    lines_.emplace_back(uart.comNumber, line);
    UartWiring wiring;
    wiring.comNumber = uart.comNumber;
    wiring.model = uart.model;
    wiring.base = uart.base;
    wiring.irq = uart.irq;
    wiring.divisor = uart.divisor;
    wiring.line = line;
    config.uarts.push_back(wiring);
  }
  machine_ = std::make_unique<Machine>(std::move(config));
  // The scope refers to the machine, so it is made second and, as the later member, destroyed
  // first.
  scope_ = std::make_unique<MachineScope>(*machine_);
}

TestMachine::~TestMachine() = default;

ScriptedLine& TestMachine::line(int comNumber) {
  for (auto& [number, line] : lines_) {
    if (number == comNumber) return *line;
  }
  throw std::out_of_range("no scripted line is wired to that COM port");
}

void TestMachine::PushKey(char c) {
  machine_->bios().PushKey(static_cast<std::uint8_t>(c), ScanCodeOf(c));
}

void TestMachine::PushKeys(std::string_view text) {
  for (char c : text) PushKey(c);
}

void TestMachine::PushExtendedKey(std::uint8_t scanCode) {
  machine_->bios().PushKey(0, scanCode);
}

char TestMachine::CharAt(int column, int row) const {
  // A cell word of 0x1E41 is 'A' in the low byte and attribute 0x1E in the high one.
  return static_cast<char>(machine_->video().Cell(column, row) & 0xFF);
}

std::uint8_t TestMachine::AttrAt(int column, int row) const {
  return static_cast<std::uint8_t>(machine_->video().Cell(column, row) >> 8);
}

std::string TestMachine::Row(int row) const {
  std::string text;
  for (int column = 1; column <= VideoMemory::kColumns; ++column)
    text.push_back(CharAt(column, row));
  return text;
}

std::string TestMachine::RowText(int row) const {
  std::string text = Row(row);
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}
