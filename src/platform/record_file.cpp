// Record files of the run-time library: fixed-size records read and written
// straight through DOS. A file created anew replaces the old one only when it
// is closed whole. Every operation checks its outcome: a failure is a
// run-time error stop naming the file.

#include <cstring>

#include "platform/dos.h"
#include "platform/machine.h"
#include "platform/rtl.h"

namespace {

std::string_view FileName(const RecordFile& file) {
  return std::string_view(file.name, strnlen(file.name, sizeof file.name));
}

void Check(RecordFile& file, std::uint16_t code) {
  if (code != dos_error::kOk) RunError(code, FileName(file));
}

void RequireOpen(RecordFile& file) {
  if (file.mode != kFileInOut) RunError(io_error::kFileNotOpen, FileName(file));
}

void OpenRecord(RecordFile& file, std::uint16_t recordSize, bool create) {
  CurrentMachine().Boundary();
  if (file.mode == kFileInOut) CloseRecord(file);
  // AssignRecord leaves no terminator when the name did not fit the field.
  if (std::memchr(file.name, 0, sizeof file.name) == nullptr) {
    RunError(dos_error::kInvalidName, FileName(file));
  }
  std::uint16_t handle = 0xFFFF;
  Check(file, create ? DosCreateReplacement(file.name, handle)
                     : DosOpen(file.name, FileAccessMode(), handle));
  file.handle = handle;
  file.mode = kFileInOut;
  file.recordSize = recordSize;
  file.anew = create;
}

}  // namespace

void AssignRecord(RecordFile& file, std::string_view name) {
  file.handle = 0xFFFF;
  file.mode = kFileClosed;
  file.recordSize = 0;
  file.anew = false;
  // A name of 80 characters or more fills the field with no zero after it,
  // and the open refuses it rather than open a shortened name.
  std::size_t copied = std::min(name.size(), sizeof file.name);
  std::memcpy(file.name, name.data(), copied);
  if (copied < sizeof file.name) file.name[copied] = '\0';
}

void ResetRecord(RecordFile& file, std::uint16_t recordSize) {
  OpenRecord(file, recordSize, false);
}

void RewriteRecord(RecordFile& file, std::uint16_t recordSize) {
  OpenRecord(file, recordSize, true);
}

void ReadRecord(RecordFile& file, void* record) {
  CurrentMachine().Boundary();
  RequireOpen(file);
  std::uint16_t actual = 0;
  Check(file, DosRead(file.handle, record, file.recordSize, actual));
  if (actual != file.recordSize) RunError(io_error::kDiskRead, FileName(file));
}

void WriteRecord(RecordFile& file, const void* record) {
  CurrentMachine().Boundary();
  RequireOpen(file);
  // A DOS write of no bytes would cut the file at the current position.
  if (file.recordSize == 0) return;
  std::uint16_t actual = 0;
  std::uint16_t error = DosWrite(file.handle, record, file.recordSize, actual);
  if (error == dos_error::kOk && actual != file.recordSize) error = io_error::kDiskWrite;
  if (error != dos_error::kOk) {
    // A file being created anew is dropped with its failed write, so the old
    // one stays whole and no half-made file is left beside it.
    if (file.anew) {
      DosClose(file.handle);
      file.handle = 0xFFFF;
      file.mode = kFileClosed;
    }
    RunError(error, FileName(file));
  }
}

void CloseRecord(RecordFile& file) {
  CurrentMachine().Boundary();
  RequireOpen(file);
  std::uint16_t handle = file.handle;
  file.handle = 0xFFFF;
  file.mode = kFileClosed;
  Check(file, DosClose(handle));
}
