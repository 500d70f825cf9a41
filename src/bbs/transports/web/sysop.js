// The sysop's view: the board's state from the host's /board socket, and a
// terminal per node on /node/N that shows the door's local screen. Screens
// only watch; the sysop takes one node's keyboard at a time.
"use strict";
(function () {
  const columns = 80, rows = 25;
  const state = document.getElementById("state");
  // The answer to the sysop's last kick: it stays when the node's screen
  // goes with the call it ended.
  const action = document.getElementById("action");
  const callers = document.querySelector("#callers tbody");
  const nobody = document.getElementById("nobody");
  const nodesElement = document.getElementById("nodes");
  const template = document.getElementById("node-template");
  const tiles = new Map();  // node number: its tile
  let board = null;
  window.sysopScreens = {};

  function socketUrl(path) {
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    return scheme + "//" + location.host + path;
  }

  // The terminal's renderer keeps its colours and cell sizes in <style>
  // elements of its own, which the page's security policy leaves unapplied;
  // their text is applied as a constructed style sheet instead, again each
  // time the renderer rewrites one.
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

  function setKeyboard(tile, on) {
    tile.keyboard = on;
    tile.element.classList.toggle("keyboard", on);
    tile.keyboardButton.textContent = on ? "Give keyboard back" : "Take keyboard";
    tile.term.options.disableStdin = !on;
    if (tile.socket && tile.socket.readyState === WebSocket.OPEN) {
      tile.socket.send(new Uint8Array([on ? 1 : 0]));
    }
    if (on) tile.term.focus();
  }

  function takeKeyboard(tile) {
    const on = !tile.keyboard;
    // One screen at a time has this page's keyboard.
    if (on) tiles.forEach(function (other) { if (other !== tile && other.keyboard) setKeyboard(other, false); });
    setKeyboard(tile, on);
  }

  function kick(tile) {
    const message = window.prompt("End the call on node " + tile.node +
                                  "? A message for the caller (may be empty):", "");
    if (message === null || !board || board.readyState !== WebSocket.OPEN) return;
    board.send("kick " + tile.node + (message ? "\n" + message : ""));
    tile.note.textContent = "Kicking\u2026";
  }

  function connectTile(tile) {
    tile.term.reset();
    tile.element.classList.remove("ended");
    tile.note.textContent = "";
    const socket = new WebSocket(socketUrl("/node/" + tile.node), "rumours-sysop");
    socket.binaryType = "arraybuffer";
    tile.socket = socket;
    socket.onopen = function () {
      if (tile.keyboard) socket.send(new Uint8Array([1]));
    };
    socket.onmessage = function (event) {
      if (event.data instanceof ArrayBuffer) tile.term.write(new Uint8Array(event.data));
    };
    socket.onclose = function () {
      if (tile.socket !== socket) return;
      tile.socket = null;
      tile.element.classList.add("ended");
      tile.note.textContent = "The door has ended.";
      if (tile.keyboard) setKeyboard(tile, false);
    };
  }

  function makeTile(node) {
    const element = template.content.firstElementChild.cloneNode(true);
    element.dataset.node = node;
    const tile = {
      node: node, element: element, socket: null, keyboard: false,
      title: element.querySelector(".title"),
      note: element.querySelector(".note"),
      keyboardButton: element.querySelector(".keyboard")
    };
    tile.term = new Terminal({
      cols: columns, rows: rows, fontSize: 12, scrollback: 0, disableStdin: true,
      fontFamily: '"BBS Mono", "DejaVu Sans Mono", monospace',
      theme: { background: "#000000", foreground: "#aaaaaa" }
    });
    const after = Array.from(tiles.keys()).filter(function (n) { return n > node; }).sort(function (a, b) { return a - b; });
    nodesElement.insertBefore(element, after.length ? tiles.get(after[0]).element : null);
    tile.term.open(element.querySelector(".terminal"));
    applyTerminalStyles(tile.term.element.querySelector(".xterm-screen"));
    tile.term.onData(function (keys) {
      if (tile.keyboard && tile.socket && tile.socket.readyState === WebSocket.OPEN) tile.socket.send(keys);
    });
    tile.keyboardButton.addEventListener("click", function () { takeKeyboard(tile); });
    element.querySelector(".kick").addEventListener("click", function () { kick(tile); });
    tiles.set(node, tile);
    window.sysopScreens[node] = tile.term;
    return tile;
  }

  function dropTile(tile) {
    if (tile.socket) {
      const socket = tile.socket;
      tile.socket = null;
      socket.close();
    }
    tile.term.dispose();
    tile.element.remove();
    tiles.delete(tile.node);
    delete window.sysopScreens[tile.node];
  }

  function cell(row, text) {
    const td = document.createElement("td");
    td.textContent = text;
    row.appendChild(td);
  }

  function duration(seconds) {
    if (seconds === null || seconds === undefined) return "";
    const m = Math.floor(seconds / 60), s = seconds % 60;
    return m + ":" + (s < 10 ? "0" : "") + s;
  }

  function showBoard(message) {
    const calls = message.who && Array.isArray(message.who.calls) ? message.who.calls : [];
    state.textContent = message.who ? "Host " + (message.who.host || "") :
        "Callers unknown: " + (message.whoError || "no answer");
    callers.textContent = "";
    calls.forEach(function (call) {
      const row = document.createElement("tr");
      cell(row, call.node === null ? "\u2013" : String(call.node));
      cell(row, call.name || "");
      cell(row, call.via || "");
      cell(row, call.peer || "");
      cell(row, call.since || "");
      cell(row, call.stage || "");
      cell(row, duration(call.secondsLeft));
      cell(row, duration(call.idleSeconds));
      callers.appendChild(row);
    });
    nobody.style.display = calls.length || message.consoles.length ? "none" : "block";
    const byNode = new Map();
    calls.forEach(function (call) { if (call.node !== null) byNode.set(call.node, call); });
    const shown = new Set(message.consoles);
    byNode.forEach(function (call, node) { shown.add(node); });
    tiles.forEach(function (tile, node) { if (!shown.has(node)) dropTile(tile); });
    Array.from(shown).sort(function (a, b) { return a - b; }).forEach(function (node) {
      const tile = tiles.get(node) || makeTile(node);
      const call = byNode.get(node);
      tile.title.textContent = "Node " + node + (call ? ": " + call.name + " (" + call.via + ")" : "");
      const hasConsole = message.consoles.indexOf(node) >= 0;
      if (hasConsole && !tile.socket) connectTile(tile);
      if (!hasConsole && !tile.socket) tile.note.textContent = call ? "No door running (" + call.stage + ")." : "";
    });
  }

  function showKick(message) {
    const tile = tiles.get(message.kick);
    const reply = message.reply || {};
    const text = reply.ok ? "Kicked." : "Not kicked: " + (reply.error || "no answer");
    if (tile) tile.note.textContent = text;
    action.textContent = "Node " + message.kick + ": " + text;
  }

  function connectBoard() {
    board = new WebSocket(socketUrl("/board"), "rumours-sysop");
    board.onmessage = function (event) {
      let message;
      try { message = JSON.parse(event.data); } catch (e) { return; }
      if ("kick" in message) showKick(message); else showBoard(message);
    };
    board.onclose = function () {
      state.textContent = "Connection to the host closed; trying again\u2026";
      setTimeout(connectBoard, 3000);
    };
  }

  const fontReady = document.fonts && document.fonts.load
      ? document.fonts.load('12px "BBS Mono"', "\u2554\u2550\u2557").catch(function () {})
      : Promise.resolve();
  fontReady.then(connectBoard);
})();
