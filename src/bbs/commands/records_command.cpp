#include "bbs/commands/records_command.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/commands/commands.h"
#include "bbs/store/node_files.h"
#include "formats/node_records.h"
#include "formats/quoting.h"

namespace {

namespace fs = std::filesystem;

enum class RecordKind { kConfig, kDrop };
enum class FieldKind { kByte, kFlag, kInt32, kReal, kText };

struct Field {
  std::string name;
  FieldKind kind;
  std::size_t offset;
  std::size_t capacity = 0;  // characters of a text field
  const char* meaning = "";  // for the field list of records make --help
};

std::vector<Field> ConfigFields() {
  using C = HostNodeConfig;
  std::vector<Field> fields = {
      {"dropFileDir", FieldKind::kText, C::kDropFileDirAt, C::kDropFileDirMax,
       "the drop file's directory, DOS form, no trailing backslash (C:\\BBS)"},
      {"captureDir", FieldKind::kText, C::kCaptureDirAt, C::kCaptureDirMax,
       "the capture file's directory, likewise"},
      {"comIrq", FieldKind::kByte, C::kComIrqAt, 0, "the port's IRQ; 0: the port's standard one"},
      {"comVectorText", FieldKind::kText, C::kComVectorTextAt, C::kComVectorTextMax,
       "the port's interrupt vector, decimal or $hex; empty: standard"},
      {"comBaseText", FieldKind::kText, C::kComBaseTextAt, C::kComBaseTextMax,
       "the port's I/O address, decimal or $hex ($3F8); empty: standard"},
      {"comPortNumber", FieldKind::kByte, C::kComPortNumberAt, 0, "the node's COM port, 1 to 8"},
      {"statusFg", FieldKind::kByte, C::kStatusFgAt, 0, "status-line text colour, 0 to 15"},
      {"statusBg", FieldKind::kByte, C::kStatusBgAt, 0, "status-line background, 0 to 7"},
      {"statusPagedFg", FieldKind::kByte, C::kStatusPagedFgAt, 0,
       "colour of the name while the caller has paged the sysop"},
      {"localNoColour", FieldKind::kFlag, C::kLocalNoColourAt, 0,
       "the sysop's screen shows no colour"},
  };
  for (int k = 1; k <= C::kSysopMacroCount; ++k) {
    fields.push_back({"sysopMacro" + std::to_string(k), FieldKind::kText,
                      C::kSysopMacrosAt + C::kSysopMacroStride * (k - 1), C::kSysopMacroMax,
                      k <= 10 ? "a macro, @-code text: 1 to 10 on Shift-F1 to Shift-F10"
                              : "a macro, @-code text: 11 to 20 on Ctrl-F1 to Ctrl-F10"});
  }
  return fields;
}

std::vector<Field> DropFields() {
  using D = DropFileRecord;
  return {
      {"userName", FieldKind::kText, D::kUserNameAt, D::kUserNameMax, "the caller's name"},
      {"secondName", FieldKind::kText, D::kSecondNameAt, D::kSecondNameMax,
       "a second text about the caller, on the status line's second row"},
      {"conferenceAccess", FieldKind::kText, D::kConferenceAccessAt, D::kConferenceAccessMax,
       "conference letters; the status line shows three"},
      {"pageLength", FieldKind::kByte, D::kPageLengthAt, 0,
       "lines per page of the caller's screen"},
      {"securityLevel", FieldKind::kByte, D::kSecurityLevelAt, 0, "the caller's security level"},
      {"uploadCount", FieldKind::kInt32, D::kUploadCountAt, 0, "the caller's uploads"},
      {"downloadCount", FieldKind::kInt32, D::kDownloadCountAt, 0, "the caller's downloads"},
      {"uploadAmount", FieldKind::kReal, D::kUploadAmountAt, 0, "the amount uploaded"},
      {"downloadAmount", FieldKind::kReal, D::kDownloadAmountAt, 0, "the amount downloaded"},
      {"timeLeftSeconds", FieldKind::kInt32, D::kTimeLeftSecondsAt, 0,
       "the caller's time left when the door starts"},
      {"chattedFlag", FieldKind::kFlag, D::kChattedFlagAt, 0, "the sysop chatted with the caller"},
      {"carrierLostFlag", FieldKind::kFlag, D::kCarrierLostFlagAt, 0,
       "the door ended because the carrier dropped"},
      {"flagS", FieldKind::kFlag, D::kFlagSAt, 0, "the BBS's S flag (the sysop's Alt-S)"},
      {"flagC", FieldKind::kFlag, D::kFlagCAt, 0, "the BBS's C flag (Alt-C)"},
      {"statusLineOn", FieldKind::kFlag, D::kStatusLineOnAt, 0, "the status line is shown (F10)"},
      {"captureOn", FieldKind::kFlag, D::kCaptureOnAt, 0,
       "the session is captured to KVCAP<node>.CAP (Alt-Q)"},
      {"flagF", FieldKind::kFlag, D::kFlagFAt, 0, "the BBS's F flag (Alt-F)"},
      {"pagedFlag", FieldKind::kFlag, D::kPagedFlagAt, 0, "the caller has paged the sysop"},
      {"graphics", FieldKind::kText, D::kGraphicsAt, D::kGraphicsMax,
       "ANS for ANSI colour, anything else plain text"},
      {"localMode", FieldKind::kFlag, D::kLocalModeAt, 0,
       "a local session: no port, the sysop is the caller"},
      {"baudRate", FieldKind::kInt32, D::kBaudRateAt, 0,
       "the line's speed in bit/s; 0 keeps the port's"},
  };
}

std::vector<Field> FieldsOf(RecordKind kind) {
  return kind == RecordKind::kConfig ? ConfigFields() : DropFields();
}

std::size_t SizeOf(RecordKind kind) {
  return kind == RecordKind::kConfig ? HostNodeConfig::kSize : DropFileRecord::kSize;
}

// Why the command failed; becomes the one line on standard error.
struct Failure {
  std::string message;
};

std::string FormatReal(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string FormatField(const Field& field, const std::uint8_t* record) {
  const std::uint8_t* at = record + field.offset;
  switch (field.kind) {
    case FieldKind::kByte:
    case FieldKind::kFlag:
      return std::to_string(*at);
    case FieldKind::kInt32:
      return std::to_string(LoadInt32(at));
    case FieldKind::kReal:
      return FormatReal(LoadDouble(at));
    case FieldKind::kText: {
      // Characters past the length byte's count are not part of the text.
      std::size_t length = std::min<std::size_t>(at[0], field.capacity);
      return Quoted(std::string_view(reinterpret_cast<const char*>(at + 1), length));
    }
  }
  return {};
}

// What a field takes, for its error and its line in the field list.
std::string RangeOf(const Field& field) {
  switch (field.kind) {
    case FieldKind::kByte:
      return "a whole number from 0 to 255";
    case FieldKind::kFlag:
      return "0 off, 1 on (0 to 255)";
    case FieldKind::kInt32:
      return "a whole number from -2147483648 to 2147483647";
    case FieldKind::kReal:
      return "a finite number";
    case FieldKind::kText:
      return "at most " + std::to_string(field.capacity) + " characters";
  }
  return {};
}

// A number field's text as the number, or a failure that says whether the
// text is no number at all or a number out of the field's range.
template <typename Number>
Number ParseField(const Field& field, std::string_view value, Number min, Number max) {
  Number number{};
  auto result = std::from_chars(value.data(), value.data() + value.size(), number);
  bool whole = !value.empty() && result.ptr == value.data() + value.size();
  // "nan" reads as a real that equals nothing, not even itself.
  if (!whole || result.ec == std::errc::invalid_argument || number != number) {
    throw Failure{"not a number for --" + field.name + ": " + Quoted(value) + " (" +
                  RangeOf(field) + ")"};
  }
  if (result.ec != std::errc() || number < min || number > max) {
    throw Failure{"value out of range for --" + field.name + ": " + Quoted(value) + " (" +
                  RangeOf(field) + ")"};
  }
  return number;
}

void StoreField(const Field& field, std::string_view value, std::uint8_t* record) {
  std::uint8_t* at = record + field.offset;
  switch (field.kind) {
    case FieldKind::kByte:
    case FieldKind::kFlag:
      *at = static_cast<std::uint8_t>(ParseField<long>(field, value, 0, 255));
      return;
    case FieldKind::kInt32:
      StoreInt32(at,
                 ParseField<std::int32_t>(field, value, std::numeric_limits<std::int32_t>::min(),
                                          std::numeric_limits<std::int32_t>::max()));
      return;
    case FieldKind::kReal:
      StoreDouble(at, ParseField<double>(field, value, std::numeric_limits<double>::lowest(),
                                         std::numeric_limits<double>::max()));
      return;
    case FieldKind::kText:
      if (value.size() > field.capacity) {
        throw Failure{"value out of range for --" + field.name + ": " + Quoted(value) + " (" +
                      RangeOf(field) + ")"};
      }
      at[0] = static_cast<std::uint8_t>(value.size());
      std::memcpy(at + 1, value.data(), value.size());
      return;
  }
}

std::vector<std::uint8_t> ReadRecordBytes(const fs::path& path, RecordKind kind) {
  std::error_code ignored;
  if (fs::is_directory(path, ignored)) {
    throw Failure{"cannot read " + path.string() + ": a directory"};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{"cannot read " + path.string() + ": " + std::strerror(errno)};
  // A file longer than one record is read as its first record, as the door does.
  std::vector<std::uint8_t> bytes(SizeOf(kind));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.bad() || (in.fail() && !in.eof())) throw Failure{"cannot read " + path.string()};
  if (static_cast<std::size_t>(in.gcount()) < bytes.size()) {
    throw Failure{path.string() + " is too short: " + std::to_string(in.gcount()) + " of " +
                  std::to_string(bytes.size()) + " bytes"};
  }
  return bytes;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

int Show(const std::vector<std::string_view>& args) {
  std::string_view file;
  std::optional<RecordKind> kind;
  for (std::string_view arg : args) {
    if (arg == "--config") {
      kind = RecordKind::kConfig;
    } else if (arg == "--drop") {
      kind = RecordKind::kDrop;
    } else if (arg.starts_with("--") || !file.empty()) {
      throw Failure{"unexpected " + Quoted(arg)};
    } else {
      file = arg;
    }
  }
  if (file.empty()) throw Failure{"no file named"};
  fs::path path(file);
  if (!kind) {
    // The host BBS names them CONFIG.n and KVDOOR.n, in either case.
    std::string name = path.filename().string();
    if (StartsWithNoCase(name, "CONFIG.")) {
      kind = RecordKind::kConfig;
    } else if (StartsWithNoCase(name, "KVDOOR.")) {
      kind = RecordKind::kDrop;
    } else {
      throw Failure{"cannot tell the record from the name " + Quoted(name) +
                    "; give --config or --drop"};
    }
  }
  std::vector<std::uint8_t> bytes = ReadRecordBytes(path, *kind);

  std::vector<Field> fields = FieldsOf(*kind);
  std::size_t width = 0;
  for (const Field& field : fields) width = std::max(width, field.name.size());
  std::string out;
  for (const Field& field : fields) {
    out += field.name;
    out.append(width + 2 - field.name.size(), ' ');
    out += FormatField(field, bytes.data());
    out += '\n';
  }
  std::cout << out << std::flush;
  return 0;
}

int Make(const std::vector<std::string_view>& args) {
  if (args.size() < 2) throw Failure{"give config or drop and a file"};
  RecordKind kind;
  if (args[0] == "config") {
    kind = RecordKind::kConfig;
  } else if (args[0] == "drop") {
    kind = RecordKind::kDrop;
  } else {
    throw Failure{"unknown record " + Quoted(args[0]) + " (config or drop)"};
  }
  fs::path path(args[1]);

  std::vector<Field> fields = FieldsOf(kind);
  std::vector<std::uint8_t> bytes(SizeOf(kind), 0);
  for (std::size_t i = 2; i < args.size(); i += 2) {
    std::string_view option = args[i];
    if (!option.starts_with("--")) {
      throw Failure{"expected --FIELD, got " + Quoted(option)};
    }
    std::string_view name = option.substr(2);
    auto field =
        std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == name; });
    if (field == fields.end()) throw Failure{"unknown field " + Quoted(option)};
    if (i + 1 >= args.size()) throw Failure{std::string(option) + " needs a value"};
    StoreField(*field, args[i + 1], bytes.data());
  }
  std::string error;
  if (!WriteFileAtomically(path, bytes.data(), bytes.size(), error)) throw Failure{error};
  return 0;
}

constexpr const char* kUsage =
    "usage: doorhost records show FILE [--config|--drop]\n"
    "       doorhost records make config|drop FILE --FIELD VALUE ...\n"
    "Prints or writes a node's records: the node configuration CONFIG.n (10000 bytes)\n"
    "and the caller's drop file KVDOOR.n (1453 bytes).\n"
    "  show  prints every field, one \"name value\" a line, texts in double quotes with\n"
    "        control and non-ASCII bytes as \\xHH; the record is told by the file's name\n"
    "        (CONFIG.n, KVDOOR.n) or by --config or --drop\n"
    "  make  writes a record of the fields given, every other byte zero, replacing\n"
    "        FILE in one step (an existing file keeps its mode)\n"
    "doorhost records make --help lists the fields and what each takes.\n"
    "A bad field or value is one line on standard error, exit code 2, nothing written.\n";

std::string FieldList(RecordKind kind) {
  std::vector<Field> fields = FieldsOf(kind);
  std::string out = kind == RecordKind::kConfig ? "Fields of config (CONFIG.n):\n"
                                                : "Fields of drop (KVDOOR.n):\n";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Field& field = fields[i];
    const char* value = field.kind == FieldKind::kText   ? " TEXT"
                        : field.kind == FieldKind::kFlag ? " 0|1"
                                                         : " N";
    std::string name = "--" + field.name + value;
    // The twenty macros share one entry.
    if (field.name == "sysopMacro1") {
      name = "--sysopMacro1 TEXT ... --sysopMacro20 TEXT";
      i += HostNodeConfig::kSysopMacroCount - 1;
    }
    std::string range = RangeOf(field);
    out += "  " + name + "\n      " + range + ": " + field.meaning + "\n";
  }
  return out;
}

std::string MakeHelp(const std::vector<std::string_view>& args) {
  std::string out =
      "usage: doorhost records make config|drop FILE --FIELD VALUE ...\n"
      "Writes one record of the fields given; every other byte is zero. Numbers are\n"
      "decimal; texts are taken byte for byte. A flag is 0 (off) or 1 (on).\n\n";
  bool config = args.empty() || args[0] != "drop";
  bool drop = args.empty() || args[0] != "config";
  if (config) out += FieldList(RecordKind::kConfig);
  if (config && drop) out += "\n";
  if (drop) out += FieldList(RecordKind::kDrop);
  return out;
}

// --help or -h where a subcommand, a record kind, a file or a field name
// stands; a field's value may be any text, "--help" too.
bool AsksForHelp(const std::vector<std::string_view>& args) {
  bool make = !args.empty() && args[0] == "make";
  for (std::size_t i = 0; i < args.size(); ++i) {
    bool valueOfField = make && i >= 3 && (i - 3) % 2 == 1;
    if (!valueOfField && (args[i] == "--help" || args[i] == "-h")) return true;
  }
  return false;
}

}  // namespace

int RecordsCommand(int argc, char** argv) {
  std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  if (AsksForHelp(args)) {
    bool make = !args.empty() && args[0] == "make";
    std::cout << (make ? MakeHelp(std::vector<std::string_view>(args.begin() + 1, args.end()))
                       : std::string(kUsage))
              << std::flush;
    return 0;
  }
  try {
    if (!args.empty() && args[0] == "show") {
      return Show(std::vector<std::string_view>(args.begin() + 1, args.end()));
    }
    if (!args.empty() && args[0] == "make") {
      return Make(std::vector<std::string_view>(args.begin() + 1, args.end()));
    }
    throw Failure{
        "usage: records show FILE [--config|--drop] | records make config|drop FILE --FIELD VALUE "
        "... (doorhost records --help)"};
  } catch (const Failure& failure) {
    std::cerr << "doorhost records: " << failure.message << '\n' << std::flush;
    return 2;
  }
}
