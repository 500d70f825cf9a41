// Placing both cursors at once: the caller's sequence and the local cursor.

#include "door/output/cursor_position.h"

#include <gtest/gtest.h>

#include "door/door_fixture.h"
#include "door/state/door_session.h"
#include "platform/console.h"

namespace {

class CursorPositionTest : public DoorFixture {};

TEST_F(CursorPositionTest, GotoRowColMovesTheCallersCursorAndTheLocalOneInEitherMode) {
  for (const char* mode : {"ANS", "ASC"}) {
    SCOPED_TRACE(mode);
    drop.SetGraphics(mode);
    ASSERT_TRUE(Start());
    CallerBytes();

    // The row comes first here and in the caller's sequence, while the local checks name X, the
    // column, first. Unequal values, 13 and 23, expose a swap. The sequence goes out in ASC mode
    // as well.
    GotoRowCol(13, 23);

    EXPECT_EQ(CallerBytes(), "\x1b[13;23H");
    EXPECT_EQ(ConsoleWhereX(), 23);
    EXPECT_EQ(ConsoleWhereY(), 13);
    EXPECT_EQ(doorSession.cursorX, 23);
    EXPECT_EQ(doorSession.cursorY, 13);
    testMachine.reset();
  }
}

}  // namespace
