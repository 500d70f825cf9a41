#pragma once

// The sysop's console on this Linux process: the PC's local screen drawn on
// a terminal and the terminal's keys typed into the PC's keyboard buffer.
//
// Two kinds:
//
// - tty: the terminal the door runs on (standard input when it is one, else
//   the controlling terminal). The terminal is put in raw mode and switched
//   to its alternate screen; at the end it gets back the settings it had, the
//   normal screen, and below what was there before, the text of the door's
//   last screen, so a closing message stays readable.
//
// - socket: a Unix stream socket at a path that the door creates (mode 0600,
//   in a directory that only the user can reach). Up to kMaxWatchers
//   watchers may be connected at once; one more is told so and closed. Each
//   is treated exactly as a tty: the socket carries plain terminal bytes
//   both ways, nothing else. The door sends escape sequences and UTF-8 text
//   for an 80 x 25 xterm-like screen, starting each connection by switching
//   to the alternate screen and drawing the whole screen; the watcher sends
//   what its terminal's keyboard sends (xterm, Linux console or rxvt key
//   sequences, UTF-8 text). The watcher is responsible for putting its own
//   terminal in raw mode and for leaving the alternate screen if it detaches
//   first; when the door ends it sends the same farewell as on a tty
//   (leave the alternate screen, then the last screen's text) and closes the
//   connection. The watcher tells its window size in the form of a
//   terminal's size report, ESC "[8;" rows ";" columns "t", when it attaches
//   and whenever its window changes. Its first frame waits a moment for the
//   first report; a watcher that sends none is taken to be 80 x 25.
//   With no watcher attached the door runs headless.
//
//   One watcher at a time has the keyboard; the keys of the others are
//   dropped. A watcher takes it with the first thing it sends (its size
//   report, say, or a key), unless that is the request to only watch
//   (KeyboardRequest); one that only watches takes it with the request to
//   take it, and gives it up with the request to only watch. Whoever takes
//   the keyboard takes it from the watcher that had it. So `doorhost watch`
//   has the keyboard as soon as it attaches, and a viewer such as the
//   sysop's web page watches until its user asks for the keyboard.
//
// Frames are drawn only when the screen, the cursor or the bell changed, at
// most one every kFrameInterval; a change held back by that limit is drawn
// when NextDeadline says. A terminal smaller than 80 x 25 shows a notice
// instead of the screen until it is made large enough; the door goes on.
// Every change of the window's size (SIGWINCH on a tty, a watcher's new size
// report) draws the whole screen afresh.

#include <poll.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "outside/terminal_keys.h"
#include "outside/terminal_screen.h"

class Machine;

class SysopTerminal {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::milliseconds kFrameInterval{16};
  static constexpr std::size_t kMaxWatchers = 16;

  // Takes over the terminal. Null with `error` set when there is none.
  static std::unique_ptr<SysopTerminal> OpenTty(std::string& error);
  // Creates the watcher socket. Null with `error` set when the path is unsafe
  // or in use.
  static std::unique_ptr<SysopTerminal> OpenSocket(const std::string& path, std::string& error);
  // A console on descriptors the caller owns and keeps open (tests): no
  // terminal settings are changed, the size is taken to be 80 x 25.
  static std::unique_ptr<SysopTerminal> OpenDescriptors(int inFd, int outFd);

  ~SysopTerminal();
  SysopTerminal(const SysopTerminal&) = delete;
  SysopTerminal& operator=(const SysopTerminal&) = delete;

  // The descriptors to wait on.
  void PollFds(std::vector<pollfd>& fds) const;
  // When Service must run even if nothing arrives: a frame held back by the
  // frame limit, a lone ESC waiting to be taken as the Esc key.
  std::optional<TimePoint> NextDeadline() const;
  // Reads what the terminal sent (and accepts or drops watchers), puts the
  // keys into the machine's keyboard buffer, and draws a frame when one is due.
  // Tries every descriptor.
  void Service(Machine& machine);
  // The same after a wait: `reported` holds the entries that PollFds
  // appended, with what poll reported; only those descriptors are read or
  // written.
  void Serve(std::span<const pollfd> reported, Machine& machine);
  // Draws the screen if it changed, as the frame limit allows.
  void Draw(Machine& machine);
  // The terminal's size may have changed (SIGWINCH).
  void Resized();
  // The process was resumed after a stop: settings and screen are set again.
  void Resumed();
  // Gives the terminal back as it was found and leaves the last screen's
  // text in it (the machine's screen now, when a machine is given, else the
  // last one seen). Later calls do nothing.
  void GiveBack(Machine* machine = nullptr);

  // Whether a sysop sees the screen now.
  bool Attached() const { return !views_.empty(); }
  // How many watchers are attached (1 for a tty), and whether one of them
  // has the keyboard.
  std::size_t Watchers() const { return views_.size(); }
  bool KeyboardTaken() const { return keyboard_ != nullptr; }

 private:
  // One terminal the screen is drawn on: the tty, or an attached watcher.
  struct View {
    int inFd = -1;
    int outFd = -1;
    bool ownsFds = false;
    bool blockingWrites = true;  // a tty; a watcher socket is written without blocking
    bool hasSettings = false;
    termios saved{};
    bool tooSmall = false;
    int columns = kScreenColumns, rows = kScreenRows;
    bool sizeReported = false;  // a watcher has told its size
    TimePoint attached{};       // when a watcher connected
    ScreenRenderer renderer;
    KeyDecoder decoder;
    TimePoint lastInput{};
    std::string pending;     // output a watcher has not taken yet
    bool needsFrame = true;  // its terminal does not show the screen as it is
    bool spoken = false;     // it has sent something: it has said what it wants
    bool gone = false;       // detached; removed at the end of the service
  };

  SysopTerminal() = default;
  void Begin(View& view);
  void Write(View& view, std::string_view bytes);
  void FlushPending(View& view);
  void Detach(View& view);
  // Removes the views that were detached.
  void Sweep();
  // Reads the terminal's input; `ready`: poll has just reported it.
  void ReadInput(View& view, Machine& machine, bool ready);
  // Acts on what the decoder made of a view's input: the keyboard requests
  // in their places among the keys, and the keys when the view has the
  // keyboard.
  void Deliver(View& view, const std::vector<BiosKey>& keys, bool sizeReported, Machine& machine);
  void TakeKeyboard(View& view);
  // A new watcher has not told its size yet, and may still.
  bool AwaitingSize(const View& view) const;
  void ExpireKeys(View& view, Machine& machine);
  void AcceptWatchers();
  enum class SizeChange { kFirstLook, kChanged };
  // Takes the terminal's size and shows the notice or, when the window
  // changed or has just become large enough, the whole screen afresh.
  void CheckSize(View& view, SizeChange change);
  ScreenFrame Capture(Machine& machine) const;
  void DrawNow(Machine& machine);
  bool Changed(Machine& machine) const;

  std::vector<std::unique_ptr<View>> views_;
  View* keyboard_ = nullptr;  // the view whose keys reach the PC, if any
  // socket:
  int listenFd_ = -1;
  std::string socketPath_;
  bool isSocket_ = false;

  bool givenBack_ = false;
  bool framePending_ = false;
  TimePoint lastFrame_{};
  std::uint64_t drawnGeneration_ = 0;
  std::uint32_t drawnBells_ = 0;
  bool haveDrawn_ = false;
  int drawnCursorColumn_ = -1, drawnCursorRow_ = -1;
  bool drawnCursorVisible_ = true;
  std::optional<ScreenFrame> latest_;  // the last screen captured, for the farewell text
};
