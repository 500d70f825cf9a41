#pragma once

// The door kit's part of the program image: the session record, the key
// poll's cursor-key flags, the local ANSI emulator, the @-code translation's
// remembered background, the paged display's read buffer and last More
// answer, the shared text device's routines and the exit routine that the
// capture file's close hands back to. The door kit names each of them
// (doorSession, cursorKeys, localAnsi, ...) and says there what it holds.

#include <cstdint>

#include "formats/counted_string.h"
#include "formats/node_records.h"
#include "platform/cpu.h"
#include "platform/rtl.h"

struct ComPort;

// One session for one caller on one node. Start-up fills it, every output,
// input and supervision routine reads and writes it, and the shutdown writes
// the drop-file record back. Every field starts at zero, empty or false.
// Flags are bytes: 0 off, anything else on.
struct DoorSession {
  // Owned by the start-up.
  std::uint8_t nodeNumber = 0;           // 1 to 255
  CountedString<80> bbsPath;             // TORVIK, ending in a backslash
  RecordFile configFile;                 // record size 10000
  HostNodeConfig hostConfig;             // the node configuration record
  RecordFile dropFile;                   // record size 1453
  DropFileRecord dropRecord;             // the caller's record, written back at shutdown
  TextFile captureFile;                  // open while dropRecord.CaptureOn() is set
  CountedString<3> graphicsMode;         // "ANS" or "ASC"
  std::uint8_t portIndex = 0;            // comPortNumber - 1
  ComPort* port = nullptr;               // the caller's open port; null when local
  std::uint16_t portOpenResult = 0;      // PortStatus right after the last OpenPort
  std::int16_t valCode = 0;              // error position of the last number conversion
  std::uint32_t doorStartTicks = 0;      // base of the time-left count
  std::uint32_t lastActivityTicks = 0;   // base of the inactivity limit
  std::uint32_t statusRefreshTicks = 0;  // last once-a-second refresh
  std::uint8_t twoMinuteWarned = 0;
  std::uint8_t screenRows = 0;            // rows of the local screen
  std::uint8_t cursorX = 0, cursorY = 0;  // tracked cursor, whole-screen coordinates

  // Kept by the other parts of the door kit.
  std::int32_t elapsedSeconds = 0;   // last elapsed-time result
  std::uint8_t linesSincePause = 0;  // lines since the last prompt or clear
  std::uint8_t visibleCount = 0;     // characters shown by the current DoorWrite
  std::uint8_t sysopKeyHandled = 0;  // the last poll acted on a sysop function key
  std::uint8_t moreStop = 0;         // the current file display is to stop
  std::uint8_t moreNonStop = 0;      // the caller answered NS at the More prompt
  std::uint8_t chatActive = 0;       // sysop chat is on
  std::uint8_t localKeySeen = 0;     // the last key came from the local keyboard
  Registers videoRegs;               // argument block of the cursor-shape call
  Text scratchText;                  // work text of PadLeft and IntToText
};

// The cursor keys of the poll that just returned, one flag each.
struct CursorKeyFlags {
  std::uint8_t keyUp = 0;
  std::uint8_t keyDown = 0;
  std::uint8_t keyRight = 0;
  std::uint8_t keyLeft = 0;
  std::uint8_t keyHome = 0;
  std::uint8_t keyEnd = 0;
};

// The local ANSI emulator's states and what it keeps between two texts.
inline constexpr std::uint8_t kAnsiText = 0;      // plain bytes
inline constexpr std::uint8_t kAnsiEscape = 1;    // after ESC
inline constexpr std::uint8_t kAnsiSequence = 2;  // inside ESC "[" ...

struct LocalAnsiEmulator {
  std::uint8_t ansiState = kAnsiText;
  CountedString<10> ansiParams;         // digits and ";" read so far, the first 10 kept
  std::uint8_t savedX = 0, savedY = 0;  // set by ESC "[s", window-relative
};

// The shared text device's routines. Each takes the text-file variable and
// returns 0 or the DOS error code unchanged, which the run-time turns into an
// I/O error.
struct SharedTextDevice {
  TextFileProc openProc = nullptr;
  TextFileProc readProc = nullptr;
  TextFileProc flushProc = nullptr;
  TextFileProc closeProc = nullptr;
};

// The read buffer of the file being shown, so that a screen file is read in
// one or a few DOS reads.
inline constexpr std::uint16_t kDisplayBufferSize = 10000;

struct DoorImage {
  DoorSession session;
  CursorKeyFlags cursorKeys;
  LocalAnsiEmulator localAnsi;
  CountedString<1> lastBackground;  // the @-code translation's last background digit
  std::uint8_t displayBuffer[kDisplayBufferSize] = {};
  CountedString<100> firstWord;  // the first word of the last More answer
  SharedTextDevice sharedTextProcs;
  ExitRoutine previousExitProc = nullptr;  // in front of the capture file's close
};
