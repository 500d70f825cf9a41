#pragma once

// The screen writes' part of the program image: where text screen memory is
// and whether a store must wait for the display's retrace.

#include <cstdint>

struct VideoState {
  std::uint16_t videoSegment = 0;  // chosen once by VideoInit from the mode at start
  std::uint8_t adapterKind = 0;    // kAdapterMono to kAdapterVga
  bool snowCheck = false;          // a CGA: every store waits for a retrace
};

struct ScreenImage {
  VideoState videoState;
};
