/*
 * Runs the menu as a small state machine: each screen function does its work and returns the state
 * to enter next, and MenuMode loops until that is the goodbye. The screens pass data through the
 * shared app record. Menu reads the layout file into it, Add places its input field by those
 * numbers and leaves the typed text in app.line, and Save appends that line to the rumour file.
 */
#include "app/menu_mode.h"

#include "app/app_state.h"
#include "door/interaction/at_codes.h"
#include "door/interaction/key_poll.h"
#include "door/interaction/line_input.h"
#include "door/interaction/paged_display.h"
#include "door/output/cursor_position.h"
#include "door/output/output_path.h"
#include "formats/rumour_file.h"
#include "platform/console.h"

#include <string>

namespace {

// The door's credit line: exactly as long as the 27 blanks that erase it.
constexpr const char* kCredit = "Rumours by Vornhald Systems";
constexpr const char* kCreditBlank = "                           ";
static_assert(std::char_traits<char>::length(kCredit) == 27);
static_assert(std::char_traits<char>::length(kCreditBlank) == 27);

enum class MenuState { kMenu, kView, kAdd, kSave, kCancel, kGoodbye };

// Reads the layout file: the first three lines each start with a number.
void ReadLayout() {
  Assign(app.layoutFile, kLayoutFileName);
  Reset(app.layoutFile);
  // The order is maximum length, column, row. ReadLn drops the rest of each line, so words after a
  // number do no harm.
  app.inputMaxLength = static_cast<std::int16_t>(ReadInteger(app.layoutFile));
  ReadLn(app.layoutFile);
  app.inputColumn = static_cast<std::int16_t>(ReadInteger(app.layoutFile));
  ReadLn(app.layoutFile);
  app.inputRow = static_cast<std::int16_t>(ReadInteger(app.layoutFile));
  ReadLn(app.layoutFile);
  Close(app.layoutFile);
}

// The layout is read again on each visit, so Add works with the file's current numbers. Keys other
// than V, A and G, in either case, are ignored.
MenuState Menu() {
  ReadLayout();
  DoorWriteLine("@CLS@");
  GotoRowCol(1, 1);
  DoorShowFile(kMenuScreenName, /*noPaging=*/true);
  HideCursor();
  for (;;) {
    app.lastKey = DoorPollKey();
    switch (app.lastKey) {
      case 'v':
      case 'V':
        return MenuState::kView;
      case 'g':
      case 'G':
        return MenuState::kGoodbye;
      case 'a':
      case 'A':
        return MenuState::kAdd;
      default:
        break;
    }
  }
}

MenuState View() {
  DoorWrite("@CLS@");
  DoorShowFile(kRumourFileName, /*noPaging=*/false);
  DoorSendRawLine("");
  // Without this pause the menu's clear screen would wipe the end of the list at once.
  DoorPause();
  return MenuState::kMenu;
}

MenuState Add() {
  DoorWrite(Text(kCallerColour));
  GotoRowCol(13, 23);
  DoorWrite("@X05you must use @-codes for the colors");
  GotoRowCol(app.inputRow, app.inputColumn);
  DoorWrite(Text(kCallerColour));
  // Counted wider than the layout's 16-bit value: a 16-bit counter could
  // never pass a length of 32767 and would draw dots for ever.
  for (std::int32_t dot = 1; dot <= app.inputMaxLength; ++dot) DoorSendRaw(".");
  GotoRowCol(app.inputRow, app.inputColumn);
  DoorWrite(Text(kCallerColour));
  app.line = DoorInputLine(static_cast<std::uint8_t>(app.inputMaxLength));
  // Save is reached only past this test, so app.line holds text there.
  if (app.line.Empty()) return MenuState::kCancel;

  GotoRowCol(17, 30);
  DoorWriteLine("@X05save this crap? [y,n]");
  for (;;) {
    app.lastKey = DoorPollKey();
    HideCursor();
    if (app.lastKey == 'y' || app.lastKey == 'Y') return MenuState::kSave;
    if (app.lastKey == 'n' || app.lastKey == 'N') return MenuState::kCancel;
  }
}

MenuState Save() {
  Assign(app.rumourFile, kRumourFileName);
  Append(app.rumourFile);
  // The stored rumour starts with the same colour code that Add sent before the input.
  WriteLine(app.rumourFile, (Text(kCallerColour) + app.line).View());
  Close(app.rumourFile);
  return MenuState::kMenu;
}

// The menu is drawn without clearing first, then the notice flashes on the input row: three texts
// of 15 visible characters, each covering the last, for 600 ms in all.
MenuState Cancel() {
  GotoRowCol(1, 1);
  DoorShowFile(kMenuScreenName, /*noPaging=*/true);
  app.cancelColumn = 31;
  for (const char* text : {"@X05rumour canceled", "@X0Drumour canceled", "@X05rumour canceled"}) {
    GotoRowCol(app.inputRow, app.cancelColumn);
    DoorWriteLine(text);
    ConsoleDelay(200);
  }
  return MenuState::kMenu;
}

void Goodbye() {
  DoorWriteLine("@CLS@");
  struct Frame {
    const char* colour;
    bool credit;
    std::uint32_t delayMs;
  };
  // Three coloured frames of 250 ms and a blank one of 150 ms take 900 ms, each written over the
  // one before.
  for (const Frame& frame : {Frame{"@X01", true, 250}, Frame{"@X09", true, 250},
                             Frame{"@X01", true, 250}, Frame{"@X01", false, 150}}) {
    GotoRowCol(1, 1);
    DoorWriteLine(Text(frame.colour) + (frame.credit ? kCredit : kCreditBlank));
    ConsoleDelay(frame.delayMs);
  }
}

}  // namespace

void MenuMode() {
  MenuState state = MenuState::kMenu;
  while (state != MenuState::kGoodbye) {
    switch (state) {
      case MenuState::kMenu:
        state = Menu();
        break;
      case MenuState::kView:
        state = View();
        break;
      case MenuState::kAdd:
        state = Add();
        break;
      case MenuState::kSave:
        state = Save();
        break;
      case MenuState::kCancel:
        state = Cancel();
        break;
      case MenuState::kGoodbye:
        break;
    }
  }
  Goodbye();
}
