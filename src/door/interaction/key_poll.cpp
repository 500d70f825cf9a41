#include "door/interaction/key_poll.h"

#include "comm/serial.h"
#include "comm/tick_timer.h"
#include "door/interaction/at_codes.h"
#include "door/interaction/status_line.h"
#include "door/interaction/sysop_chat.h"
#include "door/interaction/time_accounting.h"
#include "door/lifecycle/door_shutdown.h"
#include "door/output/capture_file.h"
#include "door/state/door_session.h"
#include "formats/node_records.h"
#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/rtl.h"
#include "platform/scan_codes.h"

void ResetCursorKeys() {
  cursorKeys = CursorKeyFlags{};
}

namespace {

constexpr char kCtrlNul = '\0';
// Shift-F1 is macro 1 and Ctrl-F10 macro 20: the scan code minus 53h.
constexpr std::uint8_t kMacroScanBase = 0x53;

bool LocalSession() {
  return doorSession.dropRecord.LocalMode() != 0;
}

[[noreturn]] void EndSession() {
  DoorShutdown();
  Halt(0);
}

void CheckCarrier() {
  if (LocalSession()) return;
  if (!CarrierPresent(doorSession.port)) {
    doorSession.dropRecord.CarrierLostFlag() = 1;
    EndSession();
  }
}

// Waits for one more character of a caller's ESC sequence until the timer
// runs out. The carrier is watched meanwhile, so a caller who hangs up in
// the middle of a sequence still ends the session.
bool AwaitSequenceChar(const TickTimer& wait, char& c) {
  for (;;) {
    if (CharReady(doorSession.port)) {
      std::uint8_t byte = 0;
      GetChar(doorSession.port, byte);
      c = static_cast<char>(byte);
      return true;
    }
    CheckCarrier();
    if (TimerExpired(wait)) return false;
    IdleCall();
  }
}

// The two characters after a caller's ESC: both are consumed; a cursor key
// sets its flag. A sequence that does not come in time is a lone ESC.
void ReadEscSequence() {
  TickTimer wait;
  TimerStart(wait, kEscSequenceWaitTicks);
  char first = 0, second = 0;
  if (!AwaitSequenceChar(wait, first) || !AwaitSequenceChar(wait, second)) return;
  if (first != '[') return;
  switch (second) {
    case 'A':
      cursorKeys.keyUp = 1;
      break;
    case 'B':
      cursorKeys.keyDown = 1;
      break;
    case 'C':
      cursorKeys.keyRight = 1;
      break;
    case 'D':
      cursorKeys.keyLeft = 1;
      break;
    case 'H':
      cursorKeys.keyHome = 1;
      break;
    case 'K':
      cursorKeys.keyEnd = 1;
      break;
    default:
      break;
  }
}

void RefreshFlags() {
  if (doorSession.dropRecord.StatusLineOn() != 0) DrawStatusLine(kStatusFlags);
}

// F1 starts chat, or ends it when the chat is the one that polled. The polls
// made during chat clear sysopKeyHandled, so it is set again afterwards: the
// prompt that was waiting when chat began stops waiting.
void SysopChatKey() {
  doorSession.sysopKeyHandled = 1;
  ToggleFlag(doorSession.chatActive);
  DoorChat();
  doorSession.sysopKeyHandled = 1;
}

void SysopKey(std::uint8_t scanCode) {
  DoorSession& s = doorSession;
  DropFileRecord& r = s.dropRecord;
  switch (scanCode) {
    case scan::kAltQ:
      ToggleCapture();
      RefreshFlags();
      break;
    case scan::kAltA:
      s.graphicsMode = std::string_view(s.graphicsMode == "ANS" ? "ASC" : "ANS");
      RefreshFlags();
      break;
    case scan::kAltS:
      ToggleFlag(r.FlagS());
      RefreshFlags();
      break;
    case scan::kAltF:
      ToggleFlag(r.FlagF());
      RefreshFlags();
      break;
    case scan::kAltH:
    case scan::kAltX:
      EndSession();
    case scan::kAltC:
      ToggleFlag(r.FlagC());
      RefreshFlags();
      break;
    case scan::kF1:
      SysopChatKey();
      break;
    case scan::kF10:
      ToggleStatusLine();
      break;
    case scan::kHome:
      cursorKeys.keyHome = 1;
      break;
    case scan::kUp:
      cursorKeys.keyUp = 1;
      break;
    case scan::kPgUp:
      DoorAdjustTime(300);
      break;
    case scan::kLeft:
      cursorKeys.keyLeft = 1;
      break;
    case scan::kRight:
      cursorKeys.keyRight = 1;
      break;
    case scan::kEnd:
      cursorKeys.keyEnd = 1;
      break;
    case scan::kDown:
      cursorKeys.keyDown = 1;
      break;
    case scan::kPgDn:
      DoorAdjustTime(-300);
      break;
    default:
      if (scanCode >= scan::kShiftF1 && scanCode <= scan::kCtrlF10) {
        DoorWrite(Text(s.hostConfig.SysopMacro(scanCode - kMacroScanBase)));
        s.sysopKeyHandled = 1;
      }
      // Any other extended key is dropped.
      break;
  }
}

}  // namespace

char DoorPollKey() {
  DoorSession& s = doorSession;
  ResetCursorKeys();
  s.sysopKeyHandled = 0;
  char result = 0;
  bool gotKey = false;

  CheckCarrier();

  // A waiting local key goes first; the caller's character then stays in the
  // port's buffer for the next poll instead of being lost.
  if (!LocalSession() && !ConsoleKeyPressed() && CharReady(s.port)) {
    std::uint8_t byte = 0;
    GetChar(s.port, byte);
    result = static_cast<char>(byte);
    gotKey = true;
    s.localKeySeen = 0;
    if (result == kEsc) ReadEscSequence();
  }

  if (!gotKey && ConsoleKeyPressed()) {
    result = ConsoleReadKey();
    gotKey = true;
    s.localKeySeen = 1;
    if (result == kEsc && s.chatActive != 0) {
      // ESC ends the chat: the inner DoorChat only prints its end notice.
      s.sysopKeyHandled = 1;
      ToggleFlag(s.chatActive);
      DoorChat();
    } else if (result == kCtrlNul && ConsoleKeyPressed()) {
      SysopKey(static_cast<std::uint8_t>(ConsoleReadKey()));
      result = 0;
    }
  }

  // Local extended keys, sysop keys among them, are not activity.
  if (result != 0) s.lastActivityTicks = BiosTicks();

  RunSupervision();

  if (!gotKey) {
    // Nothing came: sleep until the caller or the sysop does something, or
    // until the next check can fire.
    ScheduleSupervisionWake();
    IdleCall();
  }
  return result;
}
