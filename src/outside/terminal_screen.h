#pragma once

// Draws the PC's text screen on a terminal: each cell's code page 437 glyph in
// UTF-8, its attribute as terminal colours (the 16 foreground colours, the 8
// background colours and blink), and the BIOS cursor. After the first frame
// only the cells that changed are sent.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

// One picture of the PC's screen: cells row by row, character in the low
// byte and attribute in the high byte; the cursor 0-based.
struct ScreenFrame {
  std::array<std::uint16_t, kScreenColumns * kScreenRows> cells{};
  int cursorColumn = 0;
  int cursorRow = 0;
  bool cursorVisible = true;

  std::uint16_t& at(int column, int row) { return cells[row * kScreenColumns + column]; }
  std::uint16_t at(int column, int row) const { return cells[row * kScreenColumns + column]; }
  bool operator==(const ScreenFrame&) const = default;
};

class ScreenRenderer {
 public:
  // The bytes that turn the terminal from the last frame drawn into this one;
  // the whole screen after construction or Invalidate. Empty when nothing
  // changed.
  std::string Render(const ScreenFrame& frame);
  // The terminal's contents are unknown (just cleared or resized): the next
  // Render draws everything.
  void Invalidate() { shown_.reset(); }

  // The SGR sequence for a PC attribute.
  static std::string AttributeSequence(std::uint8_t attribute);
  // The screen's text, row by row with trailing blanks cut and the blank rows
  // at the bottom left out, each row ended by CR LF: what stays readable in
  // the terminal after the program.
  static std::string PlainText(const ScreenFrame& frame);

 private:
  std::optional<ScreenFrame> shown_;
};
