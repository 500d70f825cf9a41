#pragma once

// The run-time library of the virtual PC: text files with installable device
// routines, record files, the I/O check, Halt, the exit chain, the heap and
// the pseudo-random generator.
//
// The I/O check is always on: a failed file operation is a run-time error
// stop. The stop prints one line naming the error number, its meaning and the
// file on the local screen and on standard error, runs the exit chain and ends
// the program with the error number as exit code. Halt and the stop unwind to
// RunProgram by throwing ProgramExit, so a test can catch it and read the code.

#include <cstdint>
#include <functional>
#include <string_view>

#include "formats/counted_string.h"

// Run-time I/O error numbers (DOS codes pass through unchanged).
namespace io_error {
inline constexpr std::uint16_t kFileNotFound = 2;
inline constexpr std::uint16_t kPathNotFound = 3;
inline constexpr std::uint16_t kAccessDenied = 5;
inline constexpr std::uint16_t kDiskRead = 100;
inline constexpr std::uint16_t kDiskWrite = 101;
inline constexpr std::uint16_t kFileNotAssigned = 102;
inline constexpr std::uint16_t kFileNotOpen = 103;
inline constexpr std::uint16_t kNotOpenForInput = 104;
inline constexpr std::uint16_t kNotOpenForOutput = 105;
inline constexpr std::uint16_t kInvalidNumericFormat = 106;
}  // namespace io_error

// Text-file modes.
inline constexpr std::uint16_t kFileClosed = 0xD7B0;
inline constexpr std::uint16_t kFileInput = 0xD7B1;
inline constexpr std::uint16_t kFileOutput = 0xD7B2;
inline constexpr std::uint16_t kFileInOut = 0xD7B3;

struct TextFile;
// A text-file device routine: 0 for success or a DOS error code.
using TextFileProc = std::uint16_t (*)(TextFile& file);

// A text-file variable. The routines are the file's device: Assign installs
// the disk device; another device (a shared-open device, say) may install its
// own open routine, which then installs transfer, flush and close.
//   open:     called by Reset (mode already input), Rewrite (output) and
//             Append (in-out: open the existing file at its end; Append then
//             sets the mode to output)
//   transfer: input: fill the buffer (bufPos := 0, bufEnd := bytes read,
//             0 at the end of the file); output: write bufPos bytes, bufPos := 0
//   flush:    called after each write operation on an output file
//   close:    called by Close after the last output was transferred
struct TextFile {
  std::uint16_t handle = 0xFFFF;
  std::uint16_t mode = kFileClosed;
  std::uint16_t bufSize = 0;
  std::uint16_t bufPos = 0;
  std::uint16_t bufEnd = 0;
  std::uint8_t* bufPtr = nullptr;
  TextFileProc openProc = nullptr;
  TextFileProc inOutProc = nullptr;
  TextFileProc flushProc = nullptr;
  TextFileProc closeProc = nullptr;
  std::uint8_t userData[16] = {};
  char name[80] = {};  // zero-terminated
  std::uint8_t buffer[128] = {};
  // Set by Append: WriteLine hands each line to the transfer routine in one
  // piece, together with whatever text was written before it.
  bool lineWrites = false;
  // Part of the line being written has reached the device already.
  bool lineSent = false;
  // Set for the transfer of a line that begins in it: an appending device
  // puts a line end first when the file does not end in one.
  bool lineEndFirst = false;
};

// Binds the variable to a name with the disk device and the 128-byte buffer.
// A name of 80 characters or more does not fit: the later open fails with
// dos_error::kInvalidName.
void Assign(TextFile& file, std::string_view name);
// Makes buffer (size bytes, owned by the caller, live while the file is open)
// the file's buffer.
void SetTextBuf(TextFile& file, void* buffer, std::uint16_t size);
void Reset(TextFile& file);    // open for reading
void Rewrite(TextFile& file);  // create (empty) for writing
// Open for writing at the end. Each line written to an appended file reaches
// the disk in one write under the file's lock (DosLockFile), so lines that
// several programs append, on this machine or another, never interleave, and
// a rewriter holding the lock never loses one. A write is all or nothing: one
// that does not fit on the disk is cut off again before the error stop. A
// line begun by WriteLine or by a WriteText before it starts on a line of its
// own: when the file ends without a line end, CR LF goes first (WriteText
// alone adds nothing, so a transcript keeps its bytes). A 1Ah end mark in the
// file's last 128 bytes is cut off at the open, or the new text would sit
// after it where no reader sees it.
//
// Where the file system keeps no locks (DosLockFile gives 33, as on some
// network mounts), the open and every line go on without the lock, and the
// program says so once a run on DOS standard error ("Notice: <file>: the
// file system keeps no locks; appending without them"). Each line still
// reaches the end of the file in one write, but nothing is ever cut, since
// another program may append at any moment: the end mark is overwritten in
// place (it and the bytes after it become spaces, in front of the line end
// before it), and a write that does not fit on the disk leaves what went
// through as a line cut short.
void Append(TextFile& file);
void Close(TextFile& file);
// End of file: no more characters, or 1Ah next.
bool Eof(TextFile& file);
// Reads a line: it ends at CR (an LF right after it is skipped), at a lone LF,
// at 1Ah or at the end of the file; the first 255 characters are kept and the
// rest of the line is skipped.
void ReadLine(TextFile& file, Text& line);
// Reads an integer at the current line: blanks before it are skipped, the
// number (decimal, or hexadecimal after "$", with an optional sign) ends at a
// blank or the line end. Anything else, a number out of the 32-bit range, and
// no number on the line (a line end or the end of the file first) is run-time
// error 106: a line does not borrow its number from the next one. The rest of
// the line stays for ReadLn.
std::int32_t ReadInteger(TextFile& file);
// Skips to the start of the next line.
void ReadLn(TextFile& file);
void WriteText(TextFile& file, std::string_view text);
void WriteLine(TextFile& file, std::string_view text);  // the text, then CR LF
// Hands the buffered output to the device now.
void Flush(TextFile& file);

// A file of fixed-size records.
struct RecordFile {
  std::uint16_t handle = 0xFFFF;
  std::uint16_t mode = kFileClosed;
  std::uint16_t recordSize = 0;
  char name[80] = {};
  bool anew = false;  // opened by RewriteRecord: a replacement of the file
};

void AssignRecord(RecordFile& file, std::string_view name);
// Opens an existing file with the open mode FileAccessMode().
void ResetRecord(RecordFile& file, std::uint16_t recordSize);
// Creates the file anew (read and write). The records written go to a new
// file that takes the old one's place, owner and mode at CloseRecord
// (DosCreateReplacement), so a reader meanwhile, and after any failure, finds
// the old file whole.
void RewriteRecord(RecordFile& file, std::uint16_t recordSize);
// Reads the next record; a file too short for a whole record is error 100.
void ReadRecord(RecordFile& file, void* record);
// A failed write to a file being created anew closes it before the stop,
// which drops the new file and leaves the old one.
void WriteRecord(RecordFile& file, const void* record);
void CloseRecord(RecordFile& file);

// The DOS open mode that record-file opens use: 2 at program start.
std::uint8_t FileAccessMode();
void SetFileAccessMode(std::uint8_t mode);

// Program end.
struct ProgramExit {
  std::uint16_t code = 0;
  bool runError = false;
};
[[noreturn]] void Halt(std::uint16_t code);
// The run-time error stop; fileName names the file the error came from. The
// line reads "Runtime error N: <meaning> (<file>)".
[[noreturn]] void RunError(std::uint16_t code, std::string_view fileName = {});
// The meaning of an error number, for the stop's line ("File not found").
std::string_view RunErrorMeaning(std::uint16_t code);

// The exit chain: the routine in front runs first; a routine that installs
// itself keeps the one it replaced and puts it back when it runs, so that the
// chain goes on to it.
using ExitRoutine = void (*)();
ExitRoutine GetExitProc();
void SetExitProc(ExitRoutine routine);

// Runs the program body on the current machine: catches ProgramExit, runs the
// exit chain (each routine once, newest first; a Halt inside a routine sets
// the exit code and the chain goes on), tells the outside hooks AtProgramEnd
// and returns the exit code.
int RunProgram(const std::function<int()>& body);

// The heap of conventional memory: blocks of 1 to 65521 bytes, taken in
// 8-byte units. Freeing memory that is not in use (or lies outside the heap) is
// run-time error 204; freeing null does nothing.
inline constexpr std::uint16_t kMaxHeapBlock = 65521;
void* HeapAlloc(std::uint16_t sizeBytes);  // null when no block is free
void HeapFree(void* block, std::uint16_t sizeBytes);
std::uint32_t HeapMemAvail();  // total free bytes
std::uint32_t HeapMaxAvail();  // largest free block

// The pseudo-random generator.
void Randomize();  // seeds from the time of day and the machine's per-run salt
void SetRandSeed(std::uint32_t seed);
std::uint16_t Random(std::uint16_t range);  // 0 to range - 1; 0 when range is 0
