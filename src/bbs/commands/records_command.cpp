/*
 * Prints and builds fixed-size binary records from tables of fields. Each table row is expanded
 * into named fields, and a field's offset finds its bytes in a plain buffer. Showing reads the
 * buffer from disk and formats the fields one by one; making starts from a zeroed buffer, stores
 * the given values and writes the file only once they have all been accepted. Trouble is thrown as
 * a Failure and becomes one error line and exit code 2 in RecordsCommand, so the helpers return
 * only good results.
 */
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
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/commands/commands.h"
#include "bbs/settings/command_line.h"
#include "bbs/store/node_files.h"
#include "formats/cp437.h"
#include "formats/node_records.h"
#include "formats/quoting.h"
#include "formats/utf8.h"

namespace {

namespace fs = std::filesystem;

// Selects the table, size and file name through RowsOf, SizeOf and FileNameOf. These test for
// kConfig and take anything else as the drop file, so a third kind needs a branch in each of them.
enum class RecordKind { kConfig, kDrop };

// One field as the command names it: a row of the record's table, or one
// element of a run ("sysopMacro3").
struct Field {
  // Without the leading dashes; make puts "--" in front to form the option.
  std::string name;
  // Borrowed from the record's own table, not owned, so copies of a Field stay cheap and share the
  // row.
  const RecordField* row;
  // Counts from 1, also for a field that stands alone.
  int element;
};

std::span<const RecordField> RowsOf(RecordKind kind) {
  if (kind == RecordKind::kConfig) return HostNodeConfig::kFields;
  return DropFileRecord::kFields;
}

// Keeps the table's order, which is the order show prints in. A row with a count of 3 gives
// elements 1, 2 and 3, while a row with a count of 1 gives a single field. The loop takes rows by
// reference because their addresses are kept.
std::vector<Field> FieldsOf(RecordKind kind) {
  std::vector<Field> fields;
  for (const RecordField& row : RowsOf(kind)) {
    for (int element = 1; element <= row.count; ++element) {
      fields.push_back({FieldName(row, element), &row, element});
    }
  }
  return fields;
}

// The exact number of bytes show requires at the start of a file and make writes.
std::size_t SizeOf(RecordKind kind) {
  return kind == RecordKind::kConfig ? HostNodeConfig::kSize : DropFileRecord::kSize;
}

// "CONFIG." or "KVDOOR.", which the node number follows.
std::string_view FileNameOf(RecordKind kind) {
  return kind == RecordKind::kConfig ? HostNodeConfig::kFileName : DropFileRecord::kFileName;
}

// Why the command failed; becomes the one line on standard error.
struct Failure {
  // Holds no program name; RecordsCommand puts "doorhost records: " in front.
  std::string message;
};

// Without a precision, to_chars gives the shortest decimal text that from_chars reads back as the
// same double, so a finite value shown here can be given to make unchanged. The text has no
// terminating zero, which is why the string is built up to result.ptr.
std::string FormatReal(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// A code page 437 text field as the sysop typed it for make, in UTF-8 and
// double quotes, with its control characters as \xHH.
std::string Quoted437(std::string_view text) {
  std::string out = "\"";
  AppendCp437Escaped(text, out);
  return out + "\"";
}

// What the sysop typed, in double quotes as it reads on a UTF-8 terminal:
// its characters as they are, control characters (the C1 ones of Unicode
// too) and bytes that are not UTF-8 as \xHH.
std::string QuotedTyped(std::string_view typed) {
  std::string out = "\"";
  // Each pass removes at least one byte, even when the next byte starts no valid character, so the
  // loop always ends.
  for (std::string_view rest = typed; !rest.empty();) {
    std::size_t length = Utf8CharLength(rest);
    char32_t character = length == 0 ? 0 : DecodeUtf8(rest.substr(0, length));
    // Covers 0x00 to 0x1F and 0x7F to 0x9F. For example, C3 A9 decodes to U+00E9 and is copied as
    // it is, while C2 85 decodes to U+0085 and is escaped as two bytes.
    bool control = length == 0 || character < 0x20 || (character >= 0x7F && character < 0xA0);
    std::size_t taken = length == 0 ? 1 : length;
    if (control) {
      for (char byte : rest.substr(0, taken)) out += HexEscape(static_cast<std::uint8_t>(byte));
    } else {
      out += rest.substr(0, taken);
    }
    rest.remove_prefix(taken);
  }
  return out + "\"";
}

// The reverse of StoreField: both find the field through FieldOffset and must agree on the layout
// of each kind. The switch has no default, so a compiler that checks enum switches can point here
// when a kind is added.
std::string FormatField(const Field& field, const std::uint8_t* record) {
  const std::uint8_t* at = record + FieldOffset(*field.row, field.element);
  switch (field.row->kind) {
    case FieldKind::kByte:
    case FieldKind::kFlag:
      return std::to_string(*at);
    case FieldKind::kInt32:
      return std::to_string(LoadInt32(at));
    case FieldKind::kReal:
      return FormatReal(LoadDouble(at));
    case FieldKind::kText:
      return Quoted437(TextFieldView(at, field.row->capacity));
  }
  return {};
}

// A number field's text as the number, or a failure that says whether the
// text is no number at all or a number out of the field's range.
template <typename Number>
Number ParseField(const Field& field, std::string_view value, Number min, Number max) {
  Number number{};
  auto result = std::from_chars(value.data(), value.data() + value.size(), number);
  // from_chars stops at the first character it cannot use, so "12x" leaves result.ptr short of the
  // end and is refused. A number too large for the type is still consumed to its end, which lets
  // it pass this test and be reported as out of range below.
  bool whole = !value.empty() && result.ptr == value.data() + value.size();
  // "nan" reads as a real that equals nothing, not even itself.
  if (!whole || result.ec == std::errc::invalid_argument || number != number) {
    throw Failure{"not a number for --" + field.name + ": " + QuotedTyped(value) + " (" +
                  FieldRange(*field.row) + ")"};
  }
  // Two cases meet here: a number that Number cannot hold, and one that it holds but the field
  // does not allow, such as 9 where the range is 1 to 8.
  if (result.ec != std::errc() || number < min || number > max) {
    throw Failure{"value out of range for --" + field.name + ": " + QuotedTyped(value) + " (" +
                  FieldRange(*field.row) + ")"};
  }
  return number;
}

// A text typed in UTF-8 as the code page 437 the door shows, or a failure
// naming the field and what cannot be stored.
std::string TextField(const Field& field, std::string_view typed) {
  std::string text, problem;
  if (!Cp437FromUtf8(typed, text, problem)) throw Failure{"--" + field.name + ": " + problem};
  return text;
}

// Writes straight into the record, which must hold the full size of the field's record kind. A bad
// value throws before any byte of its field is touched.
void StoreField(const Field& field, std::string_view value, std::uint8_t* record) {
  std::uint8_t* at = record + FieldOffset(*field.row, field.element);
  switch (field.row->kind) {
    // Parsed as long so that the row's range is tested before narrowing; cast first, 300 would
    // turn into 44 and could pass. The cast relies on the row's limits lying within a byte.
    case FieldKind::kByte:
    case FieldKind::kFlag:
      *at =
          static_cast<std::uint8_t>(ParseField<long>(field, value, field.row->min, field.row->max));
      return;
    case FieldKind::kInt32:
      // The limits are those of the type itself, so only the overflow error of from_chars can make
      // a value out of range.
      StoreInt32(at,
                 ParseField<std::int32_t>(field, value, std::numeric_limits<std::int32_t>::min(),
                                          std::numeric_limits<std::int32_t>::max()));
      return;
    case FieldKind::kReal:
      // lowest() is the most negative double; min() would be the smallest positive one and would
      // refuse zero and negative numbers. "inf" parses but exceeds max(), so it is refused as out
      // of range.
      StoreDouble(at, ParseField<double>(field, value, std::numeric_limits<double>::lowest(),
                                         std::numeric_limits<double>::max()));
      return;
    case FieldKind::kText: {
      std::string text = TextField(field, value);
      // The size is taken after conversion, because the field holds code page 437 bytes: an
      // accented letter of two bytes in UTF-8 may need only one here.
      if (text.size() > field.row->capacity) {
        throw Failure{"value out of range for --" + field.name + ": " + QuotedTyped(value) + " (" +
                      FieldRange(*field.row) + ", this one has " + std::to_string(text.size()) +
                      ")"};
      }
      // A length byte comes first and the characters follow, so "Ann" is stored as 3, 'A', 'n',
      // 'n'. The capacity must therefore fit in one byte.
      at[0] = static_cast<std::uint8_t>(text.size());
      std::memcpy(at + 1, text.data(), text.size());
      return;
    }
  }
}

std::vector<std::uint8_t> ReadRecordBytes(const fs::path& path, RecordKind kind) {
  std::error_code ignored;
  // Opening a directory as a stream can succeed on some systems and fail only at the read, so it
  // is caught here with a clear message. The error_code overload keeps a missing path from
  // throwing; the open below then reports it.
  if (fs::is_directory(path, ignored)) {
    throw Failure{"cannot read " + path.string() + ": a directory"};
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure{"cannot read " + path.string() + ": " + std::strerror(errno)};
  // A file longer than one record is read as its first record, as the door does.
  std::vector<std::uint8_t> bytes(SizeOf(kind));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that ends early sets both the eof and fail bits, and that case is left to the size
  // check below. Failure without eof is a true read error.
  if (in.bad() || (in.fail() && !in.eof())) throw Failure{"cannot read " + path.string()};
  if (static_cast<std::size_t>(in.gcount()) < bytes.size()) {
    throw Failure{path.string() + " is too short: " + std::to_string(in.gcount()) + " of " +
                  std::to_string(bytes.size()) + " bytes"};
  }
  return bytes;
}

// Only the text is upper-cased, so the prefix must already be in capitals: "config.3" matches
// "CONFIG.". The cast to unsigned char is needed because toupper is undefined for negative values.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Declared ahead because Show passes it to the parser, while the text is defined after Make.
std::string Usage();

int Show(const std::vector<std::string_view>& args) {
  std::optional<RecordKind> kind;
  std::vector<std::string> words;
  CommandLine line;
  line.Flag("--config", [&] { kind = RecordKind::kConfig; });
  line.Flag("--drop", [&] { kind = RecordKind::kDrop; });
  line.Words(words);
  if (std::optional<int> exit = line.ParseOrExit(args, "records", Usage())) return *exit;
  if (words.empty()) throw Failure{"no file named"};
  if (words.size() > 1) throw Failure{"unexpected " + QuotedTyped(words[1])};
  const std::string& file = words[0];
  fs::path path(file);
  // A flag outranks the name, so a renamed copy can still be shown. Only the start of the last
  // path component is compared; what follows the dot is not checked to be a number.
  if (!kind) {
    // The host BBS names them CONFIG.n and KVDOOR.n, in either case.
    std::string name = path.filename().string();
    if (StartsWithNoCase(name, FileNameOf(RecordKind::kConfig))) {
      kind = RecordKind::kConfig;
    } else if (StartsWithNoCase(name, FileNameOf(RecordKind::kDrop))) {
      kind = RecordKind::kDrop;
    } else {
      throw Failure{"cannot tell the record from the name " + QuotedTyped(name) +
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
    // Lines the values up two spaces after the longest name: with a width of 15, a name of 8
    // characters is followed by 9 spaces.
    out.append(width + 2 - field.name.size(), ' ');
    out += FormatField(field, bytes.data());
    out += '\n';
  }
  std::cout << out << std::flush;
  return 0;
}

std::string MakeHelp(const std::vector<std::string_view>& args);

int Make(const std::vector<std::string_view>& args) {
  // Every field of both records is an option; the record named decides
  // which of them it takes.
  const RecordKind kinds[] = {RecordKind::kConfig, RecordKind::kDrop};
  // Must outlive the parsing and the storing, since the option handlers and the entries in given
  // point into these vectors.
  const std::vector<Field> fieldsOf[] = {FieldsOf(kinds[0]), FieldsOf(kinds[1])};
  struct Given {
    const Field* field;
    RecordKind of;
    std::string value;
  };
  // Values are only collected while parsing, because the word that names the record is not looked
  // at until the whole line has been read.
  std::vector<Given> given;
  std::vector<std::string> words;
  CommandLine line;
  line.UnknownOptionIs("unknown field");
  for (std::size_t k = 0; k < std::size(kinds); ++k) {
    for (const Field& field : fieldsOf[k]) {
      RecordKind of = kinds[k];
      line.Option("--" + field.name, [&given, &field, of](const std::string& value, std::string&) {
        given.push_back({&field, of, value});
        return true;
      });
    }
  }
  line.Words(words);
  if (std::optional<int> exit = line.ParseOrExit(args, "records", MakeHelp(args))) return *exit;
  if (words.size() < 2) throw Failure{"give config or drop and a file"};
  RecordKind kind;
  if (words[0] == "config") {
    kind = RecordKind::kConfig;
  } else if (words[0] == "drop") {
    kind = RecordKind::kDrop;
  } else {
    throw Failure{"unknown record " + QuotedTyped(words[0]) + " (config or drop)"};
  }
  // Tested after the record's name, so a wrong record word is reported before a surplus one.
  if (words.size() > 2) throw Failure{"expected --FIELD, got " + QuotedTyped(words[2])};
  fs::path path(words[1]);

  std::vector<std::uint8_t> bytes(SizeOf(kind), 0);
  for (const Given& one : given) {
    // An option of the other record is known to the parser, so it has to be refused here; the
    // message names the record it belongs to.
    if (one.of != kind) {
      throw Failure{"unknown field \"--" + one.field->name + "\" (a field of " +
                    (one.of == RecordKind::kConfig ? "config" : "drop") + ")"};
    }
    StoreField(*one.field, one.value, bytes.data());
  }
  std::string error;
  // Nothing has touched the disk until here, so a bad value leaves an existing file as it was.
  if (!WriteFileAtomically(path, bytes.data(), bytes.size(), error)) throw Failure{error};
  return 0;
}

// Put together at run time so that the file names and sizes come from the record definitions and
// cannot drift from them.
std::string Usage() {
  const std::string config = std::string(FileNameOf(RecordKind::kConfig)) + "n";
  const std::string drop = std::string(FileNameOf(RecordKind::kDrop)) + "n";
  const std::string configSize = std::to_string(SizeOf(RecordKind::kConfig));
  const std::string dropSize = std::to_string(SizeOf(RecordKind::kDrop));
  return "usage: doorhost records show FILE [--config|--drop]\n"
         "       doorhost records make config|drop FILE --FIELD VALUE ...\n"
         "Prints or writes a node's records: the node configuration " +
         config + " (" + configSize + " bytes)\nand the caller's drop file " + drop + " (" +
         dropSize +
         " bytes).\n"
         "  show  prints every field, one \"name value\" a line, texts in double quotes in\n"
         "        UTF-8, as make takes them, with control characters as \\xHH; the record is\n"
         "        told by the file's name\n"
         "        (" +
         config + ", " + drop +
         ") or by --config or --drop\n"
         "  make  writes a record of the fields given, every other byte zero, replacing\n"
         "        FILE in one step (an existing file keeps its mode)\n"
         "doorhost records make --help lists the fields and what each takes. A value may\n"
         "follow its option as the next word or after \"=\" (--userName=Ann).\n"
         "A bad field or value is one line on standard error, exit code 2, nothing written.\n";
}

// What make's option takes, after the field's name.
std::string_view ValueWord(FieldKind kind) {
  // The words begin with a space because FieldList appends them directly to the option's name.
  switch (kind) {
    case FieldKind::kText:
      return " TEXT";
    case FieldKind::kFlag:
      return " 0|1";
    case FieldKind::kByte:
    case FieldKind::kInt32:
    case FieldKind::kReal:
      return " N";
  }
  return {};
}

// Walks the rows rather than the expanded fields, so a run appears once, with its first and last
// names joined by " ... ".
std::string FieldList(RecordKind kind) {
  std::string out = std::string("Fields of ") + (kind == RecordKind::kConfig ? "config" : "drop") +
                    " (" + std::string(FileNameOf(kind)) + "n):\n";
  for (const RecordField& row : RowsOf(kind)) {
    std::string name = "--" + FieldName(row) + std::string(ValueWord(row.kind));
    // A run of fields shares one entry.
    if (row.count > 1) {
      name += " ... --" + FieldName(row, row.count) + std::string(ValueWord(row.kind));
    }
    out += "  " + name + "\n      " + FieldRange(row) + ": " + std::string(row.help) + "\n";
  }
  return out;
}

// Only the first word after make narrows the list: "drop" shows the drop fields alone, "config"
// the config fields alone. With "--help" first, both tests hold and both lists are printed with an
// empty line between them.
std::string MakeHelp(const std::vector<std::string_view>& args) {
  std::string out =
      "usage: doorhost records make config|drop FILE --FIELD VALUE ...\n"
      "Writes one record of the fields given; every other byte is zero. Numbers are\n"
      "decimal; texts are typed in UTF-8 and stored in code page 437, the door's\n"
      "character set. A flag is 0 (off) or 1 (on).\n\n";
  bool config = args.empty() || args[0] != "drop";
  bool drop = args.empty() || args[0] != "config";
  if (config) out += FieldList(RecordKind::kConfig);
  if (config && drop) out += "\n";
  if (drop) out += FieldList(RecordKind::kDrop);
  return out;
}

}  // namespace

int RecordsCommand(int argc, char** argv) {
  // With argc at 0 both ends of the range are argv, which gives an empty list instead of a range
  // that runs backwards.
  std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
  try {
    std::vector<std::string_view> rest(args.begin() + std::min<std::ptrdiff_t>(1, args.size()),
                                       args.end());
    if (!args.empty() && args[0] == "show") return Show(rest);
    if (!args.empty() && args[0] == "make") return Make(rest);
    // This parser declares no options or words and serves only to recognise a request for help;
    // any other result falls through to the short usage failure.
    CommandLine line;
    std::string error;
    if (line.Parse(args, error) == CommandLine::Result::kHelp) {
      std::cout << Usage() << std::flush;
      return 0;
    }
    throw Failure{
        "usage: records show FILE [--config|--drop] | records make config|drop FILE --FIELD VALUE "
        "... (doorhost records --help)"};
  } catch (const Failure& failure) {
    std::cerr << "doorhost records: " << failure.message << '\n' << std::flush;
    return 2;
  }
}
