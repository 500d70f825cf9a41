// The program image: every layer's program-wide names are parts of it, so
// that one reset gives a program as freshly loaded.

#include "image/program_image.h"

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "comm/serial.h"
#include "door/interaction/key_poll.h"
#include "door/interaction/paged_display.h"
#include "door/output/local_ansi.h"
#include "door/output/shared_text_device.h"
#include "door/state/door_session.h"
#include "screen/video.h"

namespace {

// Only its address is used, as a non-null value for a procedure pointer; the test never calls it.
std::uint16_t SomeProc(TextFile&) {
  return 0;
}

// Each variable first gets a value other than its start value, so one that the reset misses fails
// its own check below.
TEST(ProgramImageTest, OneResetPutsEveryLayersVariablesBackToTheirStartValues) {
  // Two of the globals point at this local record, and the reset clears both before it goes out of
  // scope.
  ComPort record;
  PortStatus = 12923;
  portDriver.charReady = [](ComPort*) { return true; };
  PortRegistry[1] = &record;
  portBase[0] = 0x3F8;
  portIrq[0] = 4;
  portVector[0] = 0x0C;
  videoState.snowCheck = true;
  doorSession.nodeNumber = 7;
  doorSession.port = &record;
  cursorKeys.keyUp = 1;
  localAnsi.ansiState = kAnsiSequence;
  // The last byte is the one marked, so a reset that stops short of the buffer's end shows up.
  displayBuffer[kDisplayBufferSize - 1] = 0xAA;
  firstWord = "NS";
  sharedTextProcs.openProc = SomeProc;
  app.lastKey = 'V';
  app.line = "a rumour";

  ResetProgramImage();

  EXPECT_EQ(PortStatus, 0);
  EXPECT_EQ(portDriver.charReady, nullptr);
  EXPECT_EQ(PortRegistry[1], nullptr);
  EXPECT_EQ(portBase[0], 0);
  EXPECT_EQ(portIrq[0], 0);
  EXPECT_EQ(portVector[0], 0);
  EXPECT_FALSE(videoState.snowCheck);
  EXPECT_EQ(doorSession.nodeNumber, 0);
  EXPECT_EQ(doorSession.port, nullptr);
  EXPECT_EQ(cursorKeys.keyUp, 0);
  EXPECT_EQ(localAnsi.ansiState, kAnsiText);
  EXPECT_EQ(displayBuffer[kDisplayBufferSize - 1], 0);
  EXPECT_TRUE(firstWord.Empty());
  EXPECT_EQ(sharedTextProcs.openProc, nullptr);
  EXPECT_EQ(app.lastKey, 0);
  EXPECT_TRUE(app.line.Empty());
}

}  // namespace
