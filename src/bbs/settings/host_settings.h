#pragma once

// The settings file of doorhost: what the node records get besides the
// caller's own details. One "name = value" per line; blank lines and lines
// starting with # are skipped, and a # that starts a value or follows a blank
// in it begins a comment to the line's end. A value may be put in double
// quotes to keep blanks at its ends or a # in it. Names are the record
// fields' own:
//
//   statusFg, statusBg, statusPagedFg   status-line colours, 0 to 15 (bg 0 to 7)
//   localNoColour                       0 or 1
//   pageLength                          lines per page, 1 to 255
//   securityLevel                       0 to 255
//   statusLineOn, captureOn             0 or 1, the drop file's start values
//   sysopMacro1 ... sysopMacro20        @-code texts of at most 65 characters,
//                                       in UTF-8 (kept in code page 437) or
//                                       code page 437
//
// and one for the callers:
//
//   bbsName      the BBS's name: the greeting and the caller's window title
//                (the "rumour door" without it); at most 60 characters, in
//                UTF-8 or code page 437, no control characters
//
// and two for who may call (address_rules.h):
//
//   addressRules              the address rules file, relative to the settings
//                             file's directory; without it, address.rules
//                             beside the settings file when there is one
//   callsPerAddressPerMinute  calls taken from one address in any minute,
//                             0 (no limit, the default) to 10000
//
// and two for the board's own words (bbs/call/board_texts.h):
//
//   greeting    the file shown before the name prompt, relative to the
//               settings file's directory; without it, greeting.txt beside
//               the settings file
//   nodesFull   the file shown to a caller when every node is busy; without
//               it, nodes-full.txt beside the settings file
//
// A file that these name must be there; the one beside the settings file
// is read only when it is.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "bbs/settings/address_rules.h"

// A text file of the board's own words, as the settings name it. A named
// file that is missing is an error; the default beside the settings file
// that is missing means the built-in text.
struct BoardTextFile {
  std::filesystem::path path;  // empty: none (no settings file)
  bool named = false;          // named in the settings, not the default
};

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
  // In code page 437, like every text the host shows; empty when not set.
  std::string bbsName;
  // The address rules file: as the settings name it, and once
  // LoadHostSettings has found it, its path (empty: no rules). Its rules are
  // read by LoadSettingsAddressRules, for serve only.
  std::filesystem::path addressRulesFile;
  AddressRules addressRules;
  long callsPerAddressPerMinute = 0;  // 0: no limit
  // How long a door waits for the rumour file's lock before its save fails,
  // as DOOR_LOCK_SECONDS tells it: a lock server that loses a wake-up must
  // not hold a node for ever.
  long lockSeconds = 30;
  // As the settings name them, and once LoadHostSettings has found them,
  // their paths beside the settings file. They are read at each call.
  BoardTextFile greeting;
  BoardTextFile nodesFull;
};

// The most callsPerAddressPerMinute takes.
inline constexpr long kCallsPerMinuteMax = 10000;
// The longest lockSeconds takes: a day.
inline constexpr long kLockSecondsMax = 86400;
// The rules file that a settings file without addressRules has beside it.
inline constexpr std::string_view kDefaultAddressRulesName = "address.rules";
// The board's texts that a settings file without greeting or nodesFull has
// beside it, when they are there.
inline constexpr std::string_view kDefaultGreetingName = "greeting.txt";
inline constexpr std::string_view kDefaultNodesFullName = "nodes-full.txt";

// The longest BBS name the settings file takes: with "Welcome to " it still
// fits on one line of the door's 80 columns.
inline constexpr std::size_t kBbsNameMax = 60;
// The name a board without bbsName goes by, as the web page's title does.
inline constexpr std::string_view kDefaultBbsName = "Rumour door";

// The BBS's name for titles: bbsName, or kDefaultBbsName when it is not set.
// BoardName is in code page 437, BoardNameUtf8 in UTF-8 (for the web page).
std::string BoardName(const HostSettings& settings);
std::string BoardNameUtf8(const HostSettings& settings);

// Applies the text of a settings file on top of `settings`. False with one
// line "NAME line N: ..." in `error` for the first line it cannot take;
// `settings` is then unchanged.
bool ParseHostSettings(std::string_view text, std::string_view name, HostSettings& settings,
                       std::string& error);

// Reads and applies a settings file, and finds the address rules file and
// the board's texts it names (relative to its directory), or the ones beside
// it when it names none.
bool LoadHostSettings(const std::filesystem::path& file, HostSettings& settings,
                      std::string& error);

// Reads the rules of settings.addressRulesFile, when there is one, into
// settings.addressRules. Its errors name that file and its line.
bool LoadSettingsAddressRules(HostSettings& settings, std::string& error);

// The whole text of a file that the sysop names for settings (this one, the
// address rules). False with "cannot read PATH: ..." in `error` for a file
// that cannot be opened or read, or a directory.
bool ReadSettingsText(const std::filesystem::path& file, std::string& text, std::string& error);
