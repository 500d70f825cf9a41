#pragma once

// The serial layer as the door layer sees it. Start-up calls
// PortFrameworkInit, then UartDriverInit, then TickTimerInit. A port is opened
// with SetPortResources and OpenPort (read PortStatus afterwards), set up with
// SetLine, ClearOptions, SetDtr and SetRts, used with PutChar, GetChar,
// CharReady, CarrierPresent, OutputFree and DrainOutput, and closed with
// ClosePort; the exit clean-up closes a port left open.

#include "comm/modem_lines.h"
#include "comm/port_framework.h"
#include "comm/port_interrupt.h"
#include "comm/port_status.h"
#include "comm/tick_timer.h"
#include "comm/uart_driver.h"
