#pragma once

// The Linux calls that the DOS services share (dos_system.cpp and
// dos_replacement.cpp): the DOS error for a Linux errno, the read-only rule,
// joining Linux paths and writes that go through whole; and the opens and
// locks that a Dos makes through a table of its own.

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dos_host {

// The mode of a file the program makes afresh, whatever the umask: the
// owner reads and writes, the group reads, nobody else. The door's files hold
// callers' names and what they typed. A file that is rewritten keeps its own.
inline constexpr mode_t kNewFileMode = 0640;

// What a Linux call was doing, for the DOS error of an errno with no DOS
// meaning of its own.
enum class Operation { kOpen, kRead, kWrite };

std::uint16_t DosErrorFromErrno(int error, Operation operation);

// Read-only is the owner-write bit, checked by hand because root may write
// to any file the kernel would otherwise let it.
bool IsReadOnly(const struct stat& info);

std::string JoinPath(const std::string& directory, std::string_view component);

// Writes all bytes, through interruptions; gives how many went, with the
// error that stopped it (0 when the file took no more without one).
std::size_t WriteAll(int fd, const std::uint8_t* bytes, std::size_t count, int& error);

// How long a Dos waits for a file's lock before it gives up with a write
// fault: DOOR_LOCK_SECONDS, from 1 to kMaxLockSeconds, else kDefaultLockSeconds.
// A lock server that loses a wake-up would otherwise hold the node for ever.
inline constexpr std::uint32_t kDefaultLockSeconds = 30;
inline constexpr std::uint32_t kMaxLockSeconds = 24 * 3600;

// DOOR_LOCK_SECONDS's value as seconds; false for anything but a number from
// 1 to kMaxLockSeconds.
bool ParseLockSeconds(std::string_view text, std::uint32_t& seconds);

// The open of an existing file and the record-lock calls (fcntl F_SETLK) of
// a Dos go through this table, so that a test can stand in for a
// file system that keeps no locks (ENOLCK) or see the flags an open asked
// for. Each entry behaves as the Linux call it is named after.
struct LinuxCalls {
  int (*open)(const char* path, int flags) = nullptr;
  int (*lock)(int fd, int command, struct flock* lock) = nullptr;
};

// The table of the real calls.
LinuxCalls RealLinuxCalls();

}  // namespace dos_host
