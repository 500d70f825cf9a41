#include "formats/node_records.h"

#include <bit>

std::int32_t LoadInt32(const std::uint8_t* at) {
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
  for (int i = 7; i >= 0; --i) bits = bits << 8 | at[i];
  return std::bit_cast<double>(bits);
}

void StoreDouble(std::uint8_t* at, double value) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

CountedString<HostNodeConfig::kDropFileDirMax> HostNodeConfig::DropFileDir() const {
  return LoadText<kDropFileDirMax>(bytes + kDropFileDirAt);
}
void HostNodeConfig::SetDropFileDir(const CountedString<kDropFileDirMax>& text) {
  StoreText(bytes + kDropFileDirAt, text);
}

CountedString<HostNodeConfig::kCaptureDirMax> HostNodeConfig::CaptureDir() const {
  return LoadText<kCaptureDirMax>(bytes + kCaptureDirAt);
}
void HostNodeConfig::SetCaptureDir(const CountedString<kCaptureDirMax>& text) {
  StoreText(bytes + kCaptureDirAt, text);
}

CountedString<HostNodeConfig::kComVectorTextMax> HostNodeConfig::ComVectorText() const {
  return LoadText<kComVectorTextMax>(bytes + kComVectorTextAt);
}
void HostNodeConfig::SetComVectorText(const CountedString<kComVectorTextMax>& text) {
  StoreText(bytes + kComVectorTextAt, text);
}

CountedString<HostNodeConfig::kComBaseTextMax> HostNodeConfig::ComBaseText() const {
  return LoadText<kComBaseTextMax>(bytes + kComBaseTextAt);
}
void HostNodeConfig::SetComBaseText(const CountedString<kComBaseTextMax>& text) {
  StoreText(bytes + kComBaseTextAt, text);
}

CountedString<HostNodeConfig::kSysopMacroMax> HostNodeConfig::SysopMacro(int k) const {
  if (k < 1 || k > kSysopMacroCount) return {};
  return LoadText<kSysopMacroMax>(bytes + kSysopMacrosAt + kSysopMacroStride * (k - 1));
}
void HostNodeConfig::SetSysopMacro(int k, const CountedString<kSysopMacroMax>& text) {
  if (k < 1 || k > kSysopMacroCount) return;
  StoreText(bytes + kSysopMacrosAt + kSysopMacroStride * (k - 1), text);
}

CountedString<DropFileRecord::kUserNameMax> DropFileRecord::UserName() const {
  return LoadText<kUserNameMax>(bytes + kUserNameAt);
}
void DropFileRecord::SetUserName(const CountedString<kUserNameMax>& text) {
  StoreText(bytes + kUserNameAt, text);
}

CountedString<DropFileRecord::kSecondNameMax> DropFileRecord::SecondName() const {
  return LoadText<kSecondNameMax>(bytes + kSecondNameAt);
}
void DropFileRecord::SetSecondName(const CountedString<kSecondNameMax>& text) {
  StoreText(bytes + kSecondNameAt, text);
}

CountedString<DropFileRecord::kConferenceAccessMax> DropFileRecord::ConferenceAccess() const {
  return LoadText<kConferenceAccessMax>(bytes + kConferenceAccessAt);
}
void DropFileRecord::SetConferenceAccess(const CountedString<kConferenceAccessMax>& text) {
  StoreText(bytes + kConferenceAccessAt, text);
}

CountedString<DropFileRecord::kGraphicsMax> DropFileRecord::Graphics() const {
  return LoadText<kGraphicsMax>(bytes + kGraphicsAt);
}
void DropFileRecord::SetGraphics(const CountedString<kGraphicsMax>& text) {
  StoreText(bytes + kGraphicsAt, text);
}
