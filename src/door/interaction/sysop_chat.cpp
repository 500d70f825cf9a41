#include "door/interaction/sysop_chat.h"

#include "door/interaction/at_codes.h"
#include "door/interaction/key_poll.h"
#include "door/interaction/status_line.h"
#include "door/output/output_path.h"
#include "door/state/door_session.h"
#include "door/state/text_helpers.h"
#include "platform/cpu.h"

namespace {

constexpr char kTab = '\t';
constexpr char kCtrlX = '\x18';
// A wrapped line holds at most 79 characters on the screens.
constexpr std::size_t kWrapAt = 79;
constexpr std::size_t kTabStop = 8;

bool CallerHasAnsi() {
  return doorSession.graphicsMode == "ANS";
}

void SideColour(const char* colour) {
  if (CallerHasAnsi()) DoorWrite(Text(colour));
}

void AddTab(Text& line) {
  if (line.Length() >= kWrapAt) return;
  std::size_t spaces = (line.Length() / kTabStop + 1) * kTabStop - line.Length();
  for (std::size_t i = 0; i < spaces; ++i) {
    DoorSendRaw(Text(" "));
    line.Append(' ');
  }
}

void EndOfChatLine(Text& line) {
  DoorSendRawLine(Text());
  if (UpperCase(line) == "EXIT") {
    doorSession.chatActive = 0;
    DoorWrite(Text("\r\n\n@X07Ending Chat.\r\n"));
  }
  line.SetLength(0);
}

void AddCharacter(Text& line, char c) {
  line.Append(c);
  if (WrapChatLine(line)) {
    DoorSendRaw(kCrLf + line);
  } else {
    DoorSendRaw(Text(std::string_view(&c, 1)));
  }
}

}  // namespace

void DoorChat() {
  DoorSession& s = doorSession;
  if (s.chatActive == 0) {
    DoorWrite(Text("\r\n\nEnding Chat.\r\n"));
    return;
  }
  DoorWrite(Text("\r\n\nThis is Sysop, How can I help you?\r\n"));
  s.dropRecord.ChattedFlag() = 1;
  s.dropRecord.PagedFlag() = 0;
  bool sysopTypedLast = true;
  // Redrawn so that the blinking page mark on the user name goes away.
  if (!s.dropRecord.UserName().Empty() && s.dropRecord.StatusLineOn() != 0) {
    DrawStatusLine(kStatusAllFields);
  }
  SideColour("@X02");
  Text line;

  while (s.chatActive != 0) {
    // Chat never runs into the inactivity limit; the time limit still holds.
    s.lastActivityTicks = BiosTicks();
    char key = DoorPollKey();

    // Each side types in its own colour; the code goes out only when the
    // other side starts typing.
    if (s.localKeySeen != 0 && !sysopTypedLast) {
      SideColour("@X02");
      sysopTypedLast = true;
    } else if (s.localKeySeen == 0 && sysopTypedLast) {
      SideColour("@X05");
      sysopTypedLast = false;
    }

    auto code = static_cast<std::uint8_t>(key);
    if (key == kBs) {
      DoorEraseBack(1);
      if (!line.Empty()) line.SetLength(line.Length() - 1);
    } else if (key == kTab) {
      AddTab(line);
    } else if (key == kCr) {
      EndOfChatLine(line);
    } else if (code >= 0x20) {
      AddCharacter(line, key);
    } else if (key == kCtrlX) {
      DoorEraseBack(line.Length());
      line.SetLength(0);
    }
  }
}

bool WrapChatLine(Text& line) {
  std::size_t length = line.Length();
  if (length <= kWrapAt) return false;

  // Only a TAB that filled the line to 80 lets it reach 81: the 80 characters
  // already stand on the screen row, the screens run on to the next row, and
  // the new character, echoed as usual, starts the line there.
  if (length > kWrapAt + 1) {
    line.SetAt(1, line.At(length));
    line.SetLength(1);
    return false;
  }

  std::size_t lastSpace = 0;
  for (std::size_t i = length; i >= 1; --i) {
    if (line.At(i) == ' ') {
      lastSpace = i;
      break;
    }
  }
  if (line.At(length) == ' ' || lastSpace == 0) {
    line.SetLength(0);
    return false;
  }

  // Erase the space and the partial word after it from the screens (the
  // newest character is not echoed yet) and keep the word, newest character
  // included, as the start of the next line.
  for (std::size_t i = lastSpace; i <= kWrapAt; ++i) {
    DoorSendRaw(Text("\b \b"));
    line.SetAt(i - lastSpace + 1, line.At(i + 1));
  }
  line.SetLength(kWrapAt + 1 - lastSpace);
  return true;
}
