"""Callers from a web browser: the page in headless chromium driven through
its DevTools protocol (menu box drawing, V, A, a telnet caller who sees the
rumour, the node freed when the tab closes, a screenshot kept), the page
fitted to phone, tablet and desktop windows with its key row, a long paste,
what the endpoint refuses or leaves out, keys held back while the call
cannot take them, a slow browser's Ctrl-C that stops a long listing, a call
of two processes that a stop ends with the goodbye, and a flood that does
not keep browsers elsewhere out."""

import base64
import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import websocket

import transport_host as th

OPTS = None


class Browser:
    """Headless chromium and one DevTools connection to a page of it."""

    def __init__(self):
        binary = os.environ.get("CHROMIUM") or shutil.which("chromium") or \
            shutil.which("chromium-browser")
        if not binary:
            raise unittest.SkipTest("no chromium (set CHROMIUM)")
        self.profile = tempfile.mkdtemp(prefix="transports-chromium-")
        args = [binary, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update",
                "--disable-sync", "--user-data-dir=" + self.profile,
                "--remote-debugging-port=0", "--window-size=900,700", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        text=True, start_new_session=True)
        self.port = None
        for line in self.process.stderr:
            found = re.search(r"DevTools listening on ws://127\.0\.0\.1:(\d+)/", line)
            if found:
                self.port = int(found.group(1))
                break
        if self.port is None:
            raise AssertionError("chromium did not start")
        self.page = None
        self.next_id = 0
        self.events = []

    def _request(self, method, path):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            connection.request(method, path)
            return connection.getresponse().read()
        finally:
            connection.close()

    def open(self, url):
        """A new tab that loads url, its network watched from the start."""
        target = json.loads(self._request("PUT", "/json/new?about:blank"))
        self.target = target["id"]
        self.page = websocket.create_connection(target["webSocketDebuggerUrl"], timeout=30,
                                                suppress_origin=True)
        self.call("Network.enable")
        self.call("Page.navigate", url=url)

    def call(self, method, **params):
        self.next_id += 1
        self.page.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = json.loads(self.page.recv())
            if reply.get("id") == self.next_id:
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def responses(self):
        """(url, status) of every response the tab has had so far."""
        self.call("Runtime.evaluate", expression="0")
        return [(e["params"]["response"]["url"], e["params"]["response"]["status"])
                for e in self.events if e["method"] == "Network.responseReceived"]

    def resize(self, width, height):
        """As a phone or tablet below 800 pixels: touch, no hover."""
        touch = width < 800
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=2 if touch else 1, mobile=touch)
        self.call("Emulation.setTouchEmulationEnabled", enabled=touch)

    def box(self, selector):
        return self.evaluate("(() => { const e = document.querySelector(%s);"
                             " const r = e.getBoundingClientRect();"
                             " return [r.left, r.top, r.right, r.bottom,"
                             " getComputedStyle(e).display]; })()" % json.dumps(selector))

    def record_sent(self, swallow):
        """Keeps what the page sends on its socket in window.sent; with
        swallow it goes no further."""
        self.evaluate("(() => { window.sent = []; const send = WebSocket.prototype.send;"
                      " window.unrecord = () => { WebSocket.prototype.send = send; };"
                      " WebSocket.prototype.send = function (d) { window.sent.push(d);"
                      " if (!%s) return send.call(this, d); }; })()"
                      % ("true" if swallow else "false"))

    def sent(self):
        sent = self.evaluate("window.sent.filter(d => typeof d === 'string')")
        self.evaluate("window.unrecord()")
        return sent

    def evaluate(self, expression, await_promise=False):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=await_promise)
        return result.get("result", {}).get("value")

    def screen(self):
        return self.evaluate(
            "(() => { const t = window.bbsTerminal; if (!t) return ''; const b = t.buffer.active;"
            " let s = []; for (let i = 0; i < t.rows; i++) {"
            " s.push(b.getLine(b.viewportY + i).translateToString(true)); }"
            " return s.join('\\n'); })()") or ""

    def wait_for(self, text, timeout=30.0):
        return th.wait_until(lambda: text in self.screen(), timeout, 0.1)

    def type(self, text):
        for ch in text:
            if ch == "\r":
                self.call("Input.dispatchKeyEvent", type="keyDown", key="Enter", code="Enter",
                          windowsVirtualKeyCode=13, text="\r")
                self.call("Input.dispatchKeyEvent", type="keyUp", key="Enter", code="Enter",
                          windowsVirtualKeyCode=13)
            else:
                self.call("Input.dispatchKeyEvent", type="keyDown", key=ch, text=ch)
                self.call("Input.dispatchKeyEvent", type="keyUp", key=ch)

    def screenshot(self, path):
        data = self.call("Page.captureScreenshot", format="png")["data"]
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close_tab(self):
        self._request("GET", "/json/close/" + self.target)

    def quit(self):
        if self.page:
            self.page.close()
        self.process.terminate()
        try:
            self.process.wait(20)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.process.stderr.close()
        shutil.rmtree(self.profile, ignore_errors=True)


class WebCallers(unittest.TestCase):
    def setUp(self):
        # One caller without a node per address: a page load's several
        # connections count against a browser's own allowance, not that.
        self.host = th.Host(OPTS, ["--web", "127.0.0.1:0", "--web-title", "The Test BBS",
                                   "--max-per-address", "1"])
        self.port = self.host.ports["web"]
        self.addCleanup(self.host.stop)

    def socket(self, origin=None, **extra):
        origin = origin or "http://127.0.0.1:%d" % self.port
        return websocket.create_connection("ws://127.0.0.1:%d/socket" % self.port, timeout=10,
                                           origin=origin, subprotocols=["rumours"], **extra)

    def get(self, path):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            connection.request("GET", path)
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def test_the_page_in_a_browser_shows_the_menu_views_adds_and_frees_the_node(self):
        browser = Browser()
        self.addCleanup(browser.quit)
        browser.open("http://127.0.0.1:%d/" % self.port)
        self.assertTrue(browser.wait_for("What is your name?"), browser.screen())
        self.assertEqual(browser.evaluate("document.title"), "The Test BBS")
        self.assertEqual(browser.evaluate("[window.bbsTerminal.cols, window.bbsTerminal.rows]"),
                         [80, 25])
        browser.type("Dee\r")
        self.assertTrue(browser.wait_for(th.DOOR_MENU), browser.screen())
        self.assertIn("╔════", browser.screen())
        artifact = os.path.join(OPTS.artifacts, "web.png")
        browser.screenshot(artifact)
        self.assertGreater(os.path.getsize(artifact), 1000)

        browser.type("V")
        self.assertTrue(browser.wait_for("The well is dry."), browser.screen())
        browser.type(" ")
        self.assertTrue(browser.wait_for(th.DOOR_MENU), browser.screen())
        browser.type("A")
        self.assertTrue(browser.wait_for("for the colors"), browser.screen())
        browser.type("The mill is haunted\r")
        self.assertTrue(browser.wait_for("save this crap?"), browser.screen())
        browser.type("Y")
        self.assertTrue(th.wait_until(lambda: b"The mill is haunted" in self.host.rumours()))

        bob = th.Telnet(self.host.ports["telnet"])
        self.addCleanup(bob.close)
        bob.log_in("Bob")
        bob.send("V")
        self.assertTrue(bob.wait_for("The mill is haunted"), bob.received)

        # Hanging up leaves the page saying so, with a way to call again.
        browser.type("G")
        self.assertTrue(browser.wait_for("Your choice:"), browser.screen())
        browser.type("H")
        self.assertTrue(th.wait_until(
            lambda: browser.evaluate("document.getElementById('state').textContent") ==
            "Connection closed"))
        self.assertTrue(th.wait_until(lambda: self.host.node_free(1)))
        self.assertNotEqual(browser.evaluate(
            "getComputedStyle(document.getElementById('reconnect')).display"), "none")
        browser.evaluate("document.getElementById('reconnect').click()")
        self.assertTrue(browser.wait_for("What is your name?"), browser.screen())
        browser.type("Dee\r")
        self.assertTrue(browser.wait_for(th.DOOR_MENU), browser.screen())

        self.assertFalse(self.host.node_free(1))
        browser.close_tab()
        self.assertTrue(th.wait_until(lambda: self.host.node_free(1)))
        self.assertTrue(th.wait_until(lambda: self.host.output.count('name="Dee"') == 2),
                        self.host.output)
        self.assertIn("end=hangup", self.host.output)

    def test_the_page_fits_phones_tablets_and_desktops_with_a_key_row_without_a_keyboard(self):
        browser = Browser()
        self.addCleanup(browser.quit)
        browser.open("http://127.0.0.1:%d/" % self.port)
        self.assertTrue(browser.wait_for("What is your name?"), browser.screen())
        # Every file the page loads is there: no 404, the icon included.
        self.assertEqual([r for r in browser.responses() if r[1] != 200], [])
        self.assertEqual(browser.evaluate(
            "fetch(document.querySelector('link[rel=icon]').href).then(r => r.status)",
            await_promise=True), 200)

        # Each key of the row sends what the keyboard's key would; the arrows
        # follow the screen's cursor key mode.
        browser.resize(375, 667)
        click = "document.querySelector('#keys [data-key=%s]').click()"
        browser.record_sent(swallow=True)
        for key in ("esc", "ctrl-c", "left", "up", "down", "right", "enter"):
            browser.evaluate(click % key)
        browser.evaluate("new Promise(r => window.bbsTerminal.write('\\x1b[?1h', r))",
                         await_promise=True)
        browser.evaluate(click % "up")
        browser.evaluate("new Promise(r => window.bbsTerminal.write('\\x1b[?1l', r))",
                         await_promise=True)
        self.assertEqual(browser.sent(), ["\x1b", "\x03", "\x1b[D", "\x1b[A", "\x1b[B",
                                          "\x1b[C", "\r", "\x1bOA"])
        browser.type("Dee")
        browser.evaluate(click % "enter")
        self.assertTrue(browser.wait_for(th.DOOR_MENU), browser.screen())

        # Portrait and landscape phones, a tablet, a desktop: the whole
        # 80 x 25 screen in the window, and filling most of it one way.
        for width, height, keys in ((375, 667, True), (667, 375, True), (768, 1024, True),
                                    (1280, 800, False)):
            browser.resize(width, height)

            def fitted():
                left, top, right, bottom, _ = browser.box("#terminal")
                inside = left >= 0 and top >= 0 and right <= width and bottom <= height
                return inside and max((right - left) / width, (bottom - top) / height) > 0.7

            self.assertTrue(th.wait_until(fitted, 10), (width, browser.box("#terminal")))
            self.assertEqual(browser.evaluate(
                "[window.bbsTerminal.cols, window.bbsTerminal.rows]"), [80, 25])
            row = browser.box("#keys")
            if keys:
                self.assertNotEqual(row[4], "none", width)
                self.assertTrue(row[0] >= 0 and row[2] <= width and row[3] <= height,
                                (width, row))
            else:
                self.assertEqual(row[4], "none", width)
            artifact = os.path.join(OPTS.artifacts, "web-%dx%d.png" % (width, height))
            browser.screenshot(artifact)
            self.assertGreater(os.path.getsize(artifact), 1000)

    def test_a_long_paste_reaches_the_door_in_pieces_and_the_call_goes_on(self):
        browser = Browser()
        self.addCleanup(browser.quit)
        browser.open("http://127.0.0.1:%d/" % self.port)
        self.assertTrue(browser.wait_for("What is your name?"), browser.screen())
        browser.type("Dee\r")
        self.assertTrue(browser.wait_for(th.DOOR_MENU), browser.screen())
        browser.type("A")
        self.assertTrue(browser.wait_for("for the colors"), browser.screen())
        # 5000 characters, 7500 bytes of UTF-8: the door's field takes what
        # its line holds, and the call stays up.
        paste = "é" * 2500 + "x" * 2500
        browser.record_sent(swallow=False)
        browser.call("Input.insertText", text=paste)
        self.assertTrue(browser.wait_for("é" * 60), browser.screen())
        pieces = browser.sent()
        self.assertEqual("".join(pieces), paste)
        self.assertGreater(len(pieces), 1)
        self.assertTrue(all(len(p.encode()) <= 4096 for p in pieces), [len(p) for p in pieces])
        self.assertEqual(browser.evaluate("document.getElementById('state').textContent"),
                         "Connected")
        browser.type("\r")
        self.assertTrue(browser.wait_for("save this crap?"), browser.screen())
        browser.type("N")
        self.assertTrue(th.wait_until(lambda: "save this crap?" not in browser.screen()),
                        browser.screen())
        self.assertNotIn("é".encode("cp437"), self.host.rumours())

    def test_without_a_browser_build_of_xterm_the_host_refuses_to_start(self):
        stub = tempfile.mkdtemp(prefix="transports-xterm-")
        self.addCleanup(shutil.rmtree, stub)
        with open(os.path.join(stub, "xterm.js"), "w") as f:
            f.write('module.exports = require("./public/Terminal");\n')
        with open(os.path.join(stub, "xterm.css"), "w") as f:
            f.write(".xterm {}\n")
        with self.assertRaises(AssertionError) as refused:
            th.Host(OPTS, ["--web", "127.0.0.1:0", "--web-xterm", stub])
        message = str(refused.exception).strip()
        self.assertIn("no browser build of xterm.js", message)
        self.assertIn(stub, message)
        self.assertEqual(len(message.splitlines()), 1, message)

    def test_only_the_page_and_its_files_are_served(self):
        status, body = self.get("/")
        self.assertEqual(status, 200)
        self.assertIn(b"<title>The Test BBS</title>", body)
        for path in ("/xterm.js", "/xterm.css", "/font.ttf", "/favicon.svg", "/favicon.ico"):
            self.assertEqual(self.get(path)[0], 200, path)
        for path in ("/..%2f..%2fetc%2fpasswd", "/../../etc/passwd", "/lib/", "/web/index.html",
                     "/xterm.js/", "/socket"):
            self.assertEqual(self.get(path)[0], 404, path)

    def test_the_socket_refuses_other_origins_leaves_out_long_messages_and_answers_pings(self):
        for origin in ("http://evil.example", "http://127.0.0.1:1", "null"):
            with self.assertRaises(websocket.WebSocketException, msg=origin):
                self.socket(origin=origin)

        caller = self.socket()
        self.addCleanup(caller.close)
        caller.ping(b"are you there")
        received = b""
        while True:
            opcode, frame = caller.recv_data_frame(True)
            if opcode == websocket.ABNF.OPCODE_BINARY:
                received += frame.data
            if opcode == websocket.ABNF.OPCODE_PONG:
                self.assertEqual(frame.data, b"are you there")
                break

        # A message over the cap is left out whole, the caller is told in a
        # text message, and the call goes on.
        while b"What is your name?" not in received:
            received += caller.recv_data()[1]
        caller.send("Mallory" * 1000 + "\r")
        while True:
            opcode, data = caller.recv_data()
            if opcode == websocket.ABNF.OPCODE_TEXT:
                self.assertIn(b"more than 4096 bytes", data)
                break
            received += data
        caller.send("Eve\r")
        received = b""
        while b"Eve" not in received:
            received += caller.recv_data()[1]
        caller.close()
        self.assertTrue(self.host.says('name="Eve" from=127.0.0.1'), self.host.output)


    def test_a_call_is_two_processes_and_a_stop_hangs_it_up_with_the_goodbye(self):
        caller = self.socket()
        self.addCleanup(caller.close)
        received = b""

        def read_until(text):
            nonlocal received
            while text not in received:
                try:
                    message = caller.recv()
                except websocket.WebSocketConnectionClosedException:
                    return False
                if not message:
                    return False
                message = message if isinstance(message, bytes) else message.encode()
                if b"\x1b[6n" in message:
                    caller.send("\x1b[24;1R")  # an ANSI terminal's answer
                received += message
            return True

        self.assertTrue(read_until(b"What is your name? "), received)
        caller.send("Wes\r")
        self.assertTrue(read_until(th.DOOR_MENU.encode()), received)
        # The connection's process runs the call itself; the door is the other.
        self.assertEqual(self.host.call_processes(), ["doorhost", "rumours"])
        self.host.process.terminate()
        self.assertTrue(read_until(b"The host is shutting down."), received[-300:])
        self.assertFalse(read_until(b"anything after the goodbye"))
        self.assertTrue(self.host.says('name="Wes"'), self.host.output)
        self.assertRegex(self.host.output, r'name="Wes" .* end=shutdown .* via=web')

    def test_a_flood_from_one_address_is_told_in_http_and_others_still_get_the_page(self):
        flood = []
        for _ in range(40):
            s = socket.socket()
            s.settimeout(10)
            s.bind(("127.0.0.2", 0))
            s.connect(("127.0.0.1", self.port))
            flood.append(s)
        self.addCleanup(lambda: [s.close() for s in flood])
        # A browser's allowance from one address (1 + 6 here); the rest are
        # answered as a browser understands and closed.
        answer = flood[-1].recv(4096)
        self.assertTrue(answer.startswith(b"HTTP/1.1 503 "), answer)
        self.assertIn(b"Too many callers", answer)
        self.assertTrue(self.host.says("turning callers away: 7 browser connections from "
                                       "127.0.0.2 have no node yet"), self.host.errors)
        status, body = self.get("/")
        self.assertEqual(status, 200)
        self.assertIn(b"The Test BBS", body)


# A door that writes down the descriptors it was started with, then ends.
FD_DOOR = """import os, sys
names = {}
for n in sorted(int(x) for x in os.listdir("/proc/self/fd")):
    try:
        names[n] = os.readlink("/proc/self/fd/%d" % n)
    except OSError:
        pass
path = os.path.join(sys.argv[1], "fds.%d" % os.getpid())
with open(path + ".tmp", "w") as f:
    for n, name in names.items():
        f.write("%d %s\\n" % (n, name))
os.rename(path + ".tmp", path)
"""


def processes_under(root):
    """(pid, command name) of every process below root."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/comm" % entry) as f:
                children.setdefault(parent, []).append((int(entry), f.read().strip()))
        except (OSError, IndexError, ValueError):
            continue
    found, todo = [], [root]
    while todo:
        for pid, name in children.get(todo.pop(), []):
            found.append((pid, name))
            todo.append(pid)
    return found


# A door that never reads its line and writes a tick every tenth of a second.
DEAF_DOOR = """import os, time
for n in range(100):
    os.write(3, b"tick %d\\r\\n" % n)
    time.sleep(0.1)
"""


class HeldKeys(unittest.TestCase):
    def test_keys_the_call_cannot_take_wait_in_the_connection_and_output_goes_on(self):
        out = tempfile.mkdtemp(prefix="deaf-door-")
        self.addCleanup(shutil.rmtree, out, True)
        door = os.path.join(out, "door.py")
        with open(door, "w") as f:
            f.write(DEAF_DOOR)
        host = th.Host(OPTS, ["--web", "127.0.0.1:0", "--door", "%s %s" % (sys.executable, door)])
        self.addCleanup(host.stop)
        port = host.ports["web"]
        ws = websocket.create_connection("ws://127.0.0.1:%d/socket" % port, timeout=10,
                                         origin="http://127.0.0.1:%d" % port,
                                         subprotocols=["rumours"])
        self.addCleanup(ws.close)
        seen = b""

        def read_until(text):
            nonlocal seen
            while text not in seen:
                message = ws.recv()
                seen += message if isinstance(message, bytes) else message.encode()
                if b"\x1b[6n" in message:
                    ws.send("\x1b[24;1R")
            return True

        read_until(b"What is your name? ")
        ws.send("Wes\r")
        read_until(b"tick 0")
        # 64 MB of keys toward a door that takes none: the sender is held
        # back once the socket pair and the buffers on the way are full.
        sent = [0]

        def flood():
            try:
                for _ in range(16384):
                    ws.send("k" * 4096)
                    sent[0] += 4096
            except (websocket.WebSocketException, OSError):
                pass

        sender = threading.Thread(target=flood, daemon=True)
        sender.start()
        # Meanwhile the door's output still reaches the browser.
        read_until(b"tick 30")
        self.assertTrue(sender.is_alive(), sent[0])
        self.assertLess(sent[0], 16 << 20)
        connection = [pid for pid, name in processes_under(host.process.pid)
                      if name == "doorhost"]
        with open("/proc/%d/status" % connection[0]) as f:
            rss_kb = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
        self.assertLess(rss_kb, 64 * 1024)


class SlowBrowser(unittest.TestCase):
    def test_ctrl_c_stops_a_long_listing_for_a_browser_that_reads_slowly(self):
        host = th.Host(OPTS, ["--web", "127.0.0.1:0"])
        self.addCleanup(host.stop)
        with open(os.path.join(host.dir, "door", "vornhald.dat"), "wb") as f:
            for n in range(5000):
                f.write(b"@X0BRumour %04d: the mill is haunted and the well is dry.\r\n" % n)
        port = host.ports["web"]
        # A small receive buffer: what the browser has not read stays on
        # the host's side, as behind a slow link.
        ws = websocket.create_connection("ws://127.0.0.1:%d/socket" % port, timeout=10,
                                         origin="http://127.0.0.1:%d" % port,
                                         subprotocols=["rumours"],
                                         sockopt=((socket.SOL_SOCKET, socket.SO_RCVBUF, 4096),))
        self.addCleanup(ws.close)
        seen = b""

        def read_until(text):
            nonlocal seen
            while text not in seen:
                message = ws.recv()
                seen += message if isinstance(message, bytes) else message.encode()
                if b"\x1b[6n" in message:
                    ws.send("\x1b[24;1R")

        read_until(b"What is your name? ")
        ws.send("Dee\r")
        read_until(th.DOOR_MENU.encode())
        ws.send("V")
        read_until(b"More")
        ws.send("NS\r")

        rate = 20000  # bytes a second

        def read_slowly(seconds, into):
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline:
                data = ws.recv()
                into += data if isinstance(data, bytes) else data.encode()
                time.sleep(len(data) / rate)

        read_slowly(2, bytearray())
        ws.send("\x03")
        after = bytearray()
        ws.settimeout(2)
        with self.assertRaises(websocket.WebSocketTimeoutException):
            read_slowly(60, after)
        # What was queued on the way arrives, then the door's pause, and
        # not the rest of the listing (some 300 KB: with output queued
        # without bound, all of it came after the Ctrl-C): the door's own
        # output ring and about a second of the link, two at the most.
        self.assertIn(b"Space to Resume", after)
        self.assertNotIn(b"Rumour 4999", after)
        self.assertLess(len(after), 1000 + 2 * rate)


class DoorDescriptors(unittest.TestCase):
    def test_a_door_gets_only_the_caller_and_its_node_lock_by_web_and_telnet(self):
        out = tempfile.mkdtemp(prefix="door-fds-")
        self.addCleanup(shutil.rmtree, out, True)
        door = os.path.join(out, "door.py")
        with open(door, "w") as f:
            f.write(FD_DOOR)
        host = th.Host(OPTS, ["--web", "127.0.0.1:0",
                              "--door", "%s %s %s" % (sys.executable, door, out)])
        self.addCleanup(host.stop)

        def door_fds():
            found = [name for name in os.listdir(out) if name.startswith("fds.")
                     and not name.endswith(".tmp")]
            return found[0] if found else None

        def check(way):
            written = th.wait_until(door_fds)
            self.assertTrue(written, way + ": the door did not run: " + host.errors)
            with open(os.path.join(out, written)) as f:
                fds = dict(line.rstrip("\n").split(" ", 1) for line in f)
            os.unlink(os.path.join(out, written))
            # Standard input, output and error, the caller's socket, and the
            # node's lock (the listing's own directory descriptor is gone by
            # the time it is read).
            beyond = {int(n): name for n, name in fds.items() if int(n) > 3}
            self.assertTrue(fds.get("3", "").startswith("socket:"), (way, fds))
            self.assertEqual(len(beyond), 1, (way, fds))
            self.assertRegex(list(beyond.values())[0],
                             "^" + re.escape(host.bbs) + r"/node\d+\.lock$", (way, fds))

        caller = th.Telnet(host.ports["telnet"])
        caller.wait_for("What is your name? ")
        caller.send("Tess\r")
        self.assertTrue(caller.wait_for("Your choice: "), caller.received)
        check("telnet")
        caller.close()

        ws = websocket.create_connection("ws://127.0.0.1:%d/socket" % host.ports["web"],
                                         timeout=10, origin="http://127.0.0.1:%d" % host.ports["web"],
                                         subprotocols=["rumours"])
        ws.send("Wes\r")
        seen = b""
        while b"Your choice: " not in seen:
            message = ws.recv()
            seen += message if isinstance(message, bytes) else message.encode()
            if b"\x1b[6n" in message:
                ws.send("\x1b[24;1R")  # an ANSI terminal's answer
        check("web")
        ws.close()


if __name__ == "__main__":
    OPTS = th.options()
    sys.argv = sys.argv[:1]
    if not OPTS.xterm_built_in:
        print("skipped: doorhost was built without xterm.js, so serve --web does not start "
              "(scripts/install-deps.sh runs npm ci in src/bbs/transports/web; then build again)")
        sys.exit(th.SKIPPED)
    unittest.main(verbosity=2)
