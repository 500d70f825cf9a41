"""serve's SSH algorithms as ssh-audit (Debian's ssh-audit) judges them:
nothing it fails and nothing it counts weak. Skipped without ssh-audit."""

import re
import shutil
import subprocess
import sys
import unittest

import transport_host as th

OPTS = None
# ssh-audit's exit code when it found something to fail.
AUDIT_FAILED = 3


class Audit(unittest.TestCase):
    def test_the_server_offers_nothing_the_audit_fails_or_counts_weak(self):
        host = th.Host(OPTS, ["--ssh", "127.0.0.1:0"])
        self.addCleanup(host.stop)
        result = subprocess.run(["ssh-audit", "-n", "-p", str(host.ports["ssh"]), "127.0.0.1"],
                                capture_output=True, text=True, timeout=60)
        report = result.stdout
        self.assertNotEqual(result.returncode, AUDIT_FAILED, report)
        offered = {}
        for kind, name in re.findall(r"^\((kex|key|enc|mac)\) (\S+)", report, re.M):
            offered.setdefault(kind, []).append(name)
        self.assertEqual(sorted(offered), ["enc", "kex", "key", "mac"], report)
        # An audit older than an algorithm says only that it does not know
        # it (the strict key exchange's marker, for one).
        for line in re.findall(r"^.*\[(?:fail|warn)\].*$", report, re.M):
            with self.subTest(line=line):
                self.assertTrue(line.endswith("[warn] unknown algorithm"), report)
        self.assertIn("curve25519-sha256", offered["kex"])
        self.assertEqual([kex for kex in offered["kex"] if "nistp" in kex or "sha1" in kex], [])
        self.assertIn("chacha20-poly1305@openssh.com", offered["enc"])
        self.assertEqual([mac for mac in offered["mac"] if not mac.endswith("-etm@openssh.com")],
                         [])


if __name__ == "__main__":
    OPTS = th.options()
    if not shutil.which("ssh-audit"):
        print("skipped: ssh-audit is not installed (Debian's ssh-audit)")
        sys.exit(th.SKIPPED)
    sys.argv = sys.argv[:1]
    unittest.main(verbosity=2)
