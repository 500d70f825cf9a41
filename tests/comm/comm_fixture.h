#pragma once

// A machine for one serial-layer test: a fresh program on it, the framework
// and the driver started as the program's start-up starts them, a UART on
// COM1 by default, and small helpers to open a port and to let the machine
// run an instruction boundary.

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "comm/serial.h"
#include "platform/cpu.h"
#include "platform/rtl.h"
#include "rig/program_machine.h"
#include "rig/rig.h"

// One instruction boundary: the devices are pumped and pending interrupts
// delivered, without moving the clock.
inline void Boundary() {
  PortIn(0x80);
}

// A UART register read the way the program reads it.
inline std::uint8_t Reg(std::uint16_t base, std::uint16_t reg) {
  return PortIn(base + reg);
}

class CommTest : public ::testing::Test {
 protected:
  CommTest() { Build(RigOptions{}); }

  // Rebuilds the machine with other wiring or another machine class.
  void Build(RigOptions options) {
    rig_.reset();
    rig_ = std::make_unique<ProgramMachine>(std::move(options));
    PortFrameworkInit();
    UartDriverInit();
    TickTimerInit();
  }

  TestMachine& rig() { return *rig_; }
  ScriptedLine& line(int comNumber = 1) { return rig_->line(comNumber); }

  // Opens COM1 (port number 0) and expects it to succeed.
  ComPort* Open(std::uint16_t inSize = 100, std::uint16_t outSize = 100) {
    ComPort* port = nullptr;
    OpenPort(port, 0, inSize, outSize);
    EXPECT_EQ(PortStatus, 0);
    EXPECT_NE(port, nullptr);
    return port;
  }

 private:
  std::unique_ptr<ProgramMachine> rig_;
};
