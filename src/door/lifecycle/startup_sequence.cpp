#include "door/lifecycle/startup_sequence.h"

#include "comm/serial.h"
#include "door/lifecycle/door_startup.h"
#include "screen/video.h"

void DoorLayersStartup() {
  VideoInit();
  PortFrameworkInit();
  UartDriverInit();
  TickTimerInit();
  DoorInit();
}
