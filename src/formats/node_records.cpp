/*
 * Reads and writes numbers and texts at byte positions of a record, and describes the rows of its
 * field table in words. Numbers are put together byte by byte, so the result depends neither on
 * the machine's byte order nor on alignment.
 */
#include "formats/node_records.h"

#include <algorithm>
#include <bit>

std::int32_t LoadInt32(const std::uint8_t* at) {
  // Each byte is widened to unsigned first, because shifting a promoted int by 24 could reach the
  // sign bit. Bytes 01h 02h 00h 00h give 1 + 2 * 256 = 513.
  std::uint32_t value = static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
                        static_cast<std::uint32_t>(at[2]) << 16 |
                        static_cast<std::uint32_t>(at[3]) << 24;
  return static_cast<std::int32_t>(value);
}

void StoreInt32(std::uint8_t* at, std::int32_t value) {
  auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

double LoadDouble(const std::uint8_t* at) {
  std::uint64_t bits = 0;
  // Starts at the last byte, the most significant, and each step moves it up by eight bits.
  for (int i = 7; i >= 0; --i) bits = bits << 8 | at[i];
  return std::bit_cast<double>(bits);
}

void StoreDouble(std::uint8_t* at, double value) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// The view points into the record itself, so it lasts only as long as those bytes do.
std::string_view TextFieldView(const std::uint8_t* at, std::size_t capacity) {
  std::size_t length = std::min<std::size_t>(at[0], capacity);
  return std::string_view(reinterpret_cast<const char*>(at + 1), length);
}

std::string FieldName(const RecordField& field, int element) {
  std::string name(field.accessor);
  if (!name.empty() && name[0] >= 'A' && name[0] <= 'Z')
    name[0] = static_cast<char>(name[0] - 'A' + 'a');
  if (field.count > 1) name += std::to_string(element);
  return name;
}

std::size_t FieldOffset(const RecordField& field, int element) {
  // Elements count from 1: the third macro starts at 2313 + 66 * 2 = 2445. A single field has
  // stride 0.
  return field.offset + field.stride * static_cast<std::size_t>(element - 1);
}

std::string FieldRange(const RecordField& field) {
  switch (field.kind) {
    case FieldKind::kByte:
      return "a whole number from " + std::to_string(field.min) + " to " +
             std::to_string(field.max);
    case FieldKind::kFlag:
      return "0 off, 1 on (" + std::to_string(field.min) + " to " + std::to_string(field.max) + ")";
    case FieldKind::kInt32:
      return "a whole number from -2147483648 to 2147483647";
    case FieldKind::kReal:
      return "a finite number";
    case FieldKind::kText:
      return "at most " + std::to_string(field.capacity) + " characters of code page 437";
  }
  return {};
}
