#pragma once

// The host BBS's two per-node records, kept exactly as the host BBS wrote
// them: a record is its bytes, so reading and writing one is a plain copy of
// `bytes`. The door reads only the named fields; every other byte is kept as
// it was read and, for the drop file, handed back unchanged.
//
// Encoding: packed, integers little-endian, 8-bit fields unsigned, flags one
// byte (0 off, anything else on), texts a length byte followed by their
// characters (characters past the length are ignored), reals IEEE 754 doubles.
//
// One-byte fields and flags are reached as `std::uint8_t& Name()`, so that the
// door can set, clear and toggle them in place. Wider integers, reals and
// texts have `Name()` and `SetName(value)`. Setting a text writes its length
// byte and characters and leaves the bytes after them as they were; a length
// byte larger than the field's capacity reads as the capacity.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/counted_string.h"

// Little-endian integers and doubles at a byte position of a record.
std::int32_t LoadInt32(const std::uint8_t* at);
void StoreInt32(std::uint8_t* at, std::int32_t value);
double LoadDouble(const std::uint8_t* at);
void StoreDouble(std::uint8_t* at, double value);

// A text field of capacity N at a byte position of a record.
template <std::size_t N>
CountedString<N> LoadText(const std::uint8_t* at) {
  CountedString<N> text;
  text.Load(at);
  return text;
}
template <std::size_t N>
void StoreText(std::uint8_t* at, const CountedString<N>& text) {
  at[0] = text.Length();
  std::memcpy(at + 1, text.Data(), text.Length());
}

// The node configuration, file "CONFIG." + node in the host BBS's directory.
// Read only: the door never writes it.
struct HostNodeConfig {
  static constexpr std::size_t kSize = 10000;

  // Offsets and text capacities. The two directory texts have no fixed
  // capacity of their own; each takes the room before the next field that
  // the door reads (dropFileDir at most 255, captureDir 121 before comIrq).
  static constexpr std::size_t kDropFileDirAt = 174;
  static constexpr std::size_t kDropFileDirMax = 255;
  static constexpr std::size_t kCaptureDirAt = 723;
  static constexpr std::size_t kCaptureDirMax = 121;
  static constexpr std::size_t kComIrqAt = 845;
  static constexpr std::size_t kComVectorTextAt = 846;
  static constexpr std::size_t kComVectorTextMax = 3;
  static constexpr std::size_t kComBaseTextAt = 850;
  static constexpr std::size_t kComBaseTextMax = 6;
  static constexpr std::size_t kComPortNumberAt = 857;
  static constexpr std::size_t kStatusFgAt = 1546;
  static constexpr std::size_t kStatusBgAt = 1547;
  static constexpr std::size_t kStatusPagedFgAt = 1548;
  static constexpr std::size_t kLocalNoColourAt = 1553;
  static constexpr std::size_t kSysopMacrosAt = 2313;
  static constexpr std::size_t kSysopMacroStride = 66;
  static constexpr std::size_t kSysopMacroMax = 65;
  static constexpr int kSysopMacroCount = 20;

  std::uint8_t bytes[kSize] = {};

  CountedString<kDropFileDirMax> DropFileDir() const;
  void SetDropFileDir(const CountedString<kDropFileDirMax>& text);
  CountedString<kCaptureDirMax> CaptureDir() const;
  void SetCaptureDir(const CountedString<kCaptureDirMax>& text);
  std::uint8_t& ComIrq() { return bytes[kComIrqAt]; }
  std::uint8_t ComIrq() const { return bytes[kComIrqAt]; }
  CountedString<kComVectorTextMax> ComVectorText() const;
  void SetComVectorText(const CountedString<kComVectorTextMax>& text);
  CountedString<kComBaseTextMax> ComBaseText() const;
  void SetComBaseText(const CountedString<kComBaseTextMax>& text);
  std::uint8_t& ComPortNumber() { return bytes[kComPortNumberAt]; }
  std::uint8_t ComPortNumber() const { return bytes[kComPortNumberAt]; }
  std::uint8_t& StatusFg() { return bytes[kStatusFgAt]; }
  std::uint8_t StatusFg() const { return bytes[kStatusFgAt]; }
  std::uint8_t& StatusBg() { return bytes[kStatusBgAt]; }
  std::uint8_t StatusBg() const { return bytes[kStatusBgAt]; }
  std::uint8_t& StatusPagedFg() { return bytes[kStatusPagedFgAt]; }
  std::uint8_t StatusPagedFg() const { return bytes[kStatusPagedFgAt]; }
  std::uint8_t& LocalNoColour() { return bytes[kLocalNoColourAt]; }
  std::uint8_t LocalNoColour() const { return bytes[kLocalNoColourAt]; }
  // Macro k, 1 to 20: 1 to 10 for Shift-F1 to Shift-F10, 11 to 20 for
  // Ctrl-F1 to Ctrl-F10. A k outside 1 to 20 reads as an empty text and
  // sets nothing.
  CountedString<kSysopMacroMax> SysopMacro(int k) const;
  void SetSysopMacro(int k, const CountedString<kSysopMacroMax>& text);
};

// The caller's drop file, "KVDOOR." + node in the configuration's
// dropFileDir: read at start-up, written back as exactly one record.
struct DropFileRecord {
  static constexpr std::size_t kSize = 1453;

  static constexpr std::size_t kUserNameAt = 0;
  static constexpr std::size_t kUserNameMax = 30;
  static constexpr std::size_t kSecondNameAt = 31;
  static constexpr std::size_t kSecondNameMax = 170;  // the room before conferenceAccess
  static constexpr std::size_t kConferenceAccessAt = 202;
  static constexpr std::size_t kConferenceAccessMax = 7;
  static constexpr std::size_t kPageLengthAt = 210;
  static constexpr std::size_t kSecurityLevelAt = 214;
  static constexpr std::size_t kUploadCountAt = 227;
  static constexpr std::size_t kDownloadCountAt = 231;
  static constexpr std::size_t kUploadAmountAt = 235;
  static constexpr std::size_t kDownloadAmountAt = 243;
  static constexpr std::size_t kTimeLeftSecondsAt = 368;
  static constexpr std::size_t kChattedFlagAt = 737;
  static constexpr std::size_t kCarrierLostFlagAt = 740;
  static constexpr std::size_t kFlagSAt = 754;
  static constexpr std::size_t kFlagCAt = 755;
  static constexpr std::size_t kStatusLineOnAt = 756;
  static constexpr std::size_t kCaptureOnAt = 757;
  static constexpr std::size_t kFlagFAt = 758;
  static constexpr std::size_t kPagedFlagAt = 760;
  static constexpr std::size_t kGraphicsAt = 761;
  static constexpr std::size_t kGraphicsMax = 3;
  static constexpr std::size_t kLocalModeAt = 765;
  static constexpr std::size_t kBaudRateAt = 1114;

  std::uint8_t bytes[kSize] = {};

  CountedString<kUserNameMax> UserName() const;
  void SetUserName(const CountedString<kUserNameMax>& text);
  CountedString<kSecondNameMax> SecondName() const;
  void SetSecondName(const CountedString<kSecondNameMax>& text);
  CountedString<kConferenceAccessMax> ConferenceAccess() const;
  void SetConferenceAccess(const CountedString<kConferenceAccessMax>& text);
  std::uint8_t& PageLength() { return bytes[kPageLengthAt]; }
  std::uint8_t PageLength() const { return bytes[kPageLengthAt]; }
  std::uint8_t& SecurityLevel() { return bytes[kSecurityLevelAt]; }
  std::uint8_t SecurityLevel() const { return bytes[kSecurityLevelAt]; }
  std::int32_t UploadCount() const { return LoadInt32(bytes + kUploadCountAt); }
  void SetUploadCount(std::int32_t value) { StoreInt32(bytes + kUploadCountAt, value); }
  std::int32_t DownloadCount() const { return LoadInt32(bytes + kDownloadCountAt); }
  void SetDownloadCount(std::int32_t value) { StoreInt32(bytes + kDownloadCountAt, value); }
  double UploadAmount() const { return LoadDouble(bytes + kUploadAmountAt); }
  void SetUploadAmount(double value) { StoreDouble(bytes + kUploadAmountAt, value); }
  double DownloadAmount() const { return LoadDouble(bytes + kDownloadAmountAt); }
  void SetDownloadAmount(double value) { StoreDouble(bytes + kDownloadAmountAt, value); }
  std::int32_t TimeLeftSeconds() const { return LoadInt32(bytes + kTimeLeftSecondsAt); }
  void SetTimeLeftSeconds(std::int32_t value) { StoreInt32(bytes + kTimeLeftSecondsAt, value); }
  std::uint8_t& ChattedFlag() { return bytes[kChattedFlagAt]; }
  std::uint8_t ChattedFlag() const { return bytes[kChattedFlagAt]; }
  std::uint8_t& CarrierLostFlag() { return bytes[kCarrierLostFlagAt]; }
  std::uint8_t CarrierLostFlag() const { return bytes[kCarrierLostFlagAt]; }
  std::uint8_t& FlagS() { return bytes[kFlagSAt]; }
  std::uint8_t FlagS() const { return bytes[kFlagSAt]; }
  std::uint8_t& FlagC() { return bytes[kFlagCAt]; }
  std::uint8_t FlagC() const { return bytes[kFlagCAt]; }
  std::uint8_t& StatusLineOn() { return bytes[kStatusLineOnAt]; }
  std::uint8_t StatusLineOn() const { return bytes[kStatusLineOnAt]; }
  std::uint8_t& CaptureOn() { return bytes[kCaptureOnAt]; }
  std::uint8_t CaptureOn() const { return bytes[kCaptureOnAt]; }
  std::uint8_t& FlagF() { return bytes[kFlagFAt]; }
  std::uint8_t FlagF() const { return bytes[kFlagFAt]; }
  std::uint8_t& PagedFlag() { return bytes[kPagedFlagAt]; }
  std::uint8_t PagedFlag() const { return bytes[kPagedFlagAt]; }
  CountedString<kGraphicsMax> Graphics() const;
  void SetGraphics(const CountedString<kGraphicsMax>& text);
  std::uint8_t& LocalMode() { return bytes[kLocalModeAt]; }
  std::uint8_t LocalMode() const { return bytes[kLocalModeAt]; }
  std::int32_t BaudRate() const { return LoadInt32(bytes + kBaudRateAt); }
  void SetBaudRate(std::int32_t value) { StoreInt32(bytes + kBaudRateAt, value); }
};

static_assert(sizeof(HostNodeConfig) == HostNodeConfig::kSize);
static_assert(sizeof(DropFileRecord) == DropFileRecord::kSize);

// Turns a flag off when it is on (any value but 0) and on (1) when it is off.
inline void ToggleFlag(std::uint8_t& flag) {
  flag = flag != 0 ? 0 : 1;
}
