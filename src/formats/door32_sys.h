#pragma once

// DOOR32.SYS, the drop file that many BBS packages write for a door: eleven
// lines, each ended by CR LF or LF.
//
//   1  comm type: 0 local, 1 serial, 2 telnet
//   2  the comm handle (an inherited descriptor; ignored for comm type 0)
//   3  baud rate
//   4  BBS software name and version
//   5  user record number
//   6  the user's real name
//   7  the user's alias
//   8  security level
//   9  minutes left
//   10 emulation: 0 ASCII, 1 ANSI and up
//   11 node number, 1 to 255
//
// Lines after the eleventh are ignored. The two names come back in code
// page 437: a name in UTF-8 is converted, one that is not UTF-8 is taken as
// code page 437 already (caller_name.h). A security level above 255 is taken
// as 255 (the door's record holds one byte).

#include <cstdint>
#include <string>
#include <string_view>

// Line 1's comm types.
inline constexpr int kDoor32Local = 0;
inline constexpr int kDoor32Serial = 1;
inline constexpr int kDoor32Telnet = 2;

// The node numbers a drop file may give.
inline constexpr int kDoor32FirstNode = 1;
inline constexpr int kDoor32LastNode = 255;

struct Door32Info {
  int commType = kDoor32Local;
  int handle = -1;
  std::int32_t baudRate = 0;
  std::string bbsName;
  long userRecord = 0;
  std::string realName;
  std::string alias;
  std::uint8_t securityLevel = 0;
  long minutesLeft = 0;
  int emulation = 0;
  int node = 0;
};

// False with one line "line N (WHAT): ..." in `error` naming the first line
// that is missing or malformed.
bool ParseDoor32(std::string_view text, Door32Info& info, std::string& error);
