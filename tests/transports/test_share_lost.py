"""A host whose BBS directory goes away (a network share that its client
lost, here a directory renamed away): the caller in the door is told and the
call ends, callers meanwhile are turned away with the same line, and once
the directory is back callers are taken again without a restart."""

import os
import sys
import unittest

import transport_host as th

OPTS = None
LOST = "The board's files cannot be reached; please call again later."


class ShareLost(unittest.TestCase):
    def test_calls_end_and_callers_wait_until_the_share_is_back(self):
        host = th.Host(OPTS)
        self.addCleanup(host.stop)
        ann = th.Telnet(host.ports["telnet"])
        self.addCleanup(ann.close)
        ann.log_in("Ann")
        self.assertTrue(ann.wait_for(th.DOOR_MENU), ann.received)

        away = host.bbs + ".away"
        os.rename(host.bbs, away)
        try:
            self.assertTrue(ann.wait_for(LOST), ann.received)
            self.assertTrue(host.says('name="Ann"'), host.output)
            self.assertIn("end=share-lost", host.output)
            self.assertTrue(host.says("cannot be reached; ending 1 calls"), host.errors)
            bob = th.Telnet(host.ports["telnet"])
            self.addCleanup(bob.close)
            self.assertTrue(bob.wait_for(LOST), bob.received)
            # The calls' state is on the share: who says so rather than look.
            self.assertEqual(host.ask(b'{"request":"who"}\n'),
                             {"ok": False, "error": "the BBS directory cannot be reached; "
                                                    "its calls have been ended"})
        finally:
            os.rename(away, host.bbs)

        self.assertTrue(host.says("can be reached again; taking callers"), host.errors)
        cy = th.Telnet(host.ports["telnet"])
        self.addCleanup(cy.close)
        cy.log_in("Cy")
        self.assertTrue(cy.wait_for(th.DOOR_MENU), cy.received)
        self.assertEqual([c["name"] for c in host.who()], ["Cy"])


if __name__ == "__main__":
    OPTS = th.options()
    sys.argv = sys.argv[:1]
    unittest.main(verbosity=2)
