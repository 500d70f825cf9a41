#pragma once

// The settings file of doorhost: what the node records get besides the
// caller's own details. One "name = value" per line; blank lines and lines
// starting with # are skipped; a value may be put in double quotes to keep
// blanks at its ends. Names are the record fields' own:
//
//   statusFg, statusBg, statusPagedFg   status-line colours, 0 to 15 (bg 0 to 7)
//   localNoColour                       0 or 1
//   pageLength                          lines per page, 1 to 255
//   securityLevel                       0 to 255
//   statusLineOn, captureOn             0 or 1, the drop file's start values
//   sysopMacro1 ... sysopMacro20        @-code texts of at most 65 characters

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

struct HostSettings {
  std::uint8_t statusFg = 15;
  std::uint8_t statusBg = 1;
  std::uint8_t statusPagedFg = 14;
  std::uint8_t localNoColour = 0;
  std::uint8_t pageLength = 24;
  std::uint8_t securityLevel = 10;
  std::uint8_t statusLineOn = 1;
  std::uint8_t captureOn = 0;
  std::array<std::string, 20> sysopMacros;
};

// Applies the text of a settings file on top of `settings`. False with one
// line "NAME line N: ..." in `error` for the first line it cannot take;
// `settings` is then unchanged.
bool ParseHostSettings(std::string_view text, std::string_view name, HostSettings& settings,
                       std::string& error);

// Reads and applies a settings file.
bool LoadHostSettings(const std::filesystem::path& file, HostSettings& settings,
                      std::string& error);
