#include "door/interaction/line_input.h"

#include "door/interaction/key_poll.h"
#include "door/output/output_path.h"
#include "door/state/door_session.h"

namespace {

constexpr char kCtrlX = '\x18';

enum class EnterEcho { kLineEnd, kNone };

Text ReadLine(std::uint8_t maxLength, EnterEcho enterEcho) {
  Text line;
  for (;;) {
    char key = DoorPollKey();
    if (key == kCr) {
      if (enterEcho == EnterEcho::kLineEnd) DoorSendRawLine(Text());
    } else {
      line = DoorEditLine(line, key, maxLength);
    }
    // Tested after the key was applied: a sysop key ends the input with what
    // was typed so far and no line end.
    if (key == kCr || doorSession.sysopKeyHandled != 0) break;
  }
  return line;
}

}  // namespace

Text DoorInputLine(std::uint8_t maxLength) {
  return ReadLine(maxLength, EnterEcho::kLineEnd);
}

Text DoorInputField(std::uint8_t maxLength) {
  return ReadLine(maxLength, EnterEcho::kNone);
}

Text DoorEditLine(Text line, char key, std::uint8_t maxLength) {
  auto code = static_cast<std::uint8_t>(key);
  if (key == kBs) {
    if (!line.Empty()) {
      line.SetLength(line.Length() - 1);
      DoorSendRaw(Text("\b \b"));
    }
  } else if (code >= 0x20) {
    // DEL and the characters above 7Fh are ordinary characters here.
    if (line.Length() < maxLength) {
      line.Append(key);
      DoorSendRaw(Text(std::string_view(&key, 1)));
    }
  } else if (key == kCtrlX) {
    DoorEraseBack(line.Length());
    line.SetLength(0);
  }
  return line;
}
