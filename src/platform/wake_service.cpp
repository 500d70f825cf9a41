/*
 * Passes a waiting program's ticks to the wake plan of the current machine's clock; both calls run
 * the machine's Boundary before they touch the plan.
 */
#include "platform/wake_service.h"

#include "platform/machine.h"

void BiosWakeAtTick(std::uint32_t tick, WakeFor what) {
  Machine& machine = CurrentMachine();
  machine.Boundary();
  machine.clock().wakePlan().RequestWake(tick, what == WakeFor::kLocalScreen
                                                   ? WakePlan::Kind::kLocalScreen
                                                   : WakePlan::Kind::kProgram);
}

void BiosTimerRunning(std::uint32_t lastTick) {
  Machine& machine = CurrentMachine();
  machine.Boundary();
  machine.clock().wakePlan().TimerRuns(lastTick);
}
