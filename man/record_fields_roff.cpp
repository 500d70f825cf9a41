// Writes doorhost(8) from its template, with the node records' fields in
// place of the template's line "@RECORD_FIELDS@": for each record a heading
// and one tagged paragraph per field (a run of fields, the macros, in one),
// made from the records' own table of fields, so that the manual lists what
// the records command takes.
//
//   record_fields_roff TEMPLATE OUTPUT
//
// Exit code 1, with one line on standard error, when a file cannot be read
// or written or the template does not hold the placeholder line once.

#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "formats/node_records.h"

namespace {

constexpr std::string_view kPlaceholder = "@RECORD_FIELDS@";

// Text as roff prints it: backslashes escaped, and a minus where a hyphen
// starts a number or an option; a line that would start with a control
// character is guarded.
std::string Roff(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-' && ((next >= '0' && next <= '9') || next == '-')) {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string Sentence(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text + ".";
}

std::string Fields(std::string_view what, std::string_view fileName, std::size_t size,
                   std::span<const RecordField> fields) {
  std::string out = ".PP\nThe fields of " + std::string(what) + ",\n.BI " + Roff(fileName) +
                    " n\n(" + std::to_string(size) + " bytes), each at its offset in bytes:\n";
  for (const RecordField& field : fields) {
    out += ".TP\n.BR " + FieldName(field);
    if (field.count > 1) {
      out += " \" ... \" " + FieldName(field, field.count) + " \" (at " +
             std::to_string(field.offset) + ", every " + std::to_string(field.stride) +
             " bytes)\"\n";
    } else {
      out += " \" (at " + std::to_string(field.offset) + ")\"\n";
    }
    out += Roff(Sentence(FieldRange(field) + ": " + std::string(field.help))) + "\n";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: record_fields_roff TEMPLATE OUTPUT\n";
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "record_fields_roff: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string line = "\n" + std::string(kPlaceholder) + "\n";
  std::size_t at = page.find(line);
  if (at == std::string::npos || page.find(line, at + 1) != std::string::npos) {
    std::cerr << "record_fields_roff: " << argv[1] << " does not hold the line " << kPlaceholder
              << " once\n";
    return 1;
  }
  std::string rows = Fields("a node configuration", HostNodeConfig::kFileName,
                            HostNodeConfig::kSize, HostNodeConfig::kFields) +
                     Fields("a drop file", DropFileRecord::kFileName, DropFileRecord::kSize,
                            DropFileRecord::kFields);
  page.replace(at + 1, kPlaceholder.size() + 1, rows);

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << page;
  out.close();
  if (!out) {
    std::cerr << "record_fields_roff: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
