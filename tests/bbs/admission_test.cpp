// The cap on connections without a node: on each way in, per address, and
// released when the notice end of the pipe is closed (the caller took a node,
// or the connection's process ended).

#include "bbs/transports/admission.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(AdmissionCap, CapsEachWayAndPerAddressAndReleasesWhenTheCallLetsGo) {
  AdmissionCap admission(/*maxWaiting=*/3, /*maxPerAddress=*/2);
  int a1 = admission.Count("10.0.0.1");
  int a2 = admission.Count("10.0.0.1");
  ASSERT_GE(a1, 0);
  ASSERT_GE(a2, 0);
  EXPECT_EQ(admission.Refusal("10.0.0.1"),
            "2 callers from 10.0.0.1 have no node yet (--max-per-address 2)");
  EXPECT_EQ(admission.Refusal("10.0.0.2"), "");
  int b1 = admission.Count("10.0.0.2");
  EXPECT_EQ(admission.Refusal("10.0.0.3"),
            "3 telnet connections have no node yet (--max-unlogged 3)");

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

TEST(AdmissionCap, AFloodOnOneWayInLeavesTheOthersOpen) {
  AdmissionCap admission(/*maxWaiting=*/4, /*maxPerAddress=*/2);
  std::vector<int> flood;
  for (const char* address : {"10.0.0.1", "10.0.0.2"}) {
    for (int i = 0; i < 2; ++i) flood.push_back(admission.Count(address, WayIn::kSsh));
  }
  EXPECT_EQ(admission.Refusal("10.0.0.9", WayIn::kSsh),
            "4 ssh connections have no node yet (--max-unlogged 4)");
  EXPECT_EQ(admission.Refusal("10.0.0.9", WayIn::kTelnet), "");
  EXPECT_EQ(admission.Refusal("10.0.0.9", WayIn::kWeb), "");
  // From a flooding address, telnet shares the callers' allowance with SSH;
  // a browser there has its own.
  EXPECT_EQ(admission.Refusal("10.0.0.1", WayIn::kTelnet),
            "2 callers from 10.0.0.1 have no node yet (--max-per-address 2)");
  EXPECT_EQ(admission.Refusal("10.0.0.1", WayIn::kWeb), "");
  // The other ways fill to their own caps.
  std::vector<int> telnet;
  for (const char* address : {"10.0.0.3", "10.0.0.3", "10.0.0.4", "10.0.0.4"}) {
    telnet.push_back(admission.Count(address, WayIn::kTelnet));
  }
  EXPECT_EQ(admission.Refusal("10.0.0.9", WayIn::kTelnet),
            "4 telnet connections have no node yet (--max-unlogged 4)");
  EXPECT_EQ(admission.waitingOn(WayIn::kSsh), 4u);
  EXPECT_EQ(admission.waiting(), 8u);

  AdmissionCap::CloseNoticeEnd(flood.front());
  admission.Collect();
  EXPECT_EQ(admission.Refusal("10.0.0.9", WayIn::kSsh), "");
  EXPECT_EQ(admission.waitingFrom("10.0.0.1", WayIn::kTelnet), 1u);
  for (int fd : flood) AdmissionCap::CloseNoticeEnd(fd == flood.front() ? -1 : fd);
  for (int fd : telnet) AdmissionCap::CloseNoticeEnd(fd);
}

}  // namespace
