/*
 * Switches the capture of a session to a per-node disk file on or off: the flag flips first, and
 * its new value decides whether the file is opened or closed.
 */
#include "door/input/capture_file.h"

#include "door/session/door_session.h"
#include "door/session/node_records.h"
#include "door/session/text_helpers.h"
#include "platform/rtl.h"

void OpenCapture() {
  DoorSession& s = doorSession;
  // The directory text is used as it stands, a trailing backslash included.
  Text name = s.hostConfig.CaptureDir() + "\\KVCAP" + IntToText(s.nodeNumber) + ".CAP";
  Assign(s.captureFile, name.View());
  // Rewrite would empty an existing file, so one left by an earlier capture on this node is
  // extended instead.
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
