"""What the web port does with requests other than a browser's page load and
call: every method answered or closed within the header deadline, HEAD as
GET without the body, the socket only for the page's own origins, frames
as the protocol has them, the page under a policy with nothing inline, and
X-Forwarded-For believed only from a trusted proxy."""

import http.client
import os
import socket
import sys
import threading
import time
import unittest

import websocket

import test_web
import transport_host as th

OPTS = None

# The web transport's deadline for a request's headers, and some room for
# a loaded machine.
HEADER_SECONDS = 10
SLACK_SECONDS = 8


def exchange(port, data, source="127.0.0.1", timeout=HEADER_SECONDS + SLACK_SECONDS):
    """Sends data and reads until the host closes: (what came, seconds it
    took, whether the host closed before the timeout)."""
    s = socket.socket()
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    start = time.monotonic()
    received, closed = b"", False
    try:
        if data:
            s.sendall(data)
        while True:
            chunk = s.recv(65536)
            if not chunk:
                closed = True
                break
            received += chunk
    except ConnectionResetError:
        closed = True
    except socket.timeout:
        pass
    finally:
        s.close()
    return received, time.monotonic() - start, closed


def frame(opcode, payload, fin=True, masked=True):
    """A client's WebSocket frame, written out by hand."""
    return websocket.ABNF(1 if fin else 0, 0, 0, 0, opcode, 1 if masked else 0,
                          payload).format()


class WebRequests(unittest.TestCase):
    def setUp(self):
        self.host = th.Host(OPTS, ["--web", "127.0.0.1:0", "--max-per-address", "1"])
        self.port = self.host.ports["web"]
        self.addCleanup(self.host.stop)

    def get(self, path, method="GET", source="127.0.0.1"):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10,
                                                source_address=(source, 0))
        try:
            connection.request(method, path)
            response = connection.getresponse()
            return response.status, response.getheaders(), response.read()
        finally:
            connection.close()

    def test_every_request_is_answered_or_closed_within_the_deadline_and_frees_its_place(self):
        # A tunnel asked for again and again from one address: each is
        # refused at once, so the address is never turned away for it.
        for _ in range(10):
            answer, seconds, closed = exchange(
                self.port, b"CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n\r\n",
                source="127.0.0.3")
            self.assertTrue(answer.startswith(b"HTTP/1.1 405 "), answer)
            self.assertIn(b"Allow: GET, HEAD", answer)
            self.assertTrue(closed and seconds < SLACK_SECONDS, seconds)

        answered = {
            "OPTIONS": b"OPTIONS / HTTP/1.1\r\nHost: x\r\n\r\n",
            "POST with a body": b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello",
            "DELETE": b"DELETE /xterm.js HTTP/1.1\r\nHost: x\r\n\r\n",
            "an unknown method": b"FROB / HTTP/1.1\r\nHost: x\r\n\r\n",
        }
        unfinished = {
            "nothing": b"",
            "a request line without an end": b"GET / HTTP/1.1",
            "headers without an end": b"GET / HTTP/1.1\r\nHost: x\r\n",
            "a CONNECT without an end": b"CONNECT example.org:443 HTTP/1.1\r\n",
        }
        results = {}

        # From two addresses, each within a browser's allowance.
        def run(name, data, source):
            results[name] = exchange(self.port, data, source=source)

        threads = [threading.Thread(target=run, args=(name, data, "127.0.0.4"))
                   for name, data in answered.items()]
        threads += [threading.Thread(target=run, args=(name, data, "127.0.0.3"))
                    for name, data in unfinished.items()]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        for name in answered:
            answer, seconds, closed = results[name]
            self.assertRegex(answer, rb"^HTTP/1\.[01] 4\d\d ", name)
            self.assertTrue(closed, name)
        self.assertTrue(results["OPTIONS"][0].startswith(b"HTTP/1.1 405 "))
        self.assertTrue(results["POST with a body"][0].startswith(b"HTTP/1.1 405 "))
        for name in unfinished:
            answer, seconds, closed = results[name]
            self.assertTrue(closed, (name, seconds, answer))
            self.assertLess(seconds, HEADER_SECONDS + SLACK_SECONDS, name)

        # The address's places are all free again (once the listener has
        # heard of the last ends): a browser's allowance of connections at
        # once, each served.
        statuses = []

        def allowance_served():
            statuses.clear()

            def fetch():
                statuses.append(self.get("/", source="127.0.0.3")[0])

            fetches = [threading.Thread(target=fetch) for _ in range(7)]
            for thread in fetches:
                thread.start()
            for thread in fetches:
                thread.join()
            return statuses == [200] * 7

        self.assertTrue(th.wait_until(allowance_served, 10, 0.5), statuses)

    def test_head_answers_as_get_does_without_the_body(self):
        for path in ("/", "/page.js", "/xterm.css", "/nowhere"):
            status, headers, body = self.get(path)
            head_status, head_headers, head_body = self.get(path, method="HEAD")
            self.assertEqual(head_status, status, path)
            self.assertEqual(head_body, b"", path)
            self.assertEqual(dict(head_headers)["content-length"], str(len(body)), path)
            self.assertEqual(dict(head_headers)["content-type"], dict(headers)["content-type"],
                             path)
        # Nothing of a body follows on the connection: the next answer on it
        # is read whole.
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        self.addCleanup(connection.close)
        connection.request("HEAD", "/")
        connection.getresponse().read()
        connection.request("GET", "/favicon.svg")
        response = connection.getresponse()
        self.assertEqual(response.status, 200)
        self.assertTrue(response.read().startswith(b"<svg"))

    def socket(self, origin, host=None, **extra):
        return websocket.create_connection("ws://127.0.0.1:%d/socket" % self.port, timeout=10,
                                           origin=origin, host=host, subprotocols=["rumours"],
                                           **extra)

    def read_until(self, caller, text, seen=b""):
        while text not in seen:
            opcode, data = caller.recv_data()
            if opcode == websocket.ABNF.OPCODE_CLOSE:
                return seen
            seen += data
            if b"\x1b[6n" in data:
                caller.send("\x1b[24;1R")
        return seen

    def test_the_socket_opens_only_for_the_pages_own_origins(self):
        port = self.port
        # A site whose name points at this host: its name in Host and Origin.
        for origin, host in (("http://evil.example:%d" % port, "evil.example:%d" % port),
                             ("http://evil.example", "evil.example"),
                             ("http://0.0.0.0:%d" % port, "0.0.0.0:%d" % port),
                             ("https://127.0.0.1:%d" % port, None)):
            with self.assertRaises(websocket.WebSocketException, msg=origin):
                self.socket(origin, host=host)
        for origin in ("http://localhost:%d" % port, "http://[::1]:%d" % port):
            caller = self.socket(origin)
            self.assertIn(b"What is your name?", self.read_until(caller, b"What is your name?"))
            caller.close()

    def test_a_message_in_fragments_is_joined_into_one(self):
        caller = self.socket("http://127.0.0.1:%d" % self.port)
        self.addCleanup(caller.close)
        self.read_until(caller, b"What is your name? ")
        # A ping may come between the fragments of a message.
        caller.sock.sendall(frame(websocket.ABNF.OPCODE_TEXT, b"Frag", fin=False) +
                            frame(websocket.ABNF.OPCODE_PING, b"hm") +
                            frame(websocket.ABNF.OPCODE_CONT, b"men", fin=False) +
                            frame(websocket.ABNF.OPCODE_CONT, b"t\r"))
        self.read_until(caller, th.DOOR_MENU.encode())
        caller.close()
        self.assertTrue(self.host.says('name="Fragment"'), self.host.output)

    def test_an_unmasked_frame_closes_the_socket_with_a_protocol_error(self):
        caller = self.socket("http://127.0.0.1:%d" % self.port)
        self.addCleanup(caller.close)
        self.read_until(caller, b"What is your name? ")
        # A name in a masked frame, then Enter in an unmasked one, which
        # must not reach the call.
        caller.sock.sendall(frame(websocket.ABNF.OPCODE_TEXT, b"Una") +
                            frame(websocket.ABNF.OPCODE_TEXT, b"\r", masked=False))
        seen, code = b"", None
        while code is None:
            try:
                opcode, data = caller.recv_data(control_frame=True)
            except websocket.WebSocketConnectionClosedException:
                break
            if opcode == websocket.ABNF.OPCODE_CLOSE:
                code = int.from_bytes(data[:2], "big")
            else:
                seen += data
        self.assertEqual(code, 1002)
        self.assertNotIn(th.DOOR_MENU.encode(), seen)
        self.assertTrue(self.host.says("via=web"), self.host.output)
        self.assertNotIn('name="Una"', self.host.output)

    def test_x_forwarded_for_from_a_peer_not_named_as_a_proxy_is_not_believed(self):
        caller = self.socket("http://127.0.0.1:%d" % self.port,
                             header=["X-Forwarded-For: 203.0.113.9"])
        self.read_until(caller, b"What is your name? ")
        caller.send("Eve\r")
        self.read_until(caller, th.DOOR_MENU.encode())
        caller.close()
        self.assertTrue(self.host.says('name="Eve" from=127.0.0.1'), self.host.output)
        self.assertNotIn("203.0.113.9", self.host.output)


class PageUnderItsPolicy(unittest.TestCase):
    def test_the_page_works_with_no_script_or_style_inline_and_connects_only_home(self):
        host = th.Host(OPTS, ["--web", "127.0.0.1:0"])
        self.addCleanup(host.stop)
        port = host.ports["web"]
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        self.addCleanup(connection.close)
        connection.request("GET", "/")
        response = connection.getresponse()
        response.read()
        policy = dict(response.getheaders())["content-security-policy"]
        directives = {d.split()[0]: d.split()[1:] for d in policy.split("; ")}
        self.assertEqual(directives["script-src"], ["'self'"])
        self.assertEqual(directives["style-src"], ["'self'"])
        self.assertEqual(directives["connect-src"], ["'self'"])

        browser = test_web.Browser()
        self.addCleanup(browser.quit)
        browser.open("about:blank")
        browser.call("Page.enable")
        browser.call("Page.addScriptToEvaluateOnNewDocument", source=(
            "window.refused = []; document.addEventListener('securitypolicyviolation',"
            " e => window.refused.push(e.violatedDirective + ' ' + e.blockedURI));"))
        browser.call("Page.navigate", url="http://127.0.0.1:%d/" % port)
        self.assertTrue(browser.wait_for("What is your name?"), browser.screen())
        browser.type("Dee\r")
        self.assertTrue(browser.wait_for(th.DOOR_MENU), browser.screen())
        # The terminal's own inline style elements are refused, and the page
        # applies their text another way: the door's colours show, and the
        # cells are the terminal's size, not the text's.
        refused = browser.evaluate("window.refused")
        self.assertEqual([r for r in refused if not r.startswith("style-src-elem inline")], [])
        colours = browser.evaluate(
            "[...document.querySelectorAll('.xterm-rows span[class*=xterm-fg]')]"
            ".map(s => getComputedStyle(s).color)")
        body = browser.evaluate("getComputedStyle(document.body).color")
        self.assertTrue(colours and any(c != body for c in colours), (colours, body))
        widths = browser.evaluate(
            "(() => { const rows = document.querySelectorAll('.xterm-rows > div');"
            " const cell = window.bbsTerminal._core._renderService.dimensions.css.cell;"
            " return [rows[0].getBoundingClientRect().width, cell.width * 80]; })()")
        self.assertAlmostEqual(widths[0], widths[1], delta=2)


class TrustedProxies(unittest.TestCase):
    def test_a_trusted_proxy_names_the_browser_and_the_public_origin_opens_the_socket(self):
        host = th.Host(OPTS, ["--web", "127.0.0.1:0", "--trusted-proxy", "127.0.0.0/8",
                              "--web-origin", "https://BBS.example.org:443"])
        self.addCleanup(host.stop)
        port = host.ports["web"]
        # As the proxy passes a browser on: the public name in Host and
        # Origin, the browser's address last in X-Forwarded-For.
        caller = websocket.create_connection(
            "ws://127.0.0.1:%d/socket" % port, timeout=10, subprotocols=["rumours"],
            host="bbs.example.org", origin="https://bbs.example.org",
            header=["X-Forwarded-For: 198.51.100.1, 203.0.113.9"])
        self.addCleanup(caller.close)
        seen = b""
        while b"What is your name? " not in seen:
            seen += caller.recv_data()[1]
        caller.send("Tom\r")
        while th.DOOR_MENU.encode() not in seen:
            opcode, data = caller.recv_data()
            seen += data
            if b"\x1b[6n" in data:
                caller.send("\x1b[24;1R")
        caller.close()
        self.assertTrue(host.says('name="Tom" from=203.0.113.9'), host.output)

    def test_a_connection_without_a_call_ends_after_the_login_time(self):
        host = th.Host(OPTS, ["--web", "127.0.0.1:0", "--login-seconds", "3"])
        self.addCleanup(host.stop)
        port = host.ports["web"]
        # A request every few seconds keeps the headers' deadline away, not
        # the connection's own.
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        self.addCleanup(connection.close)
        start = time.monotonic()
        with self.assertRaises((http.client.HTTPException, OSError)):
            for _ in range(20):
                connection.request("GET", "/favicon.svg")
                connection.getresponse().read()
                connection.auto_open = 0
                time.sleep(1)
        self.assertLess(time.monotonic() - start, 3 + SLACK_SECONDS)


if __name__ == "__main__":
    OPTS = th.options()
    sys.argv = sys.argv[:1]
    if not OPTS.xterm_built_in:
        print("skipped: doorhost was built without xterm.js, so serve --web does not start")
        sys.exit(th.SKIPPED)
    unittest.main(verbosity=2)
