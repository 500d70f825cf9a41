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

#include <memory>
#include <string>

#include "host/host_line.h"

std::shared_ptr<HostLine> OpenTtyLine(const PortWiring& wiring, std::string& error);
