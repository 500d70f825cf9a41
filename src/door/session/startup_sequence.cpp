/*
 * Starts the video, port, UART and timer layers, then the door.
 */
#include "door/session/startup_sequence.h"

#include "comm/serial.h"
#include "door/session/door_startup.h"
#include "screen/video.h"

void DoorLayersStartup() {
  VideoInit();
  PortFrameworkInit();
  UartDriverInit();
  TickTimerInit();
  DoorInit();
}
