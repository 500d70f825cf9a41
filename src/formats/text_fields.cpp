#include "formats/text_fields.h"

#include <charconv>

bool ParseWholeNumber(std::string_view text, long min, long max, long& value, std::string& error) {
  long number = 0;
  auto result = std::from_chars(text.data(), text.data() + text.size(), number);
  // A sign where no negative number is taken is no number of this field's
  // ("-0" would otherwise pass as 0).
  bool digits = !text.empty() && result.ptr == text.data() + text.size() &&
                result.ec != std::errc::invalid_argument && !(min >= 0 && text.front() == '-');
  if (!digits) {
    error = "\"" + std::string(text) + "\" is not a number";
    return false;
  }
  // Digits too many for a long are out of range like any other large number.
  if (result.ec != std::errc() || number < min || number > max) {
    error = "\"" + std::string(text) + "\" is not a whole number from " + std::to_string(min) +
            " to " + std::to_string(max);
    return false;
  }
  value = number;
  return true;
}

bool ParseNumber(std::string_view text, long min, long max, long& value, std::string& error) {
  if (ParseWholeNumber(text, min, max, value, error)) return true;
  error = "\"" + std::string(text) + "\" is not a whole number from " + std::to_string(min) +
          " to " + std::to_string(max);
  return false;
}
