#pragma once

// The wake-up service of the virtual PC: how a program that waits in a loop
// of polls tells the machine when it next has something to do, so that its
// idle calls sleep until then, or until the caller, the sysop or a signal
// does something, instead of waking at every timer tick. A program that
// asks for nothing gets what a PC gives: every idle call ends by the next
// tick. The BIOS tick count follows the clock as always, so a program that
// wakes later than a tick sees the time that has passed.

#include <cstdint>

enum class WakeFor : std::uint8_t {
  kProgram,      // the program's behaviour can change at the tick
  kLocalScreen,  // only the local screen changes: it counts while a sysop sees it
};

// The next idle call may sleep until the BIOS tick count reaches `tick`.
// The request holds for that one idle call, so a program asks again before
// each; of several requests the earliest holds. A tick that has come or
// passed ends the idle call at once.
void BiosWakeAtTick(std::uint32_t tick, WakeFor what = WakeFor::kProgram);

// A timer runs through tick `lastTick`: no idle call sleeps past the start of
// the tick after it, whatever was asked, so code that tests the timer sees it
// expire on time. (An idle call that was asked for nothing ends by the next
// tick in any case.)
void BiosTimerRunning(std::uint32_t lastTick);
