/*
 * Turns a stream of characters into cells of a text window and BIOS key words into single
 * characters. Each output step reads the cursor from the BIOS, works in 1-based screen positions,
 * and stores the cursor back 0-based. The window edges and attribute held in Console decide where
 * text wraps, what scrolls and how blanks are coloured. The free functions at the end forward to
 * the current machine's console, many after a boundary, so interrupts are delivered before the
 * console is touched.
 */
#include "platform/text_console.h"

#include "formats/counted_string.h"
#include "platform/bios.h"
#include "platform/console.h"
#include "platform/cpu.h"
#include "platform/machine.h"
#include "platform/video_memory.h"

namespace {

constexpr char kBel = '\a';

// The attribute is the high byte: 'A' in 07h gives 0741h. The cast to an unsigned byte keeps a
// character from 80h up from sign-extending over the attribute.
std::uint16_t CellOf(char c, std::uint8_t attribute) {
  return static_cast<std::uint16_t>(attribute << 8 | static_cast<std::uint8_t>(c));
}

}  // namespace

Console::Console(Bios& bios, VideoMemory& video)
    : bios_(bios), video_(video), right_(bios.ScreenColumns()), bottom_(bios.ScreenRows()) {}

int Console::screenRows() const {
  return bios_.ScreenRows();
}

bool Console::SetWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || left > right || top > bottom || right > bios_.ScreenColumns() ||
      bottom > bios_.ScreenRows()) {
    return false;
  }
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  // GotoXY works from the stored edges, so they must be set first.
  GotoXY(1, 1);
  return true;
}

void Console::GotoXY(int x, int y) {
  if (x < 1 || y < 1 || left_ + x - 1 > right_ || top_ + y - 1 > bottom_) return;
  // Two 1-based values are added for a 0-based result, hence the 2: with left_ 11, x 1 is BIOS
  // column 10.
  bios_.SetCursorPosition(static_cast<std::uint8_t>(left_ + x - 2),
                          static_cast<std::uint8_t>(top_ + y - 2));
}

// Undoes GotoXY's shift. A cursor left of the window wraps around: BIOS column 5 with left_ 11
// gives -4, read back as 252.
std::uint8_t Console::WhereX() const {
  return static_cast<std::uint8_t>(bios_.CursorColumn() - (left_ - 1) + 1);
}

std::uint8_t Console::WhereY() const {
  return static_cast<std::uint8_t>(bios_.CursorRow() - (top_ - 1) + 1);
}

void Console::Put(int column, int row, char c) {
  video_.SetCell(column, row, CellOf(c, attribute_));
}

void Console::ClearWindow() {
  for (int row = top_; row <= bottom_; ++row) {
    for (int column = left_; column <= right_; ++column) Put(column, row, ' ');
  }
  GotoXY(1, 1);
}

void Console::ClearToEndOfLine() {
  int row = bios_.CursorRow() + 1;
  // The cursor itself stays put, and one already right of the window clears nothing.
  for (int column = bios_.CursorColumn() + 1; column <= right_; ++column) Put(column, row, ' ');
}

void Console::ScrollUp() {
  video_.ScrollUp(top_, bottom_, left_, right_, CellOf(' ', attribute_));
}

void Console::Write(char c) {
  // 1-based screen position of the cursor.
  int column = bios_.CursorColumn() + 1;
  int row = bios_.CursorRow() + 1;
  switch (c) {
    case kBel:
      bios_.Bell();
      return;
    case kBs:
      // Backspace only moves the cursor, erasing nothing, and stops at the window's left edge.
      if (column > left_) --column;
      break;
    case kCr:
      column = left_;
      break;
    case kLf:
      ++row;
      break;
    default:
      Put(column, row, c);
      // The wrap comes at once, not with the next character: filling the bottom right cell scrolls
      // the window straight away.
      if (++column > right_) {
        column = left_;
        ++row;
      }
      break;
  }
  // One scroll is enough, as a character moves down one row at most. A cursor set below the window
  // is also pulled back to the bottom row here.
  if (row > bottom_) {
    ScrollUp();
    row = bottom_;
  }
  bios_.SetCursorPosition(static_cast<std::uint8_t>(column - 1),
                          static_cast<std::uint8_t>(row - 1));
}

bool Console::KeyWaiting() const {
  return scanPending_ || bios_.KeyAvailable();
}

// Call only when KeyWaiting is true. The key word holds the character low and the scan code high:
// F1, 3B00h, returns 0 now and 3Bh on the next call.
char Console::TakeKey() {
  if (scanPending_) {
    scanPending_ = false;
    return static_cast<char>(pendingScan_);
  }
  std::uint16_t key = bios_.PopKey();
  auto character = static_cast<std::uint8_t>(key & 0xFF);
  if (character == 0) {
    scanPending_ = true;
    pendingScan_ = static_cast<std::uint8_t>(key >> 8);
  }
  return static_cast<char>(character);
}

// The console.h services on the current machine. Those that would go through
// the BIOS on a PC are instruction boundaries, where interrupts are delivered.

namespace {

Console& TheConsole() {
  return CurrentMachine().console();
}

void ServiceBoundary() {
  CurrentMachine().Boundary();
}

}  // namespace

void ConsoleWindow(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom) {
  // The result is dropped, so a refused window silently leaves the old one in force.
  TheConsole().SetWindow(left, top, right, bottom);
}

std::uint8_t ConsoleWindowLeft() {
  return static_cast<std::uint8_t>(TheConsole().left());
}
std::uint8_t ConsoleWindowTop() {
  return static_cast<std::uint8_t>(TheConsole().top());
}
std::uint8_t ConsoleWindowRight() {
  return static_cast<std::uint8_t>(TheConsole().right());
}
std::uint8_t ConsoleWindowBottom() {
  return static_cast<std::uint8_t>(TheConsole().bottom());
}
std::uint8_t ConsoleScreenRows() {
  return static_cast<std::uint8_t>(TheConsole().screenRows());
}

void ConsoleGotoXY(std::uint8_t x, std::uint8_t y) {
  ServiceBoundary();
  TheConsole().GotoXY(x, y);
}

std::uint8_t ConsoleWhereX() {
  ServiceBoundary();
  return TheConsole().WhereX();
}

std::uint8_t ConsoleWhereY() {
  ServiceBoundary();
  return TheConsole().WhereY();
}

std::uint8_t ConsoleTextAttr() {
  return TheConsole().attribute();
}
void ConsoleSetTextAttr(std::uint8_t attribute) {
  TheConsole().SetAttribute(attribute);
}

void ConsoleClearScreen() {
  ServiceBoundary();
  TheConsole().ClearWindow();
}

void ConsoleClearEol() {
  ServiceBoundary();
  TheConsole().ClearToEndOfLine();
}

void ConsoleWrite(char c) {
  ServiceBoundary();
  TheConsole().Write(c);
}

// The whole string shares one boundary, so no interrupt is delivered through this function between
// its characters.
void ConsoleWrite(std::string_view text) {
  ServiceBoundary();
  Console& console = TheConsole();
  for (char c : text) console.Write(c);
}

void ConsoleWriteLine(std::string_view text) {
  ServiceBoundary();
  Console& console = TheConsole();
  for (char c : text) console.Write(c);
  console.Write(kCr);
  console.Write(kLf);
}

bool ConsoleKeyPressed() {
  ServiceBoundary();
  return TheConsole().KeyWaiting();
}

// A pending scan code counts as a waiting key, so the second half of an extended key returns
// without idling.
char ConsoleReadKey() {
  ServiceBoundary();
  while (!TheConsole().KeyWaiting()) IdleCall();
  return TheConsole().TakeKey();
}

void ConsoleDelay(std::uint32_t delayMs) {
  Machine& machine = CurrentMachine();
  if (OutsideHooks* hooks = machine.hooks()) hooks->BeforeWait();
  machine.clock().Delay(delayMs);
  // Delivers what came due during the delay before the caller goes on.
  machine.Boundary();
}
