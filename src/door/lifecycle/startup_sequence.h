#pragma once

// The layers' start-up, in their fixed order, each finishing before the next:
// the local screen, the port framework (with its exit clean-up), the UART
// driver, the tick timer and last the door session. The run-time and the
// console are ready as soon as the machine exists. The program's entry point
// calls this first, on a freshly reset program image (ResetProgramImage); it
// returns only with the session open.
void DoorLayersStartup();
