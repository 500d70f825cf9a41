#include "door/output/shared_text_device.h"

#include <cstring>

#include "platform/dos.h"

namespace {

// Fills the buffer with the next bufSize bytes of the file; 0 bytes read is
// the end of the file, which the run-time's line reading then reports.
std::uint16_t SharedRead(TextFile& file) {
  std::uint16_t actual = 0;
  std::uint16_t result = DosRead(file.handle, file.bufPtr, file.bufSize, actual);
  if (result != dos_error::kOk) return result;
  file.bufPos = 0;
  file.bufEnd = actual;
  return dos_error::kOk;
}

// Input only: there is nothing to write out.
std::uint16_t SharedFlush(TextFile& /*file*/) {
  return dos_error::kOk;
}

// A failed close leaves the variable as it was, still open.
std::uint16_t SharedClose(TextFile& file) {
  std::uint16_t result = DosClose(file.handle);
  if (result != dos_error::kOk) return result;
  file.handle = 0xFFFF;
  file.bufPos = 0;
  file.bufEnd = 0;
  file.mode = kFileClosed;
  return dos_error::kOk;
}

std::uint16_t SharedOpen(TextFile& file) {
  // AssignShared leaves no terminator when the name did not fit the field.
  if (std::memchr(file.name, 0, sizeof file.name) == nullptr) return dos_error::kInvalidName;
  std::uint16_t handle = 0xFFFF;
  std::uint16_t result = DosOpen(file.name, FileAccessMode(), handle);
  if (result != dos_error::kOk) return result;
  file.handle = handle;
  file.closeProc = sharedTextProcs.closeProc;
  file.bufPos = 0;
  file.bufEnd = 0;
  file.inOutProc = sharedTextProcs.readProc;
  file.flushProc = sharedTextProcs.flushProc;
  return dos_error::kOk;
}

}  // namespace

void InitSharedTextDevice() {
  sharedTextProcs.openProc = SharedOpen;
  sharedTextProcs.readProc = SharedRead;
  sharedTextProcs.flushProc = SharedFlush;
  sharedTextProcs.closeProc = SharedClose;
}

void AssignShared(TextFile& file, Text name) {
  file.handle = 0xFFFF;
  file.mode = kFileClosed;
  file.bufSize = sizeof file.buffer;
  file.bufPtr = file.buffer;
  file.bufPos = 0;
  file.bufEnd = 0;
  file.openProc = sharedTextProcs.openProc;
  file.inOutProc = nullptr;
  file.flushProc = nullptr;
  file.closeProc = nullptr;
  // A name of 80 characters or more fills the whole field with no zero after
  // it; the open then refuses it rather than open a shortened name.
  std::size_t copied = std::min<std::size_t>(name.Length(), sizeof file.name);
  std::memcpy(file.name, name.Data(), copied);
  if (copied < sizeof file.name) file.name[copied] = '\0';
}
