#pragma once

// The test rig: a machine built for one test, made current for the test's
// lifetime, with scripted caller lines, scripted sysop keys, the virtual clock
// and video memory read back as text.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/serial_line.h"

// A caller line under the test's control.
class ScriptedLine : public SerialLine {
 public:
  // Bytes the caller sends; they reach the UART as fast as the program reads.
  void PushInput(std::string_view bytes);
  // One byte with line errors (LSR bits 02h overrun, 04h parity, 08h framing, 10h break).
  void PushInputWithErrors(std::uint8_t byte, std::uint8_t lineErrors);
  std::size_t PendingInput() const;
  // What the UART sent so far; Take also forgets it. Looking lets the
  // transmitter finish the burst it holds first, as the time a caller takes
  // to look would (a burst ends only once the program does I/O again).
  const std::string& Output() const;
  std::string TakeOutput();
  // Modem inputs. Every change of the script is news for the UART
  // (SerialLine::NoteChange), as a caller's would be.
  void SetCarrier(bool on) { SetInputs(inputs_.dcd, on); }
  void SetDsr(bool on) { SetInputs(inputs_.dsr, on); }
  void SetCts(bool on) { SetInputs(inputs_.cts, on); }
  void SetRi(bool on) { SetInputs(inputs_.ri, on); }
  // How many more bytes the transport takes before it is full; -1 is no limit.
  void SetAcceptLimit(long bytes) {
    acceptLimit_ = bytes;
    NoteChange();
  }
  // The UART's outputs and format as last set.
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }
  bool out2() const { return out2_; }
  std::uint16_t divisor() const { return divisor_; }
  std::uint8_t lineControl() const { return lineControl_; }
  int hangUps() const { return hangUps_; }  // DTR went from on to off
  // The break condition as the UART last set it, and how often it came on.
  bool breakOn() const { return breakOn_; }
  int breaks() const { return breaks_; }

  bool Receive(LineByte& byte) override;
  bool Transmit(std::uint8_t byte) override;
  ModemInputs Inputs() override { return inputs_; }
  void SetOutputs(bool dtr, bool rts, bool out1, bool out2) override;
  void SetFormat(std::uint16_t divisor, std::uint8_t lineControl) override;
  void SetBreak(bool on) override;

 private:
  void SetInputs(bool& input, bool on) {
    input = on;
    NoteChange();
  }

  std::vector<LineByte> input_;
  std::size_t inputPos_ = 0;
  std::string output_;
  ModemInputs inputs_{true, true, true, false};
  long acceptLimit_ = -1;
  bool dtr_ = false, rts_ = false, out2_ = false;
  std::uint16_t divisor_ = 0;
  std::uint8_t lineControl_ = 0;
  int hangUps_ = 0;
  bool breakOn_ = false;
  int breaks_ = 0;
};

struct RigUart {
  int comNumber = 1;
  UartModel model = UartModel::k16550A;
  std::uint16_t base = 0x3F8;
  std::uint8_t irq = 4;
  std::uint16_t divisor = 3;
};

struct RigOptions {
  AdapterKind adapter = AdapterKind::kVga;
  MachineClass machineClass = MachineClass::kAt;
  std::vector<RigUart> uarts = {RigUart{}};
  std::vector<std::string> commandLine;
  std::vector<std::pair<std::string, std::string>> environment;
  std::uint32_t heapBytes = 420 * 1024;
  OutsideHooks* hooks = nullptr;  // not owned; must outlive the TestMachine
};

class TestMachine {
 public:
  explicit TestMachine(RigOptions options = {});
  ~TestMachine();

  Machine& machine() { return *machine_; }
  VirtualClock& clock() { return *clock_; }
  // The scripted line wired to COM n.
  ScriptedLine& line(int comNumber = 1);

  // Sysop keys into the BIOS keyboard buffer.
  void PushKey(char c);
  void PushKeys(std::string_view text);
  void PushExtendedKey(std::uint8_t scanCode);

  // Video memory of the active adapter (B800h, or B000h in mode 7), 1-based.
  char CharAt(int column, int row) const;
  std::uint8_t AttrAt(int column, int row) const;
  std::string Row(int row) const;  // 80 characters
  // Row text with trailing blanks removed, for readable assertions.
  std::string RowText(int row) const;

 private:
  std::shared_ptr<VirtualClock> clock_;
  std::vector<std::pair<int, std::shared_ptr<ScriptedLine>>> lines_;
  std::unique_ptr<Machine> machine_;
  std::unique_ptr<MachineScope> scope_;
};
