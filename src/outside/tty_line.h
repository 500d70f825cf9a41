#pragma once

// The caller on a serial device, tty:/dev/NAME. The device is opened for the
// line alone (non-blocking, not as the controlling terminal) and set raw; it
// follows the UART's divisor (115200 / divisor bit/s, the nearest speed the
// device has) and line control (data bits, parity, stop bits, break). DTR
// and RTS follow the UART's outputs; DCD, DSR, CTS and RI are the device's.
// The kernel's own carrier handling is off (CLOCAL), so carrier loss is
// what the program sees in DCD, as on the PC.
//
// A pseudo-terminal has no modem lines: there DCD, DSR and CTS are on while
// the other side is open, its closing (a hang-up or EIO) is carrier loss, and
// DTR dropping while connected hangs up by closing the device.
//
// Finish writes pending output within the limit, puts back the settings the
// device had and closes it.

#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>

#include "outside/outside_line.h"

std::shared_ptr<OutsideLine> OpenTtyLine(const PortWiring& wiring, std::string& error);

// Puts the UART's format into device settings: the speed nearest to 115200 /
// divisor bit/s (a divisor of 0 counts as 65536, as on the chip), and from the
// line control register the data bits (bits 0-1), two stop bits (bit 2),
// parity (bit 3 on, bit 4 even, bit 5 stick: mark or space). Other settings
// are left as they are. (A pseudo-terminal keeps only the speed and the stop
// bits; it is always 8 bits without parity.)
void ApplyUartFormat(std::uint16_t divisor, std::uint8_t lineControl, termios& mode);
