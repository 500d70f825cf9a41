#pragma once

// DOS for the virtual PC: files with DOS names and semantics, the command
// line, the environment and the time of day.
//
// Names: "\" (and "/") separate components, doubled separators count as one,
// "X:" maps to the Linux directory in DOOR_DRIVE_X (unset: error 3), a name
// without a drive is the Linux path as it stands (relative to the current
// directory). Each component is matched case-insensitively against the
// entries of its directory. A file whose owner-write bit is clear is
// read-only: opening it for writing fails with 5, also for root.
//
// DOS has no symbolic links, and this one never writes through one, so a
// link planted in a directory that others may write cannot turn the
// program's writes onto another file: creating or replacing a name whose
// last component is a symbolic link gives 5, and a file opened through one
// (in any mode, as the program opens files it only shows for reading and
// writing) reads but refuses every write and append with 5.

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/counted_string.h"

namespace dos_error {
inline constexpr std::uint16_t kOk = 0;
inline constexpr std::uint16_t kInvalidFunction = 1;
inline constexpr std::uint16_t kFileNotFound = 2;
inline constexpr std::uint16_t kPathNotFound = 3;
inline constexpr std::uint16_t kTooManyOpenFiles = 4;
inline constexpr std::uint16_t kAccessDenied = 5;
inline constexpr std::uint16_t kInvalidHandle = 6;
inline constexpr std::uint16_t kInvalidAccessCode = 12;
inline constexpr std::uint16_t kInvalidName = 123;  // name too long or malformed
inline constexpr std::uint16_t kWriteFault = 29;
inline constexpr std::uint16_t kReadFault = 30;
inline constexpr std::uint16_t kLockViolation = 33;  // the file system keeps no locks
inline constexpr std::uint16_t kDiskFull = 39;
}  // namespace dos_error

// Open modes: access in bits 0-2 (0 read, 1 write, 2 read and write),
// sharing in bits 4-6 (accepted, not enforced).
inline constexpr std::uint8_t kOpenRead = 0x00;
inline constexpr std::uint8_t kOpenWrite = 0x01;
inline constexpr std::uint8_t kOpenReadWrite = 0x02;
inline constexpr std::uint8_t kShareDenyNone = 0x40;

// File attribute bits.
inline constexpr std::uint8_t kAttrReadOnly = 0x01;
inline constexpr std::uint8_t kAttrHidden = 0x02;
inline constexpr std::uint8_t kAttrSystem = 0x04;
inline constexpr std::uint8_t kAttrVolume = 0x08;
inline constexpr std::uint8_t kAttrDirectory = 0x10;
inline constexpr std::uint8_t kAttrArchive = 0x20;

// Seek origins.
inline constexpr std::uint8_t kSeekStart = 0;
inline constexpr std::uint8_t kSeekCurrent = 1;
inline constexpr std::uint8_t kSeekEnd = 2;

// The DOS file services. Each returns 0 or a DOS error code. Handles 0, 1
// and 2 are the standard input, output and error of the program: handle 0
// reads nothing, handle 1 writes to the console, and what is written to
// handle 2 reaches OutsideHooks::ReportEndText (the process's
// standard error when there are no hooks), so a headless door can show why
// the program ended. Closing a standard handle does nothing. Up to 20
// handles are open at once; the next open gives 4.
//
// A write of 0 bytes sets the file's size to the current position. A disk
// that fills during a write gives the bytes that fitted as a short count
// (39 when none did).
//
// DosClose of a handle from DosCreateReplacement finishes the replacement
// and gives its error, if any.
std::uint16_t DosOpen(const char* name, std::uint8_t mode, std::uint16_t& handle);          // 3Dh
std::uint16_t DosCreate(const char* name, std::uint8_t attributes, std::uint16_t& handle);  // 3Ch
std::uint16_t DosRead(std::uint16_t handle, void* buffer, std::uint16_t count,
                      std::uint16_t& actual);  // 3Fh
std::uint16_t DosWrite(std::uint16_t handle, const void* buffer, std::uint16_t count,
                       std::uint16_t& actual);  // 40h
std::uint16_t DosSeek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin,
                      std::uint32_t& position);                              // 42h
std::uint16_t DosClose(std::uint16_t handle);                                // 3Eh
std::uint16_t DosCommit(std::uint16_t handle);                               // 68h, to the disk
std::uint16_t DosGetAttributes(const char* name, std::uint8_t& attributes);  // 43h
std::uint16_t DosDelete(const char* name);                                   // 41h
// Renames a file; an existing file of the new name is replaced in one step,
// so a reader sees the old file or the new one, never neither.
std::uint16_t DosRename(const char* from, const char* to);  // 56h

// Creates a file that takes the place of name when the handle is closed, so
// that a reader finds the old file or the new one, never a torn or empty one.
// Writes go to a new file in name's directory, created exclusively under a
// name of random letters and digits as long as name's last component (at
// least 8) with its dots in the same places, so the new name fits wherever
// name fits and nobody can guess it in advance. It starts with the owner,
// group and permission bits of the file it replaces (a file made afresh gets
// the process's default ones). DosClose commits it to the disk and renames it
// over name.
//
// Where the directory takes no new file (no permission, no room), the new
// file could not be given the old one's owner, or the disk has no room for
// the first write to the new file, but name is a writable file, the handle
// writes name itself in place from its start and the close cuts it to the
// length written: the record still arrives, and the file keeps what the host BBS
// made it. A write in place that does not go through whole puts back the
// bytes it covered and the old size.
//
// A write that fails spoils the replacement: the close then removes the new
// file, leaves name as it was and gives 29. A replacement never closed is
// removed when the machine ends. name as a directory, a read-only file or a
// symbolic link gives 5.
std::uint16_t DosCreateReplacement(const char* name, std::uint16_t& handle);

// Takes the write lock on the whole file behind the handle, waiting while
// another program holds it; any program that appends to or rewrites a shared
// file takes the same lock, also across machines on a network file system.
// A program that rewrites the file holds the lock on the old file while it
// renames the new one over it, so once the lock is held the handle is checked
// against the file now at its name: when that is another file, the handle is
// opened again on it, with the same access, and locked there. A handle from
// DosCreateReplacement locks the file it writes, which is not yet at its name.
// DosUnlockFile releases the lock; closing the handle releases it too.
//
// On a file system that keeps no locks (some network mounts) DosLockFile gives
// 33 without a lock, after moving the handle to the file now at its name as
// above; the caller decides whether to go on unlocked.
std::uint16_t DosLockFile(std::uint16_t handle);
std::uint16_t DosUnlockFile(std::uint16_t handle);

// The Linux path that a DOS name maps to, or the error that stops it.
std::uint16_t DosLinuxPath(const char* name, std::string& linuxPath);

// The command line: the words after the program name, 1-based.
int ParamCount();
Text ParamStr(int index);  // empty past the last word

// The environment of the program: the value of the variable, or empty.
Text GetEnv(std::string_view name);

// The time of day, from the machine's clock.
void DosGetTime(std::uint8_t& hour, std::uint8_t& minute, std::uint8_t& second,
                std::uint8_t& hundredths);
