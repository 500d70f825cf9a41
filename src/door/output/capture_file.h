#pragma once

// The capture file: a transcript of everything sent to the caller, one file
// per node (captureDir + "\KVCAP" + node + ".CAP"), always appended to.
// DoorTransmit writes to it while the drop record's captureOn is set; the
// shutdown closes it.

// Puts the capture file's close into the exit chain, so that a session that
// ends without the shutdown (the door's own goodbye, a prompt, a run-time
// error stop) still gets its buffered transcript onto the disk. The start-up
// calls it once, before capture can first be opened.
void InstallCaptureClose();

// Binds doorSession.captureFile to the node's capture file and opens it for
// appending when it exists, else creates it empty. A failure is a run-time
// I/O error stop.
void OpenCapture();

// Alt-Q: inverts captureOn, then opens the capture file when capture is now
// on and closes it when it is now off. The caller refreshes the status line.
void ToggleCapture();
