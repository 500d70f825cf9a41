#pragma once

// Opening the session: the node number from the command line, the host BBS's
// directory from TORVIK, both host records, the capture file, the caller's
// port (twice, the second time with the caller's speed), the terminal mode,
// the local window around the status line and the tick counts. Every failure
// ends the program with exit code 0 before the application runs, with nothing
// written to the host BBS's files and no port left open; a failing record or
// capture file is a run-time I/O error stop instead.

#include "formats/counted_string.h"

// The door kit's banner, the first line of every start-up failure screen.
inline constexpr const char* kDoorKitBanner = "Rumour Door Kit, version 1.0";

// The serial layer has eight port rows: COM1 to COM8.
inline constexpr std::uint8_t kFirstComPort = 1;
inline constexpr std::uint8_t kLastComPort = 8;

// Fills the shared text device's routines, takes doorStartTicks and runs
// DoorStartup, on the door kit's state as the program image starts it.
// Returns only with the session open.
void DoorInit();

// The body of the start-up, every step in order.
void DoorStartup();

// Closes the caller's port when it is open and opens it again with 1000-byte
// rings and the drop file's bit rate, 8 data bits, no parity, 1 stop bit;
// DTR and RTS up, and neither restored nor dropped at close. Does nothing in
// a local session. An OpenPort failure shows "■ Failed to open port: " and
// the status code on the local screen and on standard error, then exits 0.
void ReopenPort();

// Clears the local screen, writes the banner, a rule of 75 "-" and the
// message (each followed by CR LF), writes the message to standard error so
// that a headless host shows it too, and ends the program with exit code 0.
[[noreturn]] void StartupFail(const Text& message);
