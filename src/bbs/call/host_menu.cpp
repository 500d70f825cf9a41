#include "bbs/call/host_menu.h"

namespace {

// What the caller is told about a door run that did not end as the door
// ends: one that never ran, or one that stopped on an error (a full disk, a
// crash), where the last change the caller made may be lost.
const char* DoorRunNotice(DoorRunEnd end) {
  switch (end) {
    case DoorRunEnd::kFailed:
      return "The door could not be started. Please tell the sysop.\r\n";
    case DoorRunEnd::kSignal:
    case DoorRunEnd::kErrorExit:
      return "The door stopped on an error: your last change may not have been saved.\r\n";
    case DoorRunEnd::kLeft:
    case DoorRunEnd::kEndedByDoor:
    case DoorRunEnd::kTimeUp:
    case DoorRunEnd::kCarrierLost:
    case DoorRunEnd::kShutdown:
      break;
  }
  return "";
}

}  // namespace

std::string HostMenuScreen(const HostMenuView& view) {
  std::string screen;
  if (!view.ansi) {
    screen = "\r\n";
  } else if (view.afterPrompt) {
    // The rumour stays on the top row, the menu starts below it.
    screen = "\x1b[0m\r\n";
  } else {
    screen = kHostClearScreen;
  }
  long minutes = view.secondsLeft > 0 ? view.secondsLeft / 60 : 0;
  screen += DoorRunNotice(view.lastRun);
  if (view.chatted) screen += "You chatted with the sysop.\r\n";
  screen += "Rumour door host, node " + std::to_string(view.node) + "\r\n";
  screen += view.name + ", you have " + std::to_string(minutes) + " minute" +
            (minutes == 1 ? "" : "s") + " left.\r\n\r\n";
  screen += "  [M] Run the rumour door again\r\n";
  screen += "  [P] Show one rumour\r\n";
  screen += "  [H] Hang up\r\n\r\n";
  screen += "Your choice: ";
  return screen;
}

std::string ScreenBeforePrompt(bool ansi) {
  return ansi ? kHostClearScreen : "";
}

Leave RunHostMenu(CallerLink& link, const KeyWait& wait, const HostMenuView& view,
                  HostChoice& choice) {
  link.DiscardInput();
  link.Send(HostMenuScreen(view));
  for (;;) {
    std::uint8_t key = 0;
    Leave leave = ReadKeyOrLeave(link, wait, key);
    if (leave != Leave::kStay) return leave;
    switch (key) {
      case 'm':
      case 'M':
        choice = HostChoice::kMenu;
        link.Send("M\r\n");
        return Leave::kStay;
      case 'p':
      case 'P':
        choice = HostChoice::kPrompt;
        link.Send("P\r\n");
        return Leave::kStay;
      case 'h':
      case 'H':
        choice = HostChoice::kHangUp;
        link.Send("H\r\n");
        return Leave::kStay;
      default:
        break;
    }
  }
}
