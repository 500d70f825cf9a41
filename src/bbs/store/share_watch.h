#pragma once

// Whether the BBS directory can still be reached, watched beside serve's
// listening loop: a directory on a network file system whose client died
// gives errors, and one whose server went away may hang whoever looks at it.
// The look is made on a thread of its own and given a time limit, so a hung
// mount never holds the caller of Reachable() or the loop that polls fd().

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

class ShareWatch {
 public:
  // True when the share answers; it may block for ever (a stat on a hung
  // mount). Called on a thread of the watch's, never two at once.
  using Probe = std::function<bool()>;

  // Looks at `dir` every `every` (it is a directory that can be opened),
  // taking a look that has not answered after `limit` as an answer of no.
  // The share counts as reachable until a look says otherwise.
  explicit ShareWatch(std::filesystem::path dir,
                      std::chrono::milliseconds every = std::chrono::seconds(2),
                      std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The same with a look of the caller's own (for tests).
  ShareWatch(Probe probe, std::chrono::milliseconds every, std::chrono::milliseconds limit);
  // Stops the watch; a look that hangs is left to end on its own.
  ~ShareWatch();
  ShareWatch(const ShareWatch&) = delete;
  ShareWatch& operator=(const ShareWatch&) = delete;

  // Readable (for poll) once Reachable() has changed since the last Drain().
  int fd() const;
  // Empties fd() again; call it before reading Reachable().
  void Drain();
  bool Reachable() const;
  // In a child forked from the watching process, which has no watch thread:
  // closes the descriptors; the child's copy of the watch then does nothing
  // more, its destruction included.
  void CloseInChild();

  // The look that the first constructor makes.
  static bool DirectoryAnswers(const std::filesystem::path& dir);

 private:
  struct State;
  std::shared_ptr<State> state_;
};
