// Text files of the run-time library: the disk device, line and number
// reading through the buffer, and buffered writing. Every operation checks
// its outcome: a failure is a run-time error stop naming the file.

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/dos_text.h"
#include "platform/dos.h"
#include "platform/dos_system.h"
#include "platform/machine.h"
#include "platform/rtl.h"
#include "platform/runtime.h"

namespace {

constexpr std::uint16_t kStandardError = 2;

std::string_view FileName(const TextFile& file) {
  return std::string_view(file.name, strnlen(file.name, sizeof file.name));
}

void Check(TextFile& file, std::uint16_t code) {
  if (code != dos_error::kOk) RunError(code, FileName(file));
}

void RequireInput(TextFile& file) {
  if (file.mode == kFileInput) return;
  RunError(file.mode == kFileOutput ? io_error::kNotOpenForInput : io_error::kFileNotOpen,
           FileName(file));
}

void RequireOutput(TextFile& file) {
  if (file.mode == kFileOutput) return;
  RunError(file.mode == kFileInput ? io_error::kNotOpenForOutput : io_error::kFileNotOpen,
           FileName(file));
}

// The disk device.

std::uint16_t DiskRead(TextFile& file) {
  std::uint16_t actual = 0;
  std::uint16_t result = DosRead(file.handle, file.bufPtr, file.bufSize, actual);
  if (result != dos_error::kOk) return result;
  file.bufPos = 0;
  file.bufEnd = actual;
  return dos_error::kOk;
}

std::uint16_t DiskWrite(TextFile& file) {
  std::uint16_t count = file.bufPos;
  file.bufPos = 0;
  std::uint16_t actual = 0;
  std::uint16_t result = DosWrite(file.handle, file.bufPtr, count, actual);
  if (result != dos_error::kOk) return result;
  // A short write is a full disk.
  return actual == count ? dos_error::kOk : io_error::kDiskWrite;
}

// Disk files reach the disk when the buffer fills and at close.
std::uint16_t DiskFlush(TextFile& /*file*/) {
  return dos_error::kOk;
}

std::uint16_t DiskClose(TextFile& file) {
  std::uint16_t result = DosClose(file.handle);
  if (result != dos_error::kOk) return result;
  file.handle = 0xFFFF;
  return dos_error::kOk;
}

// Cuts the file back to size bytes; the way DOS does it, a write of nothing
// at that position.
std::uint16_t CutTo(std::uint16_t handle, std::uint32_t size) {
  std::uint32_t position = 0;
  std::uint16_t result = DosSeek(handle, static_cast<std::int32_t>(size), kSeekStart, position);
  std::uint16_t written = 0;
  if (result == dos_error::kOk) result = DosWrite(handle, nullptr, 0, written);
  return result;
}

// The last 128 bytes of a file, with the two bytes before them that may
// hold the line end an end mark follows, and where the first end mark in
// the last 128 is.
struct FileTail {
  std::uint32_t size = 0;   // the file's size when it was read
  std::uint32_t start = 0;  // where bytes[0] lies in the file
  std::uint16_t count = 0;  // how many of bytes were read
  std::uint16_t mark = 0;   // index of the mark in bytes, count when none
  std::uint8_t bytes[kAppendMarkWindow + 2] = {};
};

std::uint16_t ReadTail(std::uint16_t handle, FileTail& tail) {
  std::uint16_t result = DosSeek(handle, 0, kSeekEnd, tail.size);
  if (result != dos_error::kOk) return result;
  std::uint32_t window = tail.size > kAppendMarkWindow ? tail.size - kAppendMarkWindow : 0;
  tail.start = window > 2 ? window - 2 : 0;
  std::uint32_t position = 0;
  result = DosSeek(handle, static_cast<std::int32_t>(tail.start), kSeekStart, position);
  if (result == dos_error::kOk) {
    result =
        DosRead(handle, tail.bytes, static_cast<std::uint16_t>(tail.size - tail.start), tail.count);
  }
  if (result != dos_error::kOk) return result;
  std::uint16_t from =
      static_cast<std::uint16_t>(std::min<std::uint32_t>(window - tail.start, tail.count));
  const void* mark = std::memchr(tail.bytes + from, kEndOfFileMark, tail.count - from);
  tail.mark = mark == nullptr
                  ? tail.count
                  : static_cast<std::uint16_t>(static_cast<const std::uint8_t*>(mark) - tail.bytes);
  return dos_error::kOk;
}

// With the lock held: cuts off a 1Ah end mark in the file's last 128 bytes
// and what follows it, as no reader reads past it and a line appended after
// it would never be seen. The cut is safe only because every node appends
// under the same lock, so nothing can be appended between the read and the
// cut.
std::uint16_t CutEndMark(std::uint16_t handle) {
  FileTail tail;
  std::uint16_t result = ReadTail(handle, tail);
  if (result != dos_error::kOk || tail.mark == tail.count) return result;
  return CutTo(handle, tail.start + tail.mark);
}

// Without the lock: a 1Ah end mark in the file's last 128 bytes is
// overwritten in place, never cut. Another node may append at any moment,
// and a cut, even one made after checking the size, could take a line that
// landed in between. Leaving the mark would hide every line appended after
// it, since readers stop at the mark.
//
// So from the mark to the end of the file as read, every byte becomes a
// space, and a line end right before the mark moves to the end of them: the
// line before the mark gains trailing spaces and keeps its line end, and no
// line is added. What is written covers only that line end, the mark and the
// bytes after it that no reader reads, and ends at the size read, so a line
// another node appends meanwhile lies beyond it and is kept. A node doing
// the same at the same time writes the same bytes there. The appending
// handle writes only at the end of the file, so the overwrite takes a handle
// of its own.
std::uint16_t BlankEndMark(const TextFile& file, std::uint16_t handle) {
  FileTail tail;
  std::uint16_t result = ReadTail(handle, tail);
  if (result != dos_error::kOk || tail.mark == tail.count) return result;
  std::uint16_t from = tail.mark;
  if (from > 0 && tail.bytes[from - 1] == kLf) --from;
  if (from > 0 && tail.bytes[from - 1] == kCr) --from;
  std::vector<std::uint8_t> blank(tail.count - tail.mark, ' ');
  blank.insert(blank.end(), tail.bytes + from, tail.bytes + tail.mark);

  std::uint16_t writer = 0xFFFF;
  result = DosOpen(file.name, kOpenReadWrite, writer);
  if (result != dos_error::kOk) return result;
  std::uint32_t position = 0;
  std::uint16_t written = 0;
  result = DosSeek(writer, static_cast<std::int32_t>(tail.start + from), kSeekStart, position);
  if (result == dos_error::kOk) {
    result = DosWrite(writer, blank.data(), static_cast<std::uint16_t>(blank.size()), written);
  }
  if (result == dos_error::kOk && written != blank.size()) result = io_error::kDiskWrite;
  std::uint16_t closed = DosClose(writer);
  return result != dos_error::kOk ? result : closed;
}

// Whether the file's last byte is a line end; true for an empty file.
std::uint16_t EndsLine(std::uint16_t handle, std::uint32_t size, bool& endsLine) {
  endsLine = true;
  if (size == 0) return dos_error::kOk;
  std::uint32_t position = 0;
  std::uint16_t result = DosSeek(handle, static_cast<std::int32_t>(size - 1), kSeekStart, position);
  std::uint8_t last = 0;
  std::uint16_t actual = 0;
  if (result == dos_error::kOk) result = DosRead(handle, &last, 1, actual);
  if (result == dos_error::kOk && actual != 1) result = dos_error::kReadFault;
  endsLine = last == kCr || last == kLf;
  return result;
}

// Appends the bytes with the lock held, after a line end when the text
// starts a line and the file does not end in one. All of it reaches the disk
// or none: after a failure the file is cut back to where it ended, which is
// safe because every node appends under the same lock.
std::uint16_t AppendLocked(TextFile& file, const std::uint8_t* bytes, std::uint16_t count) {
  std::uint32_t end = 0;
  std::uint16_t result = DosSeek(file.handle, 0, kSeekEnd, end);
  bool endsLine = true;
  if (result == dos_error::kOk && file.lineEndFirst) result = EndsLine(file.handle, end, endsLine);
  if (result != dos_error::kOk) return result;

  std::uint16_t written = 0;
  if (!endsLine) {
    result = DosWrite(file.handle, kCrLf.data(), static_cast<std::uint16_t>(kCrLf.size()), written);
    if (result == dos_error::kOk && written != kCrLf.size()) result = io_error::kDiskWrite;
  }
  if (result == dos_error::kOk) {
    result = DosWrite(file.handle, bytes, count, written);
    if (result == dos_error::kOk && written != count) result = io_error::kDiskWrite;
  }
  if (result != dos_error::kOk) CutTo(file.handle, end);
  return result;
}

// Appends the bytes where the file system keeps no locks. The handle writes
// at the end of the file whatever others appended (it was opened for
// appending), so the piece goes in one write with its line end first: it
// lands whole beside the lines of other nodes. A write that does not go
// through whole is not rolled back: without the lock another node may
// append between any check of the size and a cut, and the cut would take
// its line. What went through stays as a line cut short, and the next line
// appended starts on a line of its own after it.
std::uint16_t AppendUnlocked(TextFile& file, const std::uint8_t* bytes, std::uint16_t count) {
  bool endsLine = true;
  if (file.lineEndFirst) {
    std::uint32_t end = 0;
    std::uint16_t result = DosSeek(file.handle, 0, kSeekEnd, end);
    if (result == dos_error::kOk) result = EndsLine(file.handle, end, endsLine);
    if (result != dos_error::kOk) return result;
  }
  std::vector<std::uint8_t> piece;
  if (!endsLine) piece.assign(kCrLf.begin(), kCrLf.end());
  piece.insert(piece.end(), bytes, bytes + count);

  // Only a line near the largest DOS write needs a second one.
  std::uint16_t result = dos_error::kOk;
  std::size_t done = 0;
  while (result == dos_error::kOk && done < piece.size()) {
    auto chunk = static_cast<std::uint16_t>(std::min<std::size_t>(piece.size() - done, 0xFFFF));
    std::uint16_t written = 0;
    result = DosWrite(file.handle, piece.data() + done, chunk, written);
    if (result == dos_error::kOk && written != chunk) result = io_error::kDiskWrite;
    done += written;
  }
  return result;
}

// Tells the sysop once a run that a file is appended to without its lock, on
// DOS standard error, where a start-up failure and a run-time error stop are
// told too: the host BBS keeps the line in its log.
void NoteNoLocks(const TextFile& file) {
  if (!CurrentMachine().runtime().FirstNoLockNotice()) return;
  std::string line = "Notice: " + std::string(FileName(file)) +
                     ": the file system keeps no locks; appending without them\r\n";
  std::uint16_t written = 0;
  DosWrite(kStandardError, line.data(), static_cast<std::uint16_t>(line.size()), written);
}

// The transfer of an appended file: each piece goes to the end of the file
// as it is when the lock is held, or where the file system keeps no locks,
// in one write to the end without it.
std::uint16_t DiskAppend(TextFile& file) {
  std::uint16_t count = file.bufPos;
  file.bufPos = 0;
  if (count == 0) return dos_error::kOk;
  std::uint16_t result = DosLockFile(file.handle);
  if (result == dos_error::kLockViolation) {
    NoteNoLocks(file);
    return AppendUnlocked(file, file.bufPtr, count);
  }
  if (result != dos_error::kOk) return result;
  result = AppendLocked(file, file.bufPtr, count);
  std::uint16_t unlocked = DosUnlockFile(file.handle);
  return result != dos_error::kOk ? result : unlocked;
}

// Opens an existing file for appending, its end mark cut off under the lock,
// or overwritten in place where the file system keeps no locks. Writes go to
// the end of the file whatever other programs appended since.
std::uint16_t OpenAtEnd(TextFile& file, std::uint16_t& handle) {
  std::uint16_t result = CurrentMachine().dos().OpenForAppend(file.name, handle);
  CurrentMachine().Boundary();
  if (result != dos_error::kOk) return result;
  result = DosLockFile(handle);
  if (result == dos_error::kOk) {
    result = CutEndMark(handle);
    std::uint16_t unlocked = DosUnlockFile(handle);
    if (result == dos_error::kOk) result = unlocked;
  } else if (result == dos_error::kLockViolation) {
    NoteNoLocks(file);
    result = BlankEndMark(file, handle);
  }
  if (result != dos_error::kOk) DosClose(handle);
  return result;
}

std::uint16_t DiskOpen(TextFile& file) {
  // Assign leaves no terminator when the name did not fit the name field.
  if (std::memchr(file.name, 0, sizeof file.name) == nullptr) return dos_error::kInvalidName;
  std::uint16_t handle = 0xFFFF;
  std::uint16_t result = dos_error::kInvalidAccessCode;
  switch (file.mode) {
    case kFileInput:
      result = DosOpen(file.name, kOpenRead, handle);
      break;
    case kFileOutput:
      result = DosCreate(file.name, 0, handle);
      break;
    case kFileInOut:
      result = OpenAtEnd(file, handle);
      break;
    default:
      break;
  }
  if (result != dos_error::kOk) return result;
  file.handle = handle;
  file.bufPos = 0;
  file.bufEnd = 0;
  file.inOutProc = file.mode == kFileInput   ? DiskRead
                   : file.mode == kFileInOut ? DiskAppend
                                             : DiskWrite;
  file.flushProc = DiskFlush;
  file.closeProc = DiskClose;
  if (file.mode == kFileInOut) file.mode = kFileOutput;
  return dos_error::kOk;
}

// Buffer handling shared by every device.

// The next character without taking it; false at the end of the file.
bool Peek(TextFile& file, std::uint8_t& c) {
  if (file.bufPos >= file.bufEnd) {
    if (file.inOutProc == nullptr) return false;
    Check(file, file.inOutProc(file));
    if (file.bufPos >= file.bufEnd) return false;
  }
  c = file.bufPtr[file.bufPos];
  return true;
}

// Takes a CR or LF line end just peeked, with the LF that may follow a CR.
void SkipLineEnd(TextFile& file, std::uint8_t end) {
  ++file.bufPos;
  std::uint8_t next = 0;
  if (end == kCr && Peek(file, next) && next == kLf) ++file.bufPos;
}

// The first line end or end mark in bytes, or null. LF is looked for first:
// in the usual CR LF file it comes right after the CR, so each search ends
// within the line.
const std::uint8_t* FindLineEnd(const std::uint8_t* bytes, std::size_t count) {
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(bytes, kLf, count));
  std::size_t before = end != nullptr ? static_cast<std::size_t>(end - bytes) : count;
  if (const void* cr = std::memchr(bytes, kCr, before)) {
    end = static_cast<const std::uint8_t*>(cr);
    before = static_cast<std::size_t>(end - bytes);
  }
  if (const void* mark = std::memchr(bytes, kEndOfFileMark, before)) {
    end = static_cast<const std::uint8_t*>(mark);
  }
  return end;
}

// Takes the rest of the current line and its line end, keeping the
// characters in line when one is given (past 255 the rest is skipped).
void ReadToLineEnd(TextFile& file, Text* line) {
  std::uint8_t c = 0;
  while (Peek(file, c)) {
    const std::uint8_t* start = file.bufPtr + file.bufPos;
    const std::uint8_t* end = FindLineEnd(start, file.bufEnd - file.bufPos);
    std::size_t length = end != nullptr ? static_cast<std::size_t>(end - start)
                                        : static_cast<std::size_t>(file.bufEnd - file.bufPos);
    if (line != nullptr && line->Length() < 255) {
      line->Append(std::string_view(reinterpret_cast<const char*>(start), length));
    }
    file.bufPos = static_cast<std::uint16_t>(file.bufPos + length);
    if (end == nullptr) continue;
    // The end mark stays, so that Eof sees it from now on.
    if (*end == kEndOfFileMark) return;
    SkipLineEnd(file, *end);
    return;
  }
}

void TransferOutput(TextFile& file) {
  if (file.bufPos == 0 || file.inOutProc == nullptr) return;
  Check(file, file.inOutProc(file));
  file.lineSent = true;
}

// Transfers a whole line that WriteLine ends: it starts a line of its own
// unless part of it went out before.
void TransferLine(TextFile& file) {
  file.lineEndFirst = !file.lineSent;
  TransferOutput(file);
  file.lineEndFirst = false;
  file.lineSent = false;
}

void PutBytes(TextFile& file, std::string_view bytes) {
  while (!bytes.empty()) {
    if (file.bufPos >= file.bufSize) TransferOutput(file);
    std::size_t take = std::min<std::size_t>(bytes.size(), file.bufSize - file.bufPos);
    std::memcpy(file.bufPtr + file.bufPos, bytes.data(), take);
    file.bufPos = static_cast<std::uint16_t>(file.bufPos + take);
    bytes.remove_prefix(take);
  }
}

void AfterWrite(TextFile& file) {
  if (file.flushProc != nullptr) Check(file, file.flushProc(file));
}

void OpenText(TextFile& file, std::uint16_t mode) {
  CurrentMachine().Boundary();
  if (file.mode == kFileInput || file.mode == kFileOutput || file.mode == kFileInOut) {
    Close(file);
  } else if (file.mode != kFileClosed || file.openProc == nullptr) {
    RunError(io_error::kFileNotAssigned, FileName(file));
  }
  file.mode = mode;
  file.bufPos = 0;
  file.bufEnd = 0;
  file.lineWrites = false;
  file.lineSent = false;
  file.lineEndFirst = false;
  std::uint16_t result = file.openProc(file);
  if (result != dos_error::kOk) {
    file.mode = kFileClosed;
    RunError(result, FileName(file));
  }
}

}  // namespace

void Assign(TextFile& file, std::string_view name) {
  file.handle = 0xFFFF;
  file.mode = kFileClosed;
  file.bufSize = sizeof file.buffer;
  file.bufPtr = file.buffer;
  file.bufPos = 0;
  file.bufEnd = 0;
  file.openProc = DiskOpen;
  file.inOutProc = nullptr;
  file.flushProc = nullptr;
  file.closeProc = nullptr;
  file.lineWrites = false;
  file.lineSent = false;
  file.lineEndFirst = false;
  std::memset(file.userData, 0, sizeof file.userData);
  // A name of 80 characters or more fills the field with no zero after it,
  // and the open refuses it rather than open a shortened name.
  std::size_t copied = std::min(name.size(), sizeof file.name);
  std::memcpy(file.name, name.data(), copied);
  if (copied < sizeof file.name) file.name[copied] = '\0';
}

void SetTextBuf(TextFile& file, void* buffer, std::uint16_t size) {
  if (buffer == nullptr || size == 0) {
    buffer = file.buffer;
    size = sizeof file.buffer;
  }
  file.bufPtr = static_cast<std::uint8_t*>(buffer);
  file.bufSize = size;
  file.bufPos = 0;
  file.bufEnd = 0;
}

void Reset(TextFile& file) {
  OpenText(file, kFileInput);
}

void Rewrite(TextFile& file) {
  OpenText(file, kFileOutput);
}

void Append(TextFile& file) {
  OpenText(file, kFileInOut);
  file.mode = kFileOutput;
  file.lineWrites = true;
}

void Close(TextFile& file) {
  CurrentMachine().Boundary();
  if (file.mode != kFileInput && file.mode != kFileOutput && file.mode != kFileInOut) {
    RunError(io_error::kFileNotOpen, FileName(file));
  }
  if (file.mode == kFileOutput) TransferOutput(file);
  if (file.closeProc != nullptr) Check(file, file.closeProc(file));
  file.mode = kFileClosed;
  file.bufPos = 0;
  file.bufEnd = 0;
  file.lineWrites = false;
}

bool Eof(TextFile& file) {
  CurrentMachine().Boundary();
  RequireInput(file);
  std::uint8_t c = 0;
  return !Peek(file, c) || c == kEndOfFileMark;
}

void ReadLine(TextFile& file, Text& line) {
  CurrentMachine().Boundary();
  RequireInput(file);
  line.SetLength(0);
  ReadToLineEnd(file, &line);
}

void ReadLn(TextFile& file) {
  CurrentMachine().Boundary();
  RequireInput(file);
  ReadToLineEnd(file, nullptr);
}

std::int32_t ReadInteger(TextFile& file) {
  CurrentMachine().Boundary();
  RequireInput(file);
  auto isBlank = [](std::uint8_t c) { return c == ' ' || c == '\t'; };
  std::uint8_t c = 0;
  // Only blanks: the number belongs to this line.
  while (Peek(file, c) && isBlank(c)) ++file.bufPos;

  // The word up to the next blank, line end or end of file.
  std::string word;
  while (Peek(file, c) && !isBlank(c) && c != kCr && c != kLf && c != kEndOfFileMark) {
    if (word.size() < 64) word.push_back(static_cast<char>(c));
    ++file.bufPos;
  }

  // Decimal, or hexadecimal after "$", with an optional sign. Anything else,
  // no number at all, or one out of range is a bad number.
  std::size_t pos = 0;
  bool negative = false;
  if (pos < word.size() && (word[pos] == '+' || word[pos] == '-')) negative = word[pos++] == '-';
  int base = 10;
  if (pos < word.size() && word[pos] == '$') {
    base = 16;
    ++pos;
  }
  if (pos >= word.size()) RunError(io_error::kInvalidNumericFormat, FileName(file));
  std::int64_t value = 0;
  for (; pos < word.size(); ++pos) {
    char d = word[pos];
    int digit = -1;
    if (d >= '0' && d <= '9') digit = d - '0';
    if (base == 16 && d >= 'a' && d <= 'f') digit = d - 'a' + 10;
    if (base == 16 && d >= 'A' && d <= 'F') digit = d - 'A' + 10;
    if (digit < 0) RunError(io_error::kInvalidNumericFormat, FileName(file));
    value = value * base + digit;
    if (value > 0x80000000LL) RunError(io_error::kInvalidNumericFormat, FileName(file));
  }
  if (negative) value = -value;
  if (value > 0x7FFFFFFFLL) RunError(io_error::kInvalidNumericFormat, FileName(file));
  return static_cast<std::int32_t>(value);
}

void WriteText(TextFile& file, std::string_view text) {
  CurrentMachine().Boundary();
  RequireOutput(file);
  PutBytes(file, text);
  AfterWrite(file);
}

void WriteLine(TextFile& file, std::string_view text) {
  CurrentMachine().Boundary();
  RequireOutput(file);
  std::size_t total = file.bufPos + text.size() + kCrLf.size();
  if (!file.lineWrites || total > 0xFFFF) {
    PutBytes(file, text);
    PutBytes(file, kCrLf);
    if (file.lineWrites) TransferLine(file);
  } else if (total <= file.bufSize) {
    PutBytes(file, text);
    PutBytes(file, kCrLf);
    TransferLine(file);
  } else {
    // The line does not fit the buffer: the device gets it whole from a
    // buffer of its own length, so it still reaches the disk in one write.
    std::vector<std::uint8_t> line(total);
    std::memcpy(line.data(), file.bufPtr, file.bufPos);
    std::memcpy(line.data() + file.bufPos, text.data(), text.size());
    std::memcpy(line.data() + file.bufPos + text.size(), kCrLf.data(), kCrLf.size());
    std::uint8_t* savedPtr = file.bufPtr;
    std::uint16_t savedSize = file.bufSize;
    file.bufPtr = line.data();
    file.bufSize = static_cast<std::uint16_t>(total);
    file.bufPos = static_cast<std::uint16_t>(total);
    file.lineEndFirst = !file.lineSent;
    std::uint16_t result = file.inOutProc != nullptr ? file.inOutProc(file) : dos_error::kOk;
    file.lineEndFirst = false;
    file.lineSent = false;
    file.bufPtr = savedPtr;
    file.bufSize = savedSize;
    file.bufPos = 0;
    Check(file, result);
  }
  AfterWrite(file);
}

void Flush(TextFile& file) {
  CurrentMachine().Boundary();
  RequireOutput(file);
  TransferOutput(file);
}
