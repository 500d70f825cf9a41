/*
 * Builds one ANSI positioning sequence, row first, and sends it raw.
 */
#include "door/output/cursor_position.h"

#include "door/output/output_path.h"
#include "door/state/text_helpers.h"

void GotoRowCol(std::int16_t row, std::int16_t col) {
  DoorSendRaw(Text("\x1b[") + IntToText(row) + ";" + IntToText(col) + "H");
}
