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
// Each record's layout is one table of fields below (name, offset, kind,
// what it takes, what the field holds). The table gives the record its
// named accessors and offset constants, and, as `kFields`, gives the host's
// records command and the manual their lists of fields. For a field Name:
//
//   kNameAt                  its offset
//   kNameMax                 a text's capacity in characters
//   std::uint8_t& Name()     a byte or flag, to set, clear and toggle in place
//   Name(), SetName(value)   a 32-bit integer, a real or a text
//
// and for the run of twenty macros kSysopMacrosAt, kSysopMacroStride,
// kSysopMacroMax, kSysopMacroCount, SysopMacro(k) and SetSysopMacro(k, text).
// Setting a text writes its length byte and characters and leaves the bytes
// after them as they were; a length byte larger than the field's capacity
// reads as the capacity.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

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

// The characters of a text field of the given capacity, for code that
// knows the capacity only at run time.
std::string_view TextFieldView(const std::uint8_t* at, std::size_t capacity);

enum class FieldKind : std::uint8_t { kByte, kFlag, kInt32, kReal, kText };

// One row of a record's table: a field, or a run of `count` like fields
// `stride` bytes apart (the macros).
//
// A byte or flag field takes the values from `min` to `max`. Most take the
// whole byte; a few mean less: the door indexes its eight ports' table by
// the COM port, the status colours are PC colours (a background has no
// bright half), an IRQ is one of the two 8259s' lines.
struct RecordField {
  std::string_view accessor;  // the accessor's name: "UserName"
  std::size_t offset;
  FieldKind kind;
  std::size_t capacity;  // a text's characters; 0 for the other kinds
  long min;              // a byte's or flag's least value; 0 for the other kinds
  long max;              // its greatest; 0 for the other kinds
  int count;             // 1, or the fields in the run
  std::size_t stride;    // bytes from one field of a run to the next
  std::string_view help;
};

// The bytes one field takes: 1 for a byte or a flag, 4, 8, or a text's
// length byte and characters.
constexpr std::size_t FieldWidth(const RecordField& field) {
  switch (field.kind) {
    case FieldKind::kByte:
    case FieldKind::kFlag:
      return 1;
    case FieldKind::kInt32:
      return 4;
    case FieldKind::kReal:
      return 8;
    case FieldKind::kText:
      return 1 + field.capacity;
  }
  return 0;
}

// The field's name in files and on command lines, the accessor's name with
// a lower-case first letter and, in a run, the 1-based element: "userName",
// "sysopMacro3".
std::string FieldName(const RecordField& field, int element = 1);

// Where element 1 to count of the row starts.
std::size_t FieldOffset(const RecordField& field, int element = 1);

// What a field takes, as the records command and the manual say it: "a whole
// number from 0 to 255", "0 off, 1 on (0 to 255)", "at most 30 characters of
// code page 437".
std::string FieldRange(const RecordField& field);

// Whether what a row takes fits its kind: a text from 1 to the 255
// characters its length byte can count, a byte's or flag's range within the
// byte and not empty, nothing for the others.
constexpr bool FieldTakesFit(const RecordField& field) {
  switch (field.kind) {
    case FieldKind::kByte:
    case FieldKind::kFlag:
      return field.capacity == 0 && 0 <= field.min && field.min <= field.max && field.max <= 255;
    case FieldKind::kInt32:
    case FieldKind::kReal:
      return field.capacity == 0 && field.min == 0 && field.max == 0;
    case FieldKind::kText:
      return field.capacity >= 1 && field.capacity <= 255 && field.min == 0 && field.max == 0;
  }
  return false;
}

// The rows stay in the order of their offsets, each ends before the next
// begins, the last ends inside the record, and each takes what fits its
// kind.
constexpr bool FieldsInOrderAndInside(std::span<const RecordField> fields, std::size_t size) {
  std::size_t end = 0;
  for (const RecordField& field : fields) {
    if (!FieldTakesFit(field)) return false;
    if (field.offset < end || field.count < 1) return false;
    if (field.count > 1 && field.stride < FieldWidth(field)) return false;
    end =
        field.offset + field.stride * static_cast<std::size_t>(field.count - 1) + FieldWidth(field);
  }
  return end <= size;
}

// The node configuration's table. The two directory texts have no fixed
// capacity of their own; each takes the room before the next field that the
// door reads (dropFileDir at most 255, captureDir 121 before comIrq).
//
//   FIELD(Name, offset, kind, (what it takes), what it holds)
//   RUN(Name, offset of the first, kind, (what each takes), count, stride, what they hold)
//
// What a field takes, by its kind: a text (capacity), a byte (min, max), a
// flag, a 32-bit integer or a real ().
#define HOST_NODE_CONFIG_FIELDS(FIELD, RUN)                                       \
  FIELD(DropFileDir, 174, Text, (255),                                            \
        "the drop file's directory, DOS form, no trailing backslash (C:\\BBS)")   \
  FIELD(CaptureDir, 723, Text, (121), "the capture file's directory, likewise")   \
  FIELD(ComIrq, 845, Byte, (0, 15), "the port's IRQ; 0: the port's standard one") \
  FIELD(ComVectorText, 846, Text, (3),                                            \
        "the port's interrupt vector, decimal or $hex; empty: standard")          \
  FIELD(ComBaseText, 850, Text, (6),                                              \
        "the port's I/O address, decimal or $hex ($3F8); empty: standard")        \
  FIELD(ComPortNumber, 857, Byte, (1, 8), "the node's COM port")                  \
  FIELD(StatusFg, 1546, Byte, (0, 15), "status-line text colour")                 \
  FIELD(StatusBg, 1547, Byte, (0, 7), "status-line background")                   \
  FIELD(StatusPagedFg, 1548, Byte, (0, 15),                                       \
        "colour of the name while the caller has paged the sysop")                \
  FIELD(LocalNoColour, 1553, Flag, (), "the sysop's screen shows no colour")      \
  RUN(SysopMacro, 2313, Text, (65), 20, 66,                                       \
      "a macro, @-code text: 1 to 10 on Shift-F1 to F10, 11 to 20 on Ctrl-F1 to F10")

// The drop file's table.
#define DROP_FILE_RECORD_FIELDS(FIELD, RUN)                                                  \
  FIELD(UserName, 0, Text, (30), "the caller's name")                                        \
  FIELD(SecondName, 31, Text, (170),                                                         \
        "a second text about the caller, on the status line's second row")                   \
  FIELD(ConferenceAccess, 202, Text, (7), "conference letters; the status line shows three") \
  FIELD(PageLength, 210, Byte, (0, 255), "lines per page of the caller's screen")            \
  FIELD(SecurityLevel, 214, Byte, (0, 255), "the caller's security level")                   \
  FIELD(UploadCount, 227, Int32, (), "the caller's uploads")                                 \
  FIELD(DownloadCount, 231, Int32, (), "the caller's downloads")                             \
  FIELD(UploadAmount, 235, Real, (), "the amount uploaded")                                  \
  FIELD(DownloadAmount, 243, Real, (), "the amount downloaded")                              \
  FIELD(TimeLeftSeconds, 368, Int32, (), "the caller's time left when the door starts")      \
  FIELD(ChattedFlag, 737, Flag, (), "the sysop chatted with the caller")                     \
  FIELD(CarrierLostFlag, 740, Flag, (), "the door ended because the carrier dropped")        \
  FIELD(FlagS, 754, Flag, (), "the BBS's S flag (the sysop's Alt-S)")                        \
  FIELD(FlagC, 755, Flag, (), "the BBS's C flag (Alt-C)")                                    \
  FIELD(StatusLineOn, 756, Flag, (), "the status line is shown (F10)")                       \
  FIELD(CaptureOn, 757, Flag, (), "the session is captured to KVCAP<node>.CAP (Alt-Q)")      \
  FIELD(FlagF, 758, Flag, (), "the BBS's F flag (Alt-F)")                                    \
  FIELD(PagedFlag, 760, Flag, (), "the caller has paged the sysop")                          \
  FIELD(Graphics, 761, Text, (3), "ANS for ANSI colour, anything else plain text")           \
  FIELD(LocalMode, 765, Flag, (), "a local session: no port, the sysop is the caller")       \
  FIELD(BaudRate, 1114, Int32, (), "the line's speed in bit/s; 0 keeps the port's")

// A row of kFields. What a field takes becomes its capacity, min and max.
#define NODE_RECORD_ROW(name, at, kind, takes, help) \
  RecordField{#name, at, FieldKind::k##kind, NODE_RECORD_TAKES_##kind takes, 1, 0, help},
#define NODE_RECORD_RUN_ROW(name, at, kind, takes, count, stride, help) \
  RecordField{#name, at, FieldKind::k##kind, NODE_RECORD_TAKES_##kind takes, count, stride, help},
#define NODE_RECORD_TAKES_Text(capacity) capacity, 0, 0
#define NODE_RECORD_TAKES_Byte(min, max) 0, min, max
#define NODE_RECORD_TAKES_Flag() 0, 0, 255
#define NODE_RECORD_TAKES_Int32() 0, 0, 0
#define NODE_RECORD_TAKES_Real() 0, 0, 0

// A field's offset and accessors, by its kind; a text's capacity is what it
// takes.
#define NODE_RECORD_ACCESSORS(name, at, kind, takes, help) \
  static constexpr std::size_t k##name##At = at;           \
  NODE_RECORD_ACCESSORS_##kind(name, takes)
#define NODE_RECORD_ACCESSORS_Byte(name, capacity) \
  std::uint8_t& name() {                           \
    return bytes[k##name##At];                     \
  }                                                \
  std::uint8_t name() const {                      \
    return bytes[k##name##At];                     \
  }
#define NODE_RECORD_ACCESSORS_Flag(name, capacity) NODE_RECORD_ACCESSORS_Byte(name, capacity)
#define NODE_RECORD_ACCESSORS_Int32(name, capacity) \
  std::int32_t name() const {                       \
    return LoadInt32(bytes + k##name##At);          \
  }                                                 \
  void Set##name(std::int32_t value) {              \
    StoreInt32(bytes + k##name##At, value);         \
  }
#define NODE_RECORD_ACCESSORS_Real(name, capacity) \
  double name() const {                            \
    return LoadDouble(bytes + k##name##At);        \
  }                                                \
  void Set##name(double value) {                   \
    StoreDouble(bytes + k##name##At, value);       \
  }
#define NODE_RECORD_ACCESSORS_Text(name, capacity)      \
  static constexpr std::size_t k##name##Max = capacity; \
  CountedString<capacity> name() const {                \
    return LoadText<capacity>(bytes + k##name##At);     \
  }                                                     \
  void Set##name(const CountedString<capacity>& text) { \
    StoreText(bytes + k##name##At, text);               \
  }

// A run's constants and accessors: element k, 1 to count; a k outside
// reads as an empty text and sets nothing. Only texts come in runs.
#define NODE_RECORD_RUN_ACCESSORS(name, at, kind, takes, count, stride, help) \
  NODE_RECORD_RUN_ACCESSORS_##kind(name, at, takes, count, stride)
#define NODE_RECORD_RUN_ACCESSORS_Text(name, at, capacity, count, stride)             \
  static constexpr std::size_t k##name##sAt = at;                                     \
  static constexpr std::size_t k##name##Stride = stride;                              \
  static constexpr std::size_t k##name##Max = capacity;                               \
  static constexpr int k##name##Count = count;                                        \
  CountedString<capacity> name(int k) const {                                         \
    if (k < 1 || k > count) return {};                                                \
    return LoadText<capacity>(bytes + at + stride * static_cast<std::size_t>(k - 1)); \
  }                                                                                   \
  void Set##name(int k, const CountedString<capacity>& text) {                        \
    if (k < 1 || k > count) return;                                                   \
    StoreText(bytes + at + stride * static_cast<std::size_t>(k - 1), text);           \
  }

// The node configuration, file "CONFIG." + node in the host BBS's directory.
// Read only: the door never writes it. Macro k, 1 to 20: 1 to 10 for
// Shift-F1 to Shift-F10, 11 to 20 for Ctrl-F1 to Ctrl-F10.
struct HostNodeConfig {
  static constexpr std::size_t kSize = 10000;
  static constexpr std::string_view kFileName = "CONFIG.";  // and the node number
  static constexpr RecordField kFields[] = {
      HOST_NODE_CONFIG_FIELDS(NODE_RECORD_ROW, NODE_RECORD_RUN_ROW)};

  std::uint8_t bytes[kSize] = {};

  HOST_NODE_CONFIG_FIELDS(NODE_RECORD_ACCESSORS, NODE_RECORD_RUN_ACCESSORS)
};

// The caller's drop file, "KVDOOR." + node in the configuration's
// dropFileDir: read at start-up, written back as exactly one record.
struct DropFileRecord {
  static constexpr std::size_t kSize = 1453;
  static constexpr std::string_view kFileName = "KVDOOR.";  // and the node number
  static constexpr RecordField kFields[] = {
      DROP_FILE_RECORD_FIELDS(NODE_RECORD_ROW, NODE_RECORD_RUN_ROW)};

  std::uint8_t bytes[kSize] = {};

  DROP_FILE_RECORD_FIELDS(NODE_RECORD_ACCESSORS, NODE_RECORD_RUN_ACCESSORS)
};

#undef HOST_NODE_CONFIG_FIELDS
#undef DROP_FILE_RECORD_FIELDS
#undef NODE_RECORD_ROW
#undef NODE_RECORD_RUN_ROW
#undef NODE_RECORD_TAKES_Text
#undef NODE_RECORD_TAKES_Byte
#undef NODE_RECORD_TAKES_Flag
#undef NODE_RECORD_TAKES_Int32
#undef NODE_RECORD_TAKES_Real
#undef NODE_RECORD_ACCESSORS
#undef NODE_RECORD_ACCESSORS_Byte
#undef NODE_RECORD_ACCESSORS_Flag
#undef NODE_RECORD_ACCESSORS_Int32
#undef NODE_RECORD_ACCESSORS_Real
#undef NODE_RECORD_ACCESSORS_Text
#undef NODE_RECORD_RUN_ACCESSORS
#undef NODE_RECORD_RUN_ACCESSORS_Text

static_assert(sizeof(HostNodeConfig) == HostNodeConfig::kSize);
static_assert(sizeof(DropFileRecord) == DropFileRecord::kSize);
static_assert(FieldsInOrderAndInside(HostNodeConfig::kFields, HostNodeConfig::kSize));
static_assert(FieldsInOrderAndInside(DropFileRecord::kFields, DropFileRecord::kSize));

// Turns a flag off when it is on (any value but 0) and on (1) when it is off.
inline void ToggleFlag(std::uint8_t& flag) {
  flag = flag != 0 ? 0 : 1;
}
