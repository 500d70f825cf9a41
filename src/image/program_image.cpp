#include "image/program_image.h"

#include <type_traits>

// Plain records only, so that a reset is one assignment and forgets nothing
// that would need giving back.
static_assert(std::is_trivially_destructible_v<ProgramImage>);

ProgramImage programImage;

void ResetProgramImage() {
  programImage = ProgramImage{};
}
