// The cap on connections without a node: in all, per address, and released
// when the notice end of the pipe is closed (the caller took a node, or the
// connection's process ended).

#include "bbs/transports/admission.h"

#include <gtest/gtest.h>

namespace {

TEST(AdmissionCap, CapsInAllAndPerAddressAndReleasesWhenTheCallLetsGo) {
  AdmissionCap admission(/*maxWaiting=*/3, /*maxPerAddress=*/2);
  int a1 = admission.Count("10.0.0.1");
  int a2 = admission.Count("10.0.0.1");
  ASSERT_GE(a1, 0);
  ASSERT_GE(a2, 0);
  EXPECT_EQ(admission.Refusal("10.0.0.1"),
            "2 callers from 10.0.0.1 have no node yet (--max-per-address 2)");
  EXPECT_EQ(admission.Refusal("10.0.0.2"), "");
  int b1 = admission.Count("10.0.0.2");
  EXPECT_EQ(admission.Refusal("10.0.0.3"), "3 callers have no node yet (--max-unlogged 3)");

  // Nothing is released before the call lets go.
  admission.Collect();
  EXPECT_EQ(admission.waiting(), 3u);
  AdmissionCap::CloseNoticeEnd(a1);
  admission.Collect();
  EXPECT_EQ(admission.waiting(), 2u);
  EXPECT_EQ(admission.waitingFrom("10.0.0.1"), 1u);
  EXPECT_EQ(admission.Refusal("10.0.0.1"), "");
  EXPECT_EQ(admission.Refusal("10.0.0.3"), "");

  AdmissionCap::CloseNoticeEnd(a2);
  AdmissionCap::CloseNoticeEnd(b1);
  admission.Collect();
  EXPECT_EQ(admission.waiting(), 0u);
  EXPECT_EQ(admission.waitingFrom("10.0.0.1"), 0u);
}

}  // namespace
