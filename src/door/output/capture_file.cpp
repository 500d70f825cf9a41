#include "door/output/capture_file.h"

#include "door/state/door_session.h"
#include "door/state/text_helpers.h"
#include "formats/node_records.h"
#include "image/program_image.h"
#include "platform/rtl.h"

namespace {

// The exit routine that was in front of the close; the close hands back to it.
ExitRoutine& previousExitProc = programImage.door.previousExitProc;

// Runs once at the program's end. The shutdown has closed the file already
// when it ran; otherwise the transcript's last buffer is still in memory.
void CaptureExitClose() {
  SetExitProc(previousExitProc);
  if (doorSession.captureFile.mode == kFileOutput) Close(doorSession.captureFile);
}

}  // namespace

void InstallCaptureClose() {
  if (GetExitProc() == CaptureExitClose) return;
  previousExitProc = GetExitProc();
  SetExitProc(CaptureExitClose);
}

void OpenCapture() {
  DoorSession& s = doorSession;
  // The directory text is used as it stands, a trailing backslash included.
  Text name = s.hostConfig.CaptureDir() + "\\KVCAP" + IntToText(s.nodeNumber) + ".CAP";
  Assign(s.captureFile, name.View());
  if (FileExists(name)) {
    Append(s.captureFile);
  } else {
    Rewrite(s.captureFile);
  }
}

void ToggleCapture() {
  std::uint8_t& captureOn = doorSession.dropRecord.CaptureOn();
  ToggleFlag(captureOn);
  if (captureOn != 0) {
    OpenCapture();
  } else {
    Close(doorSession.captureFile);
  }
}
