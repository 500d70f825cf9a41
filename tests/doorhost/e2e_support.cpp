// The whole-program helpers of tests/e2e, compiled into this test program as
// well, since the doorhost tests start the same binaries the same way.
#include "e2e/door_process.cpp"  // NOLINT(bugprone-suspicious-include)
