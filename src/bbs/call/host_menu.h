#pragma once

// The host menu that a caller sees between door runs: the node, the time
// left, the choices (the door again, one rumour, hang up), and the screen
// the host sets up around a door run.
//
// A door leaves the caller's terminal as its last screen left it: in its
// last colour, and after prompt mode with the cursor under the rumour. For
// an ANSI caller the host resets the attributes before it draws, clears the
// screen after a menu run, and clears it before a prompt run so that the
// rumour has the top row to itself and the menu follows below it. A caller
// without ANSI gets no escape sequences from the host, only new lines.

#include <cstdint>
#include <string>

#include "bbs/call/caller_link.h"
#include "bbs/call/caller_wait.h"
#include "bbs/store/call_outcomes.h"

// Attributes reset, screen cleared, cursor home.
inline constexpr const char* kHostClearScreen = "\x1b[0m\x1b[2J\x1b[H";

enum class HostChoice : std::uint8_t { kMenu, kPrompt, kHangUp };

struct HostMenuView {
  int node = 0;
  std::string name;  // code page 437
  std::int32_t secondsLeft = 0;
  bool ansi = false;
  bool afterPrompt = false;  // the door just showed one rumour
  // How the door run before the menu ended: one that could not start or
  // stopped on an error gets a line saying so above the menu.
  DoorRunEnd lastRun = DoorRunEnd::kLeft;
  bool chatted = false;
};

// The whole menu as it is sent, in code page 437, ending at the choice prompt.
std::string HostMenuScreen(const HostMenuView& view);

// What the host sends before it starts the door in prompt mode.
std::string ScreenBeforePrompt(bool ansi);

// Shows the menu and waits for one of its keys (other keys are ignored).
Leave RunHostMenu(CallerLink& link, const KeyWait& wait, const HostMenuView& view,
                  HostChoice& choice);
