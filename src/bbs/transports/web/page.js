// The page's terminal: xterm.js on the host's WebSocket, 80 x 25, fitted to
// the window, with the key row and a way to call again.
"use strict";
(function () {
  const columns = 80, rows = 25;
  // The frame around the terminal: its padding and border, both sides.
  const frame = 10;
  const smallestFont = 4, largestFont = 32;
  const state = document.getElementById("state");
  const reconnect = document.getElementById("reconnect");
  const screen = document.getElementById("screen");
  // The host takes messages up to this many bytes; a paste goes in pieces.
  const maxMessage = parseInt(document.body.dataset.maxMessage, 10) > 0
      ? parseInt(document.body.dataset.maxMessage, 10) : 1024;
  let term = null;
  let socket = null;
  let noticeTimer = null;

  // Keys go out as text messages; a binary message is a control message,
  // byte 1 the window size (columns, rows, 16 bits each, high byte first).
  function sendSize() {
    const size = new Uint8Array([1, columns >> 8, columns & 255, rows >> 8, rows & 255]);
    socket.send(size);
  }

  function utf8Length(ch) {
    const code = ch.codePointAt(0);
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
  }

  // Splits between characters, never inside one, so each piece is whole
  // UTF-8; the host joins the pieces into one stream of keys.
  function sendKeys(keys) {
    if (!socket || socket.readyState !== WebSocket.OPEN) return;
    let piece = "", bytes = 0;
    for (const ch of keys) {
      const length = utf8Length(ch);
      if (bytes + length > maxMessage && piece) {
        socket.send(piece);
        piece = "";
        bytes = 0;
      }
      piece += ch;
      bytes += length;
    }
    if (piece) socket.send(piece);
  }

  function arrow(letter) {
    // As the keyboard's arrows: SS3 while the screen has asked for
    // application cursor keys, CSI otherwise.
    const application = term.modes && term.modes.applicationCursorKeysMode;
    return (application ? "\x1bO" : "\x1b[") + letter;
  }

  const keyBytes = {
    "esc": function () { return "\x1b"; },
    "ctrl-c": function () { return "\x03"; },
    "up": function () { return arrow("A"); },
    "down": function () { return arrow("B"); },
    "right": function () { return arrow("C"); },
    "left": function () { return arrow("D"); },
    "enter": function () { return "\r"; }
  };

  // The host's text messages are notices for the caller, not screen output.
  function showNotice(text) {
    state.textContent = text;
    clearTimeout(noticeTimer);
    noticeTimer = setTimeout(function () {
      if (socket) state.textContent = "Connected";
    }, 6000);
  }

  // The largest font at which all 80 x 25 cells fit the space left for
  // the terminal. Cells are whole device pixels, so the size found by
  // proportion is checked and stepped down until it fits.
  function fit() {
    if (!term || !term.element) return;
    const cells = term.element.querySelector(".xterm-screen");
    const room = screen.getBoundingClientRect();
    const width = room.width - frame, height = room.height - frame;
    if (!cells || width <= 0 || height <= 0) return;
    let size = term.options.fontSize;
    for (let round = 0; round < 3; round++) {
      const shown = cells.getBoundingClientRect();
      if (shown.width <= 0 || shown.height <= 0) return;
      const scale = Math.min(width / shown.width, height / shown.height);
      const next = Math.min(largestFont, Math.max(smallestFont, Math.floor(size * scale * 4) / 4));
      if (next === size) break;
      size = next;
      term.options.fontSize = size;
    }
    for (;;) {
      const shown = cells.getBoundingClientRect();
      if (size <= smallestFont || (shown.width <= width && shown.height <= height)) break;
      size -= 0.25;
      term.options.fontSize = size;
    }
  }

  let fitPending = false;
  function refit() {
    if (fitPending) return;
    fitPending = true;
    requestAnimationFrame(function () {
      fitPending = false;
      fit();
    });
  }

  function socketUrl() {
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    const dir = location.pathname.replace(/[^/]*$/, "");
    return scheme + "//" + location.host + dir + "socket";
  }

  function connect() {
    reconnect.style.display = "none";
    state.textContent = "Connecting\u2026";
    term.reset();
    socket = new WebSocket(socketUrl(), "rumours");
    socket.binaryType = "arraybuffer";
    socket.onopen = function () {
      state.textContent = "Connected";
      sendSize();
      term.focus();
    };
    socket.onmessage = function (event) {
      if (event.data instanceof ArrayBuffer) {
        term.write(new Uint8Array(event.data));
      } else if (typeof event.data === "string") {
        showNotice(event.data);
      }
    };
    socket.onclose = function () {
      socket = null;
      clearTimeout(noticeTimer);
      state.textContent = "Connection closed";
      reconnect.style.display = "inline";
      document.body.dataset.closed = "1";
    };
    delete document.body.dataset.closed;
  }

  // The terminal's renderer keeps its colours and cell sizes in <style>
  // elements of its own, which the page's security policy leaves unapplied
  // (it allows no inline style). Their text is applied as a constructed
  // style sheet instead, which the policy allows, and again each time the
  // renderer adds or rewrites one (it does when the font size changes).
  function applyTerminalStyles(screenElement) {
    if (!screenElement || !document.adoptedStyleSheets || !window.CSSStyleSheet) return;
    const sheet = new CSSStyleSheet();
    document.adoptedStyleSheets = document.adoptedStyleSheets.concat([sheet]);
    const watched = new Set();
    const styles = new MutationObserver(copy);
    function copy() {
      const elements = screenElement.querySelectorAll(":scope > style");
      elements.forEach(function (element) {
        if (watched.has(element)) return;
        watched.add(element);
        styles.observe(element, { childList: true, characterData: true, subtree: true });
      });
      sheet.replaceSync(Array.from(elements, function (e) { return e.textContent; }).join("\n"));
    }
    new MutationObserver(copy).observe(screenElement, { childList: true });
    copy();
  }

  function start() {
    term = new Terminal({
      cols: columns,
      rows: rows,
      fontFamily: '"BBS Mono", "DejaVu Sans Mono", monospace',
      fontSize: 16,
      cursorBlink: true,
      scrollback: 0,
      theme: { background: "#000000", foreground: "#aaaaaa" }
    });
    term.open(document.getElementById("terminal"));
    applyTerminalStyles(term.element.querySelector(".xterm-screen"));
    term.onData(sendKeys);
    fit();
    window.addEventListener("resize", refit);
    window.addEventListener("orientationchange", refit);
    if (window.visualViewport) window.visualViewport.addEventListener("resize", refit);
    if (window.ResizeObserver) new ResizeObserver(refit).observe(screen);

    document.querySelectorAll("#keys button").forEach(function (button) {
      // Pressing a key leaves the focus (and a phone's keyboard) as it was.
      button.addEventListener("mousedown", function (event) { event.preventDefault(); });
      button.addEventListener("click", function () {
        sendKeys(keyBytes[button.dataset.key]());
      });
    });
    reconnect.addEventListener("click", connect);
    window.bbsTerminal = term;
    connect();
  }

  // The cells are measured when the terminal opens, so the font comes first.
  const fontReady = document.fonts && document.fonts.load
      ? document.fonts.load('16px "BBS Mono"', "\u2554\u2550\u2557").catch(function () {})
      : Promise.resolve();
  fontReady.then(start);
})();
