#pragma once

// The text console behind console.h: a text window on the active video
// buffer, the current text attribute and the key read's pending scan code.
// The cursor is not kept here but in the BIOS (page 0), so a cursor that the
// program moves through INT 10h is where the next output goes.

#include <cstdint>
#include <string_view>

class Bios;
class VideoMemory;

class Console {
 public:
  // The whole 80 x 25 screen as the window, attribute 07h.
  Console(Bios& bios, VideoMemory& video);

  // The window in whole-screen coordinates, 1-based and inclusive; the cursor
  // goes to its top left corner. Returns false, changing nothing, for a
  // window that is empty or leaves the screen.
  bool SetWindow(int left, int top, int right, int bottom);
  int left() const { return left_; }
  int top() const { return top_; }
  int right() const { return right_; }
  int bottom() const { return bottom_; }
  int screenRows() const;

  // The cursor relative to the window, 1-based. A move outside the window is
  // ignored. A cursor that was put outside the window through the BIOS reads
  // back as the byte arithmetic gives it.
  void GotoXY(int x, int y);
  std::uint8_t WhereX() const;
  std::uint8_t WhereY() const;

  std::uint8_t attribute() const { return attribute_; }
  void SetAttribute(std::uint8_t attribute) { attribute_ = attribute; }

  void ClearWindow();
  void ClearToEndOfLine();
  void Write(char c);

  // The keyboard: whether a key (or the second half of an extended one)
  // waits, and taking it: the character, or 0 and then the scan code.
  bool KeyWaiting() const;
  char TakeKey();

 private:
  void ScrollUp();
  void Put(int column, int row, char c);  // 1-based screen position

  Bios& bios_;
  VideoMemory& video_;
  int left_ = 1, top_ = 1, right_ = 80, bottom_ = 25;
  std::uint8_t attribute_ = 0x07;
  // The scan code of an extended key whose leading 0 was already read.
  bool scanPending_ = false;
  std::uint8_t pendingScan_ = 0;
};
