#pragma once

// Numbers in the texts that the BBS's files and command lines hold. Each
// parser returns false with a one-line `error` for text it cannot take.

#include <string>
#include <string_view>

// A whole decimal number from `min` to `max`, all of the text. Text that is
// not a number at all is told apart from a number out of range: "\"x\" is
// not a number", "\"0\" is not a whole number from 1 to 255".
bool ParseWholeNumber(std::string_view text, long min, long max, long& value, std::string& error);

// The same number, with the one message "not a whole number from MIN to MAX"
// for both kinds of bad text (the wording that DOOR32.SYS reports keep).
bool ParseNumber(std::string_view text, long min, long max, long& value, std::string& error);
