// The editing and function keys of today's terminals reach the real door over
// a telnet line as the keys it reads: no part of their sequences is typed.

#include <gtest/gtest.h>

#include "e2e/door_process.h"

namespace e2e {
namespace {

TEST(EditingKeysOverTelnet, DeleteErasesAndOtherKeysTypeNothingInARumour) {
  TestBbs bbs;
  bbs.MakeConfig();
  bbs.MakeDrop();
  bbs.UseDemoDoorFiles();
  bbs.WriteRumours(NumberedRumours(3));
  const std::uint16_t port = FreePort();
  ProcessOptions options = DoorOptions(bbs, {"1", "menu"});
  options.env["DOOR_COM1"] = "listen:127.0.0.1:" + std::to_string(port);
  Process door(options);
  TelnetClient caller;
  ASSERT_TRUE(caller.Connect(port));
  ASSERT_TRUE(caller.WaitFor(kMenuText)) << caller.received();

  caller.Send("A");
  ASSERT_TRUE(caller.WaitFor("you must use @-CODES for the colors"));
  // Delete erases the x; PgUp, F5, Home (as PuTTY sends it), Up in the
  // application form and the Linux console's F1 type nothing; Esc followed
  // at once by "!" is Esc, which the input ignores, and then "!".
  caller.Send(
      "@X0Ehellox\x1b[3~ wor"
      "\x1b[5~\x1b[15~\x1b[1~\x1bOA\x1b[[A"
      "ld\x1b!\r");
  ASSERT_TRUE(caller.WaitFor("save this crap? [y,n]")) << caller.received();
  caller.Send("Y");
  ASSERT_TRUE(caller.WaitFor(kMenuText, 10000, caller.received().find("save this crap")));
  EXPECT_EQ(ReadFile(bbs.doorDir() / "vornhald.dat"),
            NumberedRumours(3) + "@X06@X0Ehello world!\r\n");

  caller.Send("G");
  EXPECT_TRUE(caller.WaitForClose(15000));
  EXPECT_EQ(door.Wait(), 0) << door.errors();
}

}  // namespace
}  // namespace e2e
