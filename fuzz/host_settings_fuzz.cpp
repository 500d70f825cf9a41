// The settings file on text of any content, applied on top of settings that
// already differ from the defaults.
//
// Refused: one line naming the file and the first line it cannot take (the
// lines before it are taken, and that line alone is refused), and the
// settings exactly as they were. Taken: every number within its setting's
// range, every macro within the node record's length, the BBS's name within
// its length and without a control character, each board text's file a
// path. Whatever was taken, written back out as a settings file (numbers,
// and each text in UTF-8 between double quotes, or bare where quotes would
// not hold it), reads back to the same settings on top of the defaults, the
// UTF-8 turned back into the same code page 437.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

#include "bbs/settings/host_settings.h"
#include "formats/cp437.h"
#include "formats/node_records.h"

namespace {

bool SameSettings(const HostSettings& a, const HostSettings& b) {
  return a.statusFg == b.statusFg && a.statusBg == b.statusBg &&
         a.statusPagedFg == b.statusPagedFg && a.localNoColour == b.localNoColour &&
         a.pageLength == b.pageLength && a.securityLevel == b.securityLevel &&
         a.statusLineOn == b.statusLineOn && a.captureOn == b.captureOn &&
         a.sysopMacros == b.sysopMacros && a.bbsName == b.bbsName &&
         a.greeting.path == b.greeting.path && a.greeting.named == b.greeting.named &&
         a.nodesFull.path == b.nodesFull.path && a.nodesFull.named == b.nodesFull.named;
}

bool IsControl(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// The settings that the file is applied on: every value other than its default.
HostSettings Before() {
  HostSettings settings;
  settings.statusFg = 3;
  settings.statusBg = 6;
  settings.statusPagedFg = 9;
  settings.localNoColour = 1;
  settings.pageLength = 200;
  settings.securityLevel = 0;
  settings.statusLineOn = 0;
  settings.captureOn = 1;
  for (std::size_t i = 0; i < settings.sysopMacros.size(); ++i) {
    settings.sysopMacros[i] = "@X0" + std::to_string(i % 10) + "macro \x82";
  }
  settings.bbsName = "The \x8e Board";
  settings.greeting = {"hello.txt", true};
  settings.nodesFull = {"full.txt", true};
  return settings;
}

// "name = value" for a text, or false when neither form can hold it: in
// quotes unless it holds one, else bare when it has no blank at either end,
// does not start with a quote or "#" and has no "#" after a blank.
bool WriteText(std::string_view name, std::string_view value, std::string& file) {
  if (value.find('"') == std::string_view::npos) {
    file += std::string(name) + " = \"" + std::string(value) + "\"\n";
    return true;
  }
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  if (blank(value.front()) || blank(value.back()) || value.front() == '"' || value.front() == '#') {
    return false;
  }
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (value[i] == '#' && (value[i - 1] == ' ' || value[i - 1] == '\t')) return false;
  }
  file += std::string(name) + " = " + std::string(value) + "\n";
  return true;
}

void CheckWrittenBack(const HostSettings& settings) {
  std::string file = "# written back\n";
  const struct {
    const char* name;
    std::uint8_t value;
  } numbers[] = {
      {"statusFg", settings.statusFg},           {"statusBg", settings.statusBg},
      {"statusPagedFg", settings.statusPagedFg}, {"localNoColour", settings.localNoColour},
      {"pageLength", settings.pageLength},       {"securityLevel", settings.securityLevel},
      {"statusLineOn", settings.statusLineOn},   {"captureOn", settings.captureOn},
  };
  for (const auto& number : numbers) {
    file += std::string(number.name) + "=" + std::to_string(number.value) + " # a number\r\n";
  }
  for (std::size_t i = 0; i < settings.sysopMacros.size(); ++i) {
    std::string utf8;
    AppendCp437AsUtf8(settings.sysopMacros[i], utf8);
    if (!WriteText("sysopMacro" + std::to_string(i + 1), utf8, file)) return;
  }
  std::string utf8;
  AppendCp437AsUtf8(settings.bbsName, utf8);
  if (!WriteText("bbsName", utf8, file)) return;
  const std::pair<const char*, const BoardTextFile*> texts[] = {
      {"greeting", &settings.greeting},
      {"nodesFull", &settings.nodesFull},
  };
  for (const auto& [name, text] : texts) {
    if (text->named && !WriteText(name, text->path.string(), file)) return;
  }

  HostSettings read;
  std::string error;
  if (!ParseHostSettings(file, "written", read, error) || !SameSettings(read, settings)) {
    std::abort();
  }
}

// The line an error names is the first that cannot be taken: the lines
// before it are taken, and it is refused on its own after them.
void CheckFirstBadLine(std::string_view text, const std::string& error) {
  constexpr std::string_view kLead = "host.cfg line ";
  std::size_t bad = 0, at = kLead.size();
  for (; at < error.size() && error[at] >= '0' && error[at] <= '9'; ++at) {
    bad = bad * 10 + static_cast<std::size_t>(error[at] - '0');
  }
  if (bad < 1 || !std::string_view(error).substr(at).starts_with(": ")) std::abort();
  std::size_t start = 0;
  for (std::size_t line = 1; line < bad; ++line) {
    start = text.find('\n', start);
    if (start == std::string_view::npos) std::abort();
    ++start;
  }
  HostSettings settings = Before();
  std::string ignored;
  if (!ParseHostSettings(text.substr(0, start), "host.cfg", settings, ignored)) std::abort();
  std::string_view line = text.substr(start, text.find('\n', start) - start);
  if (ParseHostSettings(line, "host.cfg", settings, ignored)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const HostSettings before = Before();
  HostSettings settings = before;
  std::string error;
  if (!ParseHostSettings(text, "host.cfg", settings, error)) {
    if (!error.starts_with("host.cfg line ") || error.find('\n') != std::string::npos) {
      std::abort();
    }
    if (!SameSettings(settings, before)) std::abort();
    CheckFirstBadLine(text, error);
    return 0;
  }
  if (settings.statusFg > 15 || settings.statusBg > 7 || settings.statusPagedFg > 15 ||
      settings.localNoColour > 1 || settings.pageLength < 1 || settings.statusLineOn > 1 ||
      settings.captureOn > 1) {
    std::abort();
  }
  for (const std::string& macro : settings.sysopMacros) {
    if (macro.size() > HostNodeConfig::kSysopMacroMax) std::abort();
  }
  if (settings.bbsName.size() > kBbsNameMax) std::abort();
  // A board text's file, once named, is a file.
  if (settings.greeting.path.empty() || settings.nodesFull.path.empty()) std::abort();
  for (char c : settings.bbsName) {
    if (IsControl(c)) std::abort();
  }
  CheckWrittenBack(settings);
  return 0;
}
