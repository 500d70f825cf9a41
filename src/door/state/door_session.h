#pragma once

// The door layer's program-wide session state: one session for one caller on
// one node. Start-up fills it, every output, input and supervision routine
// reads and writes it, and the shutdown writes the drop-file record back.
// Every field starts at zero, empty or false; ResetDoorSession puts them back
// there (start-up and tests call it). Flags are bytes: 0 off, anything else on.

#include <cstdint>

#include "formats/counted_string.h"
#include "formats/node_records.h"
#include "platform/cpu.h"
#include "platform/rtl.h"

struct ComPort;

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

extern DoorSession doorSession;

void ResetDoorSession();
