#pragma once

// The local screen: where text screen memory is and whether writing it must
// wait for the display's retrace. ScreenWrite stores characters straight into
// screen memory; it calls neither the BIOS nor the console and never moves
// the hardware cursor.

#include <cstdint>
#include <string_view>

#include "formats/counted_string.h"
#include "image/program_image.h"

// Display adapters, as DetectAdapter reports them.
inline constexpr std::uint8_t kAdapterMono = 0;
inline constexpr std::uint8_t kAdapterCga = 1;
inline constexpr std::uint8_t kAdapterEga = 2;
inline constexpr std::uint8_t kAdapterMcga = 3;
inline constexpr std::uint8_t kAdapterVga = 4;

// Screen memory segments: monochrome text (video mode 7) and colour text.
inline constexpr std::uint16_t kMonoSegment = 0xB000;
inline constexpr std::uint16_t kColourSegment = 0xB800;

// The CGA status port; bit 0 is the horizontal and bit 3 the vertical retrace.
inline constexpr std::uint16_t kCgaStatusPort = 0x3DA;

// The segment, the adapter and the retrace wait (VideoState, a part of the
// program image).
inline VideoState& videoState = programImage.screen.videoState;

// Reads the video mode, picks the segment (B000h in mode 7, else B800h),
// detects the adapter and turns the retrace wait on for a CGA. Run once at
// start-up, right after the console; later mode changes are not followed.
void VideoInit();

// The adapter, from BIOS video calls only (VGA state size, MCGA addressing,
// EGA information, then the mode). Changes nothing on the screen.
std::uint8_t DetectAdapter();

// Stores the text's characters with the attribute into consecutive cells
// from the 1-based row and column: 160 bytes a row, no bounds check, so text
// past column 80 goes on in the next row. An empty text writes nothing.
void ScreenWrite(const Text& text, std::uint8_t row, std::uint8_t column, std::uint8_t attribute);
// The same for a piece of a text (at most 255 characters are written).
void ScreenWriteChars(std::string_view chars, std::uint8_t row, std::uint8_t column,
                      std::uint8_t attribute);
