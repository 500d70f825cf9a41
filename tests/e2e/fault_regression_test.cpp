// Inputs that the fuzz targets found to break a parser, kept as tests so the
// fault stays mended. Each runs the unit the way its target did; under the
// sanitizer build an out-of-bounds access fails the test outright.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outside/terminal_keys.h"

namespace {

// A terminal sequence with more parameters than the decoder keeps (found by
// the terminal-keys target): the extra numbers are dropped, the sequence is
// skipped as unknown, and the keys after it still arrive.
TEST(FuzzRegression, TerminalSequenceWithManyParametersIsSkipped) {
  const std::vector<std::string> sequences = {
      "\x1b[23;3;23;3;23~",
      "\x1b[1;2;3;4;5;6;7;8;99999999~",
      "\x1b[;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;9A",
  };
  for (const std::string& sequence : sequences) {
    SCOPED_TRACE(sequence.substr(1));
    KeyDecoder decoder;
    std::vector<BiosKey> keys;
    decoder.Feed(sequence + "ab", keys);
    decoder.Expire(keys);
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[keys.size() - 2].character, 'a');
    EXPECT_EQ(keys.back().character, 'b');
    EXPECT_FALSE(decoder.Pending());
  }
}

}  // namespace
