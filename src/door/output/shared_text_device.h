#pragma once

// A text-file device that opens its file through DOS with the current
// FileAccessMode(), so the code that opens it chooses access and sharing
// (DoorShowFile opens with read and write, deny none). It plugs into the
// run-time's text files: line reading, the end-of-file test, buffer
// replacement and close work as for any text file.

#include "formats/counted_string.h"
#include "image/program_image.h"
#include "platform/rtl.h"

// The device's routines (open, read, flush, close). Each takes the text-file
// variable and returns 0 or the DOS error code unchanged, which the run-time
// turns into an I/O error. The record, SharedTextDevice, is part of the
// program image.
inline SharedTextDevice& sharedTextProcs = programImage.door.sharedTextProcs;

// Fills sharedTextProcs; the door's initialisation calls it first.
void InitSharedTextDevice();

// Binds the variable to the name through the device: closed, no handle, its
// own 128-byte buffer, the device's open routine. A name of 80 characters or
// more does not fit the name field: the later open fails with
// dos_error::kInvalidName instead of opening a cut name.
void AssignShared(TextFile& file, Text name);
