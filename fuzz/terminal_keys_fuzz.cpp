// The sysop terminal's key decoder fed any bytes: cut into pieces anywhere
// (as a terminal's writes arrive), it gives the same keys and the same
// window size report as in one piece, a reported size is within 1 to 9999
// both ways, and after Expire nothing is left waiting.
//
// Input: two cut positions, then the terminal's bytes.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "outside/terminal_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  std::size_t cutA = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
  std::size_t cutB = bytes.empty() ? 0 : data[1] % (bytes.size() + 1);
  if (cutA > cutB) std::swap(cutA, cutB);

  KeyDecoder whole, pieces;
  std::vector<BiosKey> wholeKeys, pieceKeys;
  whole.Feed(bytes, wholeKeys);
  whole.Expire(wholeKeys);
  pieces.Feed(bytes.substr(0, cutA), pieceKeys);
  pieces.Feed(bytes.substr(cutA, cutB - cutA), pieceKeys);
  pieces.Feed(bytes.substr(cutB), pieceKeys);
  pieces.Expire(pieceKeys);
  if (wholeKeys != pieceKeys) std::abort();
  if (whole.Pending() || pieces.Pending()) std::abort();
  const std::optional<TerminalSize> window = whole.TakeReportedSize();
  if (window != pieces.TakeReportedSize()) std::abort();
  if (window &&
      (window->columns < 1 || window->columns > 9999 || window->rows < 1 || window->rows > 9999)) {
    std::abort();
  }
  return 0;
}
