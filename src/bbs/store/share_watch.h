#pragma once

// Whether the BBS directory can still be reached, watched beside serve's
// listening loop: a directory on a network file system whose client died
// gives errors, and one whose server went away may hang whoever looks at it.
// The looks are made in a small process of the watch's own, each on a thread
// with a time limit, so a hung mount never holds the listening loop, and the
// listening process, which forks a process for every call, has no thread of
// its own.

#include <sys/types.h>
#include <chrono>
#include <filesystem>
#include <functional>

class ShareWatch {
 public:
  // The watcher's process name (its /proc comm), which tells it from the
  // calls among serve's children.
  static constexpr const char* kProcessName = "doorhost-watch";

  // True when the share answers; it may block for ever (a stat on a hung
  // mount). Called in the watcher's process, on a thread of its own, never
  // two at once.
  using Probe = std::function<bool()>;

  // Looks at `dir` every `every` (it is a directory that can be opened),
  // taking a look that has not answered after `limit` as an answer of no.
  // The share counts as reachable until a look says otherwise.
  explicit ShareWatch(std::filesystem::path dir,
                      std::chrono::milliseconds every = std::chrono::seconds(2),
                      std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The same with a look of the caller's own (for tests; it runs in the
  // watcher's process, so it shares no memory with the caller).
  ShareWatch(Probe probe, std::chrono::milliseconds every, std::chrono::milliseconds limit);
  // Ends the watcher's process; a look that hangs ends with it.
  ~ShareWatch();
  ShareWatch(const ShareWatch&) = delete;
  ShareWatch& operator=(const ShareWatch&) = delete;

  // Readable (for poll) once the watcher has spoken since the last Drain();
  // -1 when there is no watcher (it could not start, or it ended).
  int fd() const;
  // Reads what the watcher said and empties fd(); call it before Reachable().
  void Drain();
  bool Reachable() const;
  // In a child forked from the watching process: closes its end of the
  // watcher's pipe; the child's copy then does nothing more, its destruction
  // included.
  void CloseInChild();

  // The look that the first constructor makes.
  static bool DirectoryAnswers(const std::filesystem::path& dir);

 private:
  pid_t watcher_ = -1;
  int readEnd_ = -1;  // the watcher's words: '1' reachable, '0' not
  bool reachable_ = true;
  bool inChild_ = false;
};
