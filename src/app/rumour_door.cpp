#include "app/rumour_door.h"

#include "app/menu_mode.h"
#include "app/prompt_mode.h"
#include "door/interaction/at_codes.h"
#include "door/lifecycle/startup_sequence.h"
#include "door/output/output_path.h"
#include "image/program_image.h"
#include "platform/console.h"
#include "platform/dos.h"

int RumourDoorMain() {
  ResetProgramImage();
  DoorLayersStartup();

  Text modeWord = ParamStr(2);
  if (modeWord == "menu") {
    MenuMode();
  } else if (modeWord == "prompt") {
    PromptMode();
  } else if (modeWord.Empty()) {
    DoorWriteLine("@CLS@@X09do you forget to put the parameter!");
    ConsoleDelay(300);
  } else {
    DoorWriteLine("@CLS@@X09you put bad the parameter! it must be \"menu\" or \"prompt\"");
    ConsoleDelay(300);
  }

  // The common end: no shutdown here, so the drop file stays as the host BBS
  // wrote it and the port framework's exit clean-up closes the port.
  ShowCursor();
  return 0;
}
