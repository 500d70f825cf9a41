#pragma once

// The Linux calls that the DOS services share (dos_system.cpp and
// dos_replacement.cpp): the DOS error for a Linux errno, the read-only rule,
// joining Linux paths and writes that go through whole.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dos_host {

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

}  // namespace dos_host
