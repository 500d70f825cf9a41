#pragma once

// A text of at most N characters stored as a length byte followed by the
// characters, the way the door keeps every text, message and record field.
// Assignment cuts at N; joining two texts cuts the result at 255 characters.
// Characters past the length are kept as they are but never read as text.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

template <std::size_t N>
class CountedString {
  static_assert(N >= 1 && N <= 255, "a counted string holds 1 to 255 characters");

 public:
  static constexpr std::size_t kCapacity = N;

  constexpr CountedString() = default;
  CountedString(std::string_view text) { Assign(text); }  // NOLINT: texts convert freely
  CountedString(const char* text) { Assign(std::string_view(text)); }  // NOLINT
  template <std::size_t M>
  CountedString(const CountedString<M>& other) {  // NOLINT: cut at N like an assignment
    Assign(other.View());
  }

  CountedString& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }
  CountedString& operator=(const char* text) {
    Assign(std::string_view(text));
    return *this;
  }
  template <std::size_t M>
  CountedString& operator=(const CountedString<M>& other) {
    Assign(other.View());
    return *this;
  }

  std::uint8_t Length() const { return length_; }
  bool Empty() const { return length_ == 0; }
  // The length byte may be set directly, as the door does to cut a text;
  // it never exceeds N.
  void SetLength(std::size_t length) { length_ = static_cast<std::uint8_t>(std::min(length, N)); }

  // Characters by 1-based position, as the door counts them.
  char At(std::size_t position) const { return chars_[position - 1]; }
  void SetAt(std::size_t position, char c) { chars_[position - 1] = c; }
  // 0-based access for ordinary loops.
  char operator[](std::size_t index) const { return chars_[index]; }
  char& operator[](std::size_t index) { return chars_[index]; }

  std::string_view View() const { return std::string_view(chars_.data(), length_); }
  std::string Str() const { return std::string(View()); }
  const char* Data() const { return chars_.data(); }
  char* Data() { return chars_.data(); }

  // Appends one character when there is room; returns whether it fitted.
  bool Append(char c) {
    if (length_ >= N) return false;
    chars_[length_++] = c;
    return true;
  }
  // Appends a text, cutting at N.
  void Append(std::string_view text) {
    std::size_t take = std::min(text.size(), N - length_);
    std::memcpy(chars_.data() + length_, text.data(), take);
    length_ = static_cast<std::uint8_t>(length_ + take);
  }

  // Characters from 1-based position, at most count of them (Pascal's Copy).
  CountedString<255> Copy(std::size_t position, std::size_t count) const;

  // The record form: length byte, then N character bytes.
  static constexpr std::size_t kRecordSize = N + 1;
  void Store(std::uint8_t* out) const {
    out[0] = length_;
    std::memcpy(out + 1, chars_.data(), N);
  }
  void Load(const std::uint8_t* in) {
    length_ = static_cast<std::uint8_t>(std::min<std::size_t>(in[0], N));
    std::memcpy(chars_.data(), in + 1, N);
  }

  friend bool operator==(const CountedString& a, std::string_view b) { return a.View() == b; }
  template <std::size_t M>
  friend bool operator==(const CountedString& a, const CountedString<M>& b) {
    return a.View() == b.View();
  }

 private:
  void Assign(std::string_view text) {
    length_ = static_cast<std::uint8_t>(std::min(text.size(), N));
    std::memcpy(chars_.data(), text.data(), length_);
  }

  std::uint8_t length_ = 0;
  std::array<char, N> chars_{};
};

// The door's everyday text: up to 255 characters.
using Text = CountedString<255>;

template <std::size_t N>
CountedString<255> CountedString<N>::Copy(std::size_t position, std::size_t count) const {
  CountedString<255> result;
  if (position < 1 || position > length_) return result;
  std::size_t take = std::min<std::size_t>(count, length_ - (position - 1));
  result = View().substr(position - 1, take);
  return result;
}

// Joining texts gives a text of at most 255 characters: whatever does not fit is cut.
template <std::size_t A, std::size_t B>
Text operator+(const CountedString<A>& a, const CountedString<B>& b) {
  Text result(a.View());
  result.Append(b.View());
  return result;
}
template <std::size_t A>
Text operator+(const CountedString<A>& a, std::string_view b) {
  Text result(a.View());
  result.Append(b);
  return result;
}
template <std::size_t A>
Text operator+(std::string_view a, const CountedString<A>& b) {
  Text result(a);
  result.Append(b.View());
  return result;
}
template <std::size_t A>
Text operator+(const CountedString<A>& a, const char* b) {
  return a + std::string_view(b);
}
template <std::size_t A>
Text operator+(const char* a, const CountedString<A>& b) {
  return std::string_view(a) + b;
}
template <std::size_t A>
Text operator+(const CountedString<A>& a, char c) {
  Text result(a.View());
  result.Append(c);
  return result;
}

// Control characters the door writes as words.
inline constexpr char kCr = '\r';
inline constexpr char kLf = '\n';
inline constexpr char kEsc = '\x1b';
inline constexpr char kBs = '\b';
inline constexpr std::string_view kCrLf = "\r\n";
