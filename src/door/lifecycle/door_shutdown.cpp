#include "door/lifecycle/door_shutdown.h"

#include "comm/serial.h"
#include "door/interaction/time_accounting.h"
#include "door/state/door_session.h"
#include "door/state/text_helpers.h"
#include "platform/rtl.h"

namespace {

// Creating the drop file anew writes the record beside the old one and puts
// it in the old one's place at the close, or writes it over the old one
// where no second file fits beside it (a directory the door may not write, a
// full disk): the host BBS finds the old record or the new one, never a torn
// or empty file, and the file keeps its owner and mode.
void WriteDropFile() {
  DoorSession& s = doorSession;
  Text dropName =
      s.hostConfig.DropFileDir() + "\\" + DropFileRecord::kFileName + IntToText(s.nodeNumber);
  AssignRecord(s.dropFile, dropName.View());
  RewriteRecord(s.dropFile, DropFileRecord::kSize);
  WriteRecord(s.dropFile, s.dropRecord.bytes);
  CloseRecord(s.dropFile);
}

}  // namespace

void DoorShutdown() {
  DoorSession& s = doorSession;
  if (s.dropRecord.CaptureOn() != 0) Close(s.captureFile);

  s.dropRecord.SetTimeLeftSeconds(SecondsLeft());
  WriteDropFile();

  if (s.dropRecord.LocalMode() == 0) {
    DrainOutput(s.port, kShutdownDrainTicks);
    // The start-up cleared the options that restore the UART and drop the
    // modem lines, so the close leaves DTR and RTS up and the call with the
    // host BBS.
    ClosePort(s.port);
  }
}
