#include "door/interaction/status_line.h"

#include <cmath>
#include <cstdio>

#include "door/interaction/time_accounting.h"
#include "door/state/door_session.h"
#include "door/state/text_helpers.h"
#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/rtl.h"

namespace {

// The status line always goes to the colour text buffer.
constexpr std::uint16_t kColourTextSegment = 0xB800;
constexpr std::uint16_t kBytesPerRow = 160;
constexpr std::uint8_t kBlink = 0x80;
constexpr std::uint8_t kStatusRows = 2;

// An amount rounded to a whole number, halves away from zero, with no
// decimals; the figure is exact also beyond the 32-bit range.
Text AmountText(double amount) {
  char digits[400];
  std::snprintf(digits, sizeof digits, "%.0f", std::round(amount));
  return Text(digits);
}

// "UL:" or "DL:", the amount, and the count in parentheses, cut at 16 so
// that the closing parenthesis is the first to go.
Text TransferField(const char* label, double amount, std::int32_t count) {
  return PadRight(label + AmountText(amount) + "(" + IntToText(count) + ")", 16);
}

char FlagLetter(char on, bool isOn) {
  return isOn ? on : static_cast<char>(on - 'A' + 'a');
}

// The whole minutes left, truncated toward zero.
void DrawTimeLeft() {
  DoorSession& s = doorSession;
  StatusWrite(43, 1, "Left: " + PadRight(IntToText(SecondsLeft() / 60), 11),
              s.hostConfig.StatusFg(), s.hostConfig.StatusBg());
}

void DrawMemory() {
  DoorSession& s = doorSession;
  Text kb = IntToText(static_cast<std::int32_t>(HeapMemAvail() / 1000)) + "kb";
  StatusWrite(76, 1, PadLeft(kb, 5), s.hostConfig.StatusFg(), s.hostConfig.StatusBg());
}

void DrawFlags() {
  DoorSession& s = doorSession;
  DropFileRecord& r = s.dropRecord;
  Text letters;
  letters.Append(FlagLetter('A', s.graphicsMode == "ANS"));
  letters.Append(FlagLetter('S', r.FlagS() != 0));
  letters.Append(FlagLetter('C', r.FlagC() != 0));
  letters.Append(FlagLetter('Q', r.CaptureOn() != 0));
  letters.Append(FlagLetter('F', r.FlagF() != 0));
  StatusWrite(61, 1, "Flags:[" + letters + "-]", s.hostConfig.StatusFg(), s.hostConfig.StatusBg());
}

void FillRows(std::uint8_t fg, std::uint8_t bg) {
  Text blanks = PadRight(Text(), 40) + PadRight(Text(), 40);
  for (std::uint8_t row = 1; row <= kStatusRows; ++row) StatusWrite(1, row, blanks, fg, bg);
}

void DrawAllFields() {
  DoorSession& s = doorSession;
  DropFileRecord& r = s.dropRecord;
  std::uint8_t fg = s.hostConfig.StatusFg();
  std::uint8_t bg = s.hostConfig.StatusBg();

  // A page waiting for the sysop makes the name blink in its own colour.
  std::uint8_t nameFg = fg;
  if (r.PagedFlag() != 0) nameFg = static_cast<std::uint8_t>(s.hostConfig.StatusPagedFg() | kBlink);
  StatusWrite(1, 1, PadRight(r.UserName(), 28), nameFg, bg);
  StatusWrite(1, 2, PadRight(r.SecondName(), 28), fg, bg);
  StatusWrite(30, 1, "SecLvl:[" + PadRight(IntToText(r.SecurityLevel()), 3) + "]", fg, bg);
  StatusWrite(30, 2, "CnfAxs:[" + PadRight(UpperCase(r.ConferenceAccess()), 3) + "]", fg, bg);
  DrawTimeLeft();
  StatusWrite(43, 2, TransferField("UL:", r.UploadAmount(), r.UploadCount()), fg, bg);
  DrawFlags();
  StatusWrite(62, 2, TransferField("DL:", r.DownloadAmount(), r.DownloadCount()), fg, bg);
  DrawMemory();
}

}  // namespace

void StatusWrite(std::uint8_t column, std::uint8_t row, Text text, std::uint8_t foreground,
                 std::uint8_t background) {
  auto attribute = static_cast<std::uint8_t>(background * 16 + foreground);
  auto offset = static_cast<std::uint16_t>((row - 1) * kBytesPerRow + (column - 1) * 2);
  for (std::size_t i = 0; i < text.Length(); ++i) {
    WriteMemory(kColourTextSegment, offset, static_cast<std::uint8_t>(text[i]));
    WriteMemory(kColourTextSegment, static_cast<std::uint16_t>(offset + 1), attribute);
    offset = static_cast<std::uint16_t>(offset + 2);
  }
}

void DrawStatusLine(std::uint8_t part) {
  switch (part) {
    case kStatusAllFields:
      DrawAllFields();
      break;
    case kStatusTime:
      if (!doorSession.dropRecord.UserName().Empty()) DrawTimeLeft();
      DrawMemory();
      break;
    case kStatusBackground:
      FillRows(doorSession.hostConfig.StatusFg(), doorSession.hostConfig.StatusBg());
      break;
    case kStatusFlags:
      DrawFlags();
      break;
    case kStatusErase:
      FillRows(0, 0);
      break;
    default:
      break;
  }
}

void SetDoorWindow() {
  std::uint8_t x = ConsoleWhereX();
  std::uint8_t y = ConsoleWhereY();
  std::uint8_t top = doorSession.dropRecord.StatusLineOn() != 0 ? 3 : 1;
  ConsoleWindow(1, top, 80, doorSession.screenRows);
  ConsoleGotoXY(x, y);
}

void ToggleStatusLine() {
  std::uint8_t& statusLineOn = doorSession.dropRecord.StatusLineOn();
  std::uint8_t x = ConsoleWhereX();
  std::uint8_t y = ConsoleWhereY();
  if (statusLineOn != 0) {
    statusLineOn = 0;
    ConsoleWindow(1, 1, 80, doorSession.screenRows);
    DrawStatusLine(kStatusErase);
    ConsoleGotoXY(x, static_cast<std::uint8_t>(y + 2));
  } else {
    statusLineOn = 1;
    SetDoorWindow();
    DrawStatusLine(kStatusBackground);
    DrawStatusLine(kStatusAllFields);
    // Outside the new window (the cursor was on row 1 or 2) the console
    // ignores the move and the cursor stays where SetDoorWindow put it.
    ConsoleGotoXY(x, static_cast<std::uint8_t>(y - 2));
  }
}
