/*
 * Prints and writes the two fixed-size binary node records by field name. RecordsCommand hands
 * over to Show or Make, and both work from one table of fields that gives the name, kind and
 * offset of each value. Show reads a whole record and formats it field by field; Make starts from
 * zeros, stores the values given and replaces the file in one step. Problems found on the way are
 * thrown as Failure and turned into a message and exit status 2 in RecordsCommand.
 */
#include "doorhost/records_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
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

#include "door/session/node_records.h"
#include "doorhost/commands.h"

namespace {

namespace fs = std::filesystem;

enum class RecordKind { kConfig, kDrop };
// kByte and kFlag are read and stored alike, as one byte from 0 to 255; a flag is not limited to 0
// and 1.
enum class FieldKind { kByte, kFlag, kInt32, kReal, kText };

// Places one value in a record. A text field has a length byte at `offset` and its characters
// after it, so it takes up capacity + 1 bytes; other kinds leave capacity at 0.
struct Field {
  std::string name;
  FieldKind kind;
  std::size_t offset;
  std::size_t capacity = 0;  // characters of a text field
};

std::vector<Field> ConfigFields() {
  using C = HostNodeConfig;
  std::vector<Field> fields = {
      {"dropFileDir", FieldKind::kText, C::kDropFileDirAt, C::kDropFileDirMax},
      {"captureDir", FieldKind::kText, C::kCaptureDirAt, C::kCaptureDirMax},
      {"comIrq", FieldKind::kByte, C::kComIrqAt},
      {"comVectorText", FieldKind::kText, C::kComVectorTextAt, C::kComVectorTextMax},
      {"comBaseText", FieldKind::kText, C::kComBaseTextAt, C::kComBaseTextMax},
      {"comPortNumber", FieldKind::kByte, C::kComPortNumberAt},
      {"statusFg", FieldKind::kByte, C::kStatusFgAt},
      {"statusBg", FieldKind::kByte, C::kStatusBgAt},
      {"statusPagedFg", FieldKind::kByte, C::kStatusPagedFgAt},
      {"localNoColour", FieldKind::kFlag, C::kLocalNoColourAt},
  };
  // Macro names count from 1 but their places from 0: sysopMacro1 lies at kSysopMacrosAt and
  // sysopMacro3 two strides further on.
  for (int k = 1; k <= C::kSysopMacroCount; ++k) {
    fields.push_back({"sysopMacro" + std::to_string(k), FieldKind::kText,
                      C::kSysopMacrosAt + C::kSysopMacroStride * (k - 1), C::kSysopMacroMax});
  }
  return fields;
}

std::vector<Field> DropFields() {
  using D = DropFileRecord;
  return {
      {"userName", FieldKind::kText, D::kUserNameAt, D::kUserNameMax},
      {"secondName", FieldKind::kText, D::kSecondNameAt, D::kSecondNameMax},
      {"conferenceAccess", FieldKind::kText, D::kConferenceAccessAt, D::kConferenceAccessMax},
      {"pageLength", FieldKind::kByte, D::kPageLengthAt},
      {"securityLevel", FieldKind::kByte, D::kSecurityLevelAt},
      {"uploadCount", FieldKind::kInt32, D::kUploadCountAt},
      {"downloadCount", FieldKind::kInt32, D::kDownloadCountAt},
      {"uploadAmount", FieldKind::kReal, D::kUploadAmountAt},
      {"downloadAmount", FieldKind::kReal, D::kDownloadAmountAt},
      {"timeLeftSeconds", FieldKind::kInt32, D::kTimeLeftSecondsAt},
      {"chattedFlag", FieldKind::kFlag, D::kChattedFlagAt},
      {"carrierLostFlag", FieldKind::kFlag, D::kCarrierLostFlagAt},
      {"flagS", FieldKind::kFlag, D::kFlagSAt},
      {"flagC", FieldKind::kFlag, D::kFlagCAt},
      {"statusLineOn", FieldKind::kFlag, D::kStatusLineOnAt},
      {"captureOn", FieldKind::kFlag, D::kCaptureOnAt},
      {"flagF", FieldKind::kFlag, D::kFlagFAt},
      {"pagedFlag", FieldKind::kFlag, D::kPagedFlagAt},
      {"graphics", FieldKind::kText, D::kGraphicsAt, D::kGraphicsMax},
      {"localMode", FieldKind::kFlag, D::kLocalModeAt},
      {"baudRate", FieldKind::kInt32, D::kBaudRateAt},
  };
}

std::vector<Field> FieldsOf(RecordKind kind) {
  return kind == RecordKind::kConfig ? ConfigFields() : DropFields();
}

// Show demands this many bytes from a file and Make writes exactly this many, so the field offsets
// must stay within it.
std::size_t SizeOf(RecordKind kind) {
  return kind == RecordKind::kConfig ? HostNodeConfig::kSize : DropFileRecord::kSize;
}

// Why the command failed; becomes the one line on standard error.
struct Failure {
  std::string message;
};

// Puts text in quotes for output and turns bytes outside printable ASCII into hex escapes, so that
// an ESC from a record appears as \x1B and does not reach the terminal as a control byte.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F) {
      // Room for the backslash, the x, two hex digits and the closing null.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string FormatReal(double value) {
  char buffer[64];
  // Gives the shortest text that reads back as the same double, so a value shown can be passed to
  // Make without loss. No null is written, hence the length from result.ptr.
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
      // The length byte may claim more than the field holds, so it is capped at the capacity;
      // otherwise the text would run into the next field.
      return Quoted(std::string_view(reinterpret_cast<const char*>(at + 1), length));
    }
  }
  return {};
}

// Accepts text just when the whole of it is a number of the given type. "12x" fails because
// from_chars stops at the x, and "+5" and " 5" fail because it takes neither a plus sign nor
// leading blanks. Reals go through here as well.
template <typename Number>
bool ParseWhole(std::string_view text, Number& value) {
  if (text.empty()) return false;
  auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

void StoreField(const Field& field, std::string_view value, std::uint8_t* record) {
  std::uint8_t* at = record + field.offset;
  // Builds the Failure without throwing it; the cases below throw what it returns.
  auto outOfRange = [&](const std::string& what) {
    return Failure{"value out of range for --" + field.name + ": " + Quoted(value) + " (" + what +
                   ")"};
  };
  switch (field.kind) {
    case FieldKind::kByte:
    case FieldKind::kFlag: {
      long number = 0;
      // Parsed as a long so that 256 or -1 is seen as out of range and not cut down to a byte.
      if (!ParseWhole(value, number) || number < 0 || number > 255) {
        throw outOfRange("a whole number from 0 to 255");
      }
      *at = static_cast<std::uint8_t>(number);
      return;
    }
    case FieldKind::kInt32: {
      std::int32_t number = 0;
      // from_chars itself reports a number too large for 32 bits, so no separate range test is
      // needed.
      if (!ParseWhole(value, number)) {
        throw outOfRange("a whole number from -2147483648 to 2147483647");
      }
      StoreInt32(at, number);
      return;
    }
    case FieldKind::kReal: {
      double number = 0;
      // from_chars also reads "inf" and "nan" as doubles, which the finite test turns away.
      if (!ParseWhole(value, number) || !std::isfinite(number)) throw outOfRange("a finite number");
      StoreDouble(at, number);
      return;
    }
    case FieldKind::kText:
      // Longer text would overwrite the fields that follow. The length must also fit in one byte,
      // so no capacity in the tables may exceed 255.
      if (value.size() > field.capacity) {
        throw outOfRange("at most " + std::to_string(field.capacity) + " characters");
      }
      at[0] = static_cast<std::uint8_t>(value.size());
      std::memcpy(at + 1, value.data(), value.size());
      return;
  }
}

std::vector<std::uint8_t> ReadRecordBytes(const fs::path& path, RecordKind kind) {
  std::error_code ignored;
  // On Linux a directory can be opened for reading and fails just at the read, so it is named here
  // for a clear message. A missing path passes this test and fails at the open.
  if (fs::is_directory(path, ignored)) {
    throw Failure{"cannot read " + path.string() + ": a directory"};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{"cannot read " + path.string() + ": " + std::strerror(errno)};
  // A file longer than one record is read as its first record, as the door does.
  std::vector<std::uint8_t> bytes(SizeOf(kind));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A short file sets both the fail and the end-of-file bits; it is let through here so that the
  // count below can say how many bytes there were.
  if (in.bad() || (in.fail() && !in.eof())) throw Failure{"cannot read " + path.string()};
  if (static_cast<std::size_t>(in.gcount()) < bytes.size()) {
    throw Failure{path.string() + " is too short: " + std::to_string(in.gcount()) + " of " +
                  std::to_string(bytes.size()) + " bytes"};
  }
  return bytes;
}

// Writes the bytes under a temporary name in the file's directory and renames
// it over the file, so that a door starting meanwhile never reads half a
// record. An existing file keeps its permissions (a read-only one stays so).
void WriteFileAtomically(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  // rename works only within one file system, so the temporary file goes beside the target. For
  // the bare name CONFIG.1 the directory is "." and the pattern ./.CONFIG.1.XXXXXX.
  fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkstemp replaces the X's inside `temp`, so the later rename and unlink use the name really
  // created.
  int fd = mkstemp(temp.data());
  if (fd < 0) throw Failure{"cannot write " + path.string() + ": " + std::strerror(errno)};

  struct stat existing {};
  // mkstemp makes the file private to its owner, so the mode has to be set: 0644 for a new record,
  // whatever the umask, or the bits of the file being replaced.
  mode_t mode = 0644;
  if (stat(path.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

  int error = 0;
  if (fchmod(fd, mode) != 0) error = errno;
  std::size_t done = 0;
  // One write may take just part of the bytes, so the loop goes on from `done`. An interrupted
  // write is tried again, and one that takes nothing counts as an I/O error, which keeps the loop
  // from running forever.
  while (error == 0 && done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
    } else if (n == 0) {
      error = EIO;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  // The data is flushed before the rename, so that a crash does not leave the final name on a file
  // whose contents never reached the disk.
  if (error == 0 && fsync(fd) != 0) error = errno;
  // The descriptor is closed even after an error, but the first error is the one kept for the
  // message.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error == 0) return;
  unlink(temp.c_str());
  throw Failure{"cannot write " + path.string() + ": " + std::strerror(error)};
}

// Only `text` is put in upper case, so `prefix` must be given in upper case already: "config.1"
// matches "CONFIG.".
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Options and the file may come in any order. If both --config and --drop are given the last one
// wins, and either one overrides what the file name suggests.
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
  // The longest name sets the column for the values. In a drop record that is conferenceAccess
  // with 16 letters, so userName with 8 is followed by 10 blanks.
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

// Writes a complete new record: an existing file's values are not read, and fields not named
// become zero or empty text. The file is touched after the last option has been accepted, so a bad
// value leaves it as it was.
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
  // Options and values go in pairs, and the value is taken as it stands, so a negative number such
  // as -1 is not mistaken for an option.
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
  WriteFileAtomically(path, bytes);
  return 0;
}

}  // namespace

int RecordsCommand(int argc, char** argv) {
  // Skips the command's own name in argv[0]; the min keeps the range empty when argc is 0.
  std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  try {
    if (!args.empty() && args[0] == "show") {
      return Show(std::vector<std::string_view>(args.begin() + 1, args.end()));
    }
    if (!args.empty() && args[0] == "make") {
      return Make(std::vector<std::string_view>(args.begin() + 1, args.end()));
    }
    throw Failure{
        "usage: records show FILE [--config|--drop] | records make config|drop FILE --FIELD VALUE "
        "..."};
  } catch (const Failure& failure) {
    std::cerr << "doorhost records: " << failure.message << '\n' << std::flush;
    return 2;
  }
}
