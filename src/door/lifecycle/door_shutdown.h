#pragma once

// Handing the caller back to the host BBS at an end that the door layer
// chooses: the capture file closed, the time left stored, the drop file
// rewritten, the port drained for at most 100 ticks and closed with DTR and
// RTS left up. The caller exits with code 0 right after it.
//
// The drop file is replaced atomically: the record goes to a new file in the
// same directory, which is committed to the disk and then renamed over the
// drop file, so the host BBS finds the old record or the new one, never a
// torn or empty file. A failing write is a run-time I/O error stop that
// leaves the old drop file as it was.

#include <cstdint>

// Ticks that the shutdown waits for the output ring to empty.
inline constexpr std::uint32_t kShutdownDrainTicks = 100;

void DoorShutdown();
