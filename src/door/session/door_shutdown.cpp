#include "door/session/door_shutdown.h"

#include "comm/serial.h"
#include "door/input/time_accounting.h"
#include "door/session/door_session.h"
#include "door/session/text_helpers.h"
#include "platform/dos.h"
#include "platform/rtl.h"

namespace {

// Writes the record to a new file beside the drop file, commits it to the
// disk and renames it over the drop file: the host BBS finds the old record
// or the new one, never a torn or empty file.
void WriteDropFile() {
  DoorSession& s = doorSession;
  Text node = IntToText(s.nodeNumber);
  Text dropName = s.hostConfig.DropFileDir() + "\\KVDOOR." + node;
  Text newName = s.hostConfig.DropFileDir() + "\\KVDR" + node + ".NEW";

  AssignRecord(s.dropFile, newName.View());
  RewriteRecord(s.dropFile, DropFileRecord::kSize);
  WriteRecord(s.dropFile, s.dropRecord.bytes);
  std::uint16_t error = DosCommit(s.dropFile.handle);
  if (error != dos_error::kOk) RunError(error, newName.View());
  CloseRecord(s.dropFile);

  error = DosRename(newName.Str().c_str(), dropName.Str().c_str());
  if (error != dos_error::kOk) RunError(error, dropName.View());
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
