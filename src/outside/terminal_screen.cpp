#include "outside/terminal_screen.h"

#include "formats/cp437.h"

namespace {

// PC colour numbers (blue is 1, red 4) against the terminal's (red 1, blue 4).
constexpr int kTerminalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// A run of unchanged cells this short between changed cells on one row is
// redrawn rather than skipped: a cursor move costs as many bytes, and the
// row's text then reaches the terminal in one piece.
constexpr int kGapRedraw = 8;

std::uint8_t Character(std::uint16_t cell) {
  return cell & 0xFF;
}
std::uint8_t Attribute(std::uint16_t cell) {
  return cell >> 8;
}

void MoveTo(int column, int row, std::string& out) {
  out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

}  // namespace

std::string ScreenRenderer::AttributeSequence(std::uint8_t attribute) {
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  std::string out = "\x1b[0;";
  out += std::to_string(foreground < 8 ? 30 + kTerminalColour[foreground]
                                       : 90 + kTerminalColour[foreground - 8]);
  out += ';';
  out += std::to_string(40 + kTerminalColour[background]);
  if (attribute & 0x80) out += ";5";
  out += "m";
  return out;
}

std::string ScreenRenderer::Render(const ScreenFrame& frame) {
  std::string out;
  const bool full = !shown_.has_value();
  if (!full && *shown_ == frame) return out;

  // Hide the cursor while drawing so it does not flicker across the screen.
  out += "\x1b[?25l";
  int attribute = -1;
  int terminalColumn = -1, terminalRow = -1;  // where the terminal's cursor is, if known
  for (int row = 0; row < kScreenRows; ++row) {
    int column = 0;
    while (column < kScreenColumns) {
      if (!full && shown_->at(column, row) == frame.at(column, row)) {
        ++column;
        continue;
      }
      // A changed cell: draw it and what follows up to the next long gap.
      int end = column + 1;
      int lastChanged = column;
      while (end < kScreenColumns && end - lastChanged <= kGapRedraw) {
        if (full || shown_->at(end, row) != frame.at(end, row)) lastChanged = end;
        ++end;
      }
      if (terminalColumn != column || terminalRow != row) MoveTo(column, row, out);
      for (int c = column; c <= lastChanged; ++c) {
        std::uint16_t cell = frame.at(c, row);
        if (Attribute(cell) != attribute) {
          attribute = Attribute(cell);
          out += AttributeSequence(static_cast<std::uint8_t>(attribute));
        }
        out += Cp437Glyph(Character(cell));
      }
      column = lastChanged + 1;
      // Past the right edge the terminal's cursor position is not to be trusted.
      terminalColumn = column < kScreenColumns ? column : -1;
      terminalRow = row;
    }
  }
  out += "\x1b[0m";
  MoveTo(frame.cursorColumn, frame.cursorRow, out);
  if (frame.cursorVisible) out += "\x1b[?25h";
  shown_ = frame;
  return out;
}

std::string ScreenRenderer::PlainText(const ScreenFrame& frame) {
  int lastRow = kScreenRows - 1;
  auto blank = [](std::uint16_t cell) {
    std::uint8_t c = Character(cell);
    return c == ' ' || c == 0 || c == 0xFF;
  };
  auto rowEnd = [&](int row) {
    int end = kScreenColumns;
    while (end > 0 && blank(frame.at(end - 1, row))) --end;
    return end;
  };
  while (lastRow >= 0 && rowEnd(lastRow) == 0) --lastRow;
  std::string out;
  for (int row = 0; row <= lastRow; ++row) {
    int end = rowEnd(row);
    for (int column = 0; column < end; ++column)
      out += Cp437Glyph(Character(frame.at(column, row)));
    out += "\r\n";
  }
  return out;
}
