"""The sysop's page: every node's screen in headless chromium with two
telnet callers on (a screenshot kept), keys that reach a door only once its
keyboard is taken, a kick that ends a call, the addresses serve refuses, and
a Unix socket of mode 0600 that answers only this machine's own page."""

import http.client
import json
import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile
import unittest

import websocket

import test_web
import transport_host as th

OPTS = None


class UnixHttp(http.client.HTTPConnection):
    def __init__(self, path):
        super().__init__("localhost", timeout=10)
        self.path = path

    def connect(self):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(10)
        self.sock.connect(self.path)


class SysopPage(unittest.TestCase):
    def setUp(self):
        self.port = th.free_port()
        self.host = th.Host(OPTS, ["--sysop-web", "127.0.0.1:%d" % self.port,
                                   "--web-title", "The Test BBS", "--nodes", "1-4"])
        self.addCleanup(self.host.stop)
        self.callers = []
        for name in ("Ann", "Bob"):
            caller = th.Telnet(self.host.ports["telnet"])
            self.addCleanup(caller.close)
            caller.log_in(name)
            self.callers.append(caller)
        self.browser = test_web.Browser()
        self.addCleanup(self.browser.quit)
        self.browser.open("http://127.0.0.1:%d/" % self.port)

    def screen(self, node):
        return self.browser.evaluate(
            "(() => { const t = window.sysopScreens && window.sysopScreens[%d];"
            " if (!t) return ''; const b = t.buffer.active; let s = [];"
            " for (let i = 0; i < t.rows; i++) {"
            " s.push(b.getLine(b.viewportY + i).translateToString(true)); }"
            " return s.join('\\n'); })()" % node) or ""

    def wait_screen(self, node, text):
        return th.wait_until(lambda: text in self.screen(node), 30, 0.1)

    def click(self, node, button):
        self.browser.evaluate("document.querySelector('[data-node=\"%d\"] .%s').click()"
                              % (node, button))

    def test_both_screens_are_drawn_and_keys_go_only_where_the_keyboard_was_taken(self):
        # Each node's local screen: the door's menu and the status line
        # with the caller's name.
        for node, name in ((1, "Ann"), (2, "Bob")):
            self.assertTrue(self.wait_screen(node, th.DOOR_MENU), self.screen(node))
            self.assertTrue(self.wait_screen(node, name), self.screen(node))
        self.assertEqual(self.browser.evaluate("document.title"),
                         "The Test BBS: the sysop's view")
        self.browser.resize(1300, 760)  # the two screens side by side
        self.browser.screenshot(os.path.join(OPTS.artifacts, "sysop-web.png"))

        # Read-only: a key typed on node 1's screen reaches no door.
        self.browser.evaluate("window.sysopScreens[1].focus()")
        self.browser.type("V")
        self.assertFalse(self.callers[0].wait_for("The well is dry.", 2))

        self.click(1, "keyboard")
        self.assertTrue(th.wait_until(lambda: self.browser.evaluate(
            "document.querySelector('[data-node=\"1\"]').classList.contains('keyboard')")))
        self.browser.type("V")
        self.assertTrue(self.callers[0].wait_for("The well is dry."), self.callers[0].received)
        self.assertTrue(self.wait_screen(1, "The well is dry."), self.screen(1))
        self.assertNotIn(b"The well is dry.", self.callers[1].received)

    def test_kick_ends_that_call_and_no_other(self):
        self.assertTrue(self.wait_screen(2, "Bob"), self.screen(2))
        self.browser.evaluate("window.prompt = () => 'Time to go, Bob.'")
        self.click(2, "kick")
        bob = self.callers[1]
        self.assertTrue(th.wait_until(lambda: not bob._pump(0.2), 30), bob.received)
        self.assertIn(b"Time to go, Bob.", bob.received)
        self.assertTrue(th.wait_until(lambda: self.browser.evaluate(
            "document.getElementById('action').textContent") == "Node 2: Kicked."))
        self.callers[0].send("V")
        self.assertTrue(self.callers[0].wait_for("The well is dry."), self.callers[0].received)


class Addresses(unittest.TestCase):
    def test_addresses_other_than_this_machines_are_refused_in_one_line(self):
        bbs = tempfile.mkdtemp(prefix="sysop-web-")
        self.addCleanup(shutil.rmtree, bbs, True)
        for address in ("0.0.0.0:8080", "192.0.2.1:8080", "[::]:8080", "127.0.0.1",
                        "localhost:0", "localhost:99999", "unix:relative.sock", "unix:", ""):
            with self.subTest(address=address):
                run = subprocess.run(
                    [os.path.join(OPTS.bin, "doorhost"), "serve", "--bbs", bbs,
                     "--sysop-web", address], capture_output=True, text=True, timeout=30)
                self.assertEqual(run.returncode, 2, run.stderr)
                self.assertIn("--sysop-web", run.stderr.splitlines()[0])

    def test_a_unix_socket_is_the_users_alone_and_answers_only_the_pages_own_origin(self):
        directory = tempfile.mkdtemp(prefix="sysop-web-")
        self.addCleanup(shutil.rmtree, directory, True)
        path = os.path.join(directory, "sysop.sock")
        host = th.Host(OPTS, ["--sysop-web", "unix:" + path])
        self.addCleanup(host.stop)
        self.assertTrue(th.wait_until(lambda: os.path.exists(path)))
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)

        connection = UnixHttp(path)
        connection.request("GET", "/")
        response = connection.getresponse()
        self.assertEqual(response.status, 200)
        self.assertIn("script-src 'self'", response.getheader("content-security-policy"))
        self.assertIn(b"sysop.js", response.read())
        connection.close()
        # A site's name pointed at this machine gets nothing.
        connection = UnixHttp(path)
        connection.request("GET", "/", headers={"Host": "bbs.example.org"})
        self.assertEqual(connection.getresponse().status, 403)
        connection.close()

        def board(origin):
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.connect(path)
            return websocket.create_connection("ws://localhost:8080/board", socket=sock,
                                               timeout=10, origin=origin,
                                               subprotocols=["rumours-sysop"])
        ws = board("http://localhost:8080")
        message = json.loads(ws.recv())
        self.assertEqual([message["first"], message["last"]], [1, 32])
        self.assertEqual(message["consoles"], [])
        ws.close()
        with self.assertRaises(websocket.WebSocketException):
            board("http://evil.example")


if __name__ == "__main__":
    OPTS = th.options()
    test_web.OPTS = OPTS
    if not OPTS.xterm_built_in:
        print("skipped: doorhost was built without xterm.js")
        sys.exit(th.SKIPPED)
    unittest.main(argv=sys.argv[:1], verbosity=2)
