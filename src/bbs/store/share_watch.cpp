#include "bbs/store/share_watch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

// Shared with the look's thread, which may outlive the watch when it hangs.
struct ShareWatch::State {
  Probe probe;
  std::chrono::milliseconds every{0};
  std::chrono::milliseconds limit{0};
  std::mutex mutex;
  std::condition_variable changed;
  bool stop = false;
  bool looking = false;   // a look is under way (perhaps hung)
  bool lastLook = true;   // what the last look that ended said
  bool reachable = true;  // what the watch says
  int readEnd = -1;
  int writeEnd = -1;
  // Only the process that started it has this thread: a forked child leaves
  // the object alone.
  std::thread* watcher = nullptr;
  bool inChild = false;

  // With `mutex` held.
  void Say(bool now) {
    if (now == reachable) return;
    reachable = now;
    char byte = 1;
    // A full pipe already says so.
    [[maybe_unused]] ssize_t put = write(writeEnd, &byte, 1);
  }

  void Watch(const std::shared_ptr<State>& self) {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stop) {
      if (!looking) {
        looking = true;
        std::thread([self] {
          bool answered = self->probe();
          std::lock_guard<std::mutex> done(self->mutex);
          self->looking = false;
          self->lastLook = answered;
          self->changed.notify_all();
        }).detach();
      }
      bool ended = changed.wait_for(lock, limit, [&] { return stop || !looking; });
      if (stop) break;
      // A look still under way after the limit is a no; the next look
      // starts when it ends, so a hung mount costs one thread.
      Say(ended && lastLook);
      if (ended) changed.wait_for(lock, every, [&] { return stop; });
    }
  }
};

bool ShareWatch::DirectoryAnswers(const std::filesystem::path& dir) {
  struct stat info {};
  if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

ShareWatch::ShareWatch(std::filesystem::path dir, std::chrono::milliseconds every,
                       std::chrono::milliseconds limit)
    : ShareWatch([dir] { return DirectoryAnswers(dir); }, every, limit) {}

ShareWatch::ShareWatch(Probe probe, std::chrono::milliseconds every,
                       std::chrono::milliseconds limit)
    : state_(std::make_shared<State>()) {
  state_->probe = std::move(probe);
  state_->every = every;
  state_->limit = limit;
  int ends[2] = {-1, -1};
  if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
    state_->readEnd = ends[0];
    state_->writeEnd = ends[1];
  }
  std::shared_ptr<State> state = state_;
  state_->watcher = new std::thread([state] { state->Watch(state); });
}

ShareWatch::~ShareWatch() {
  if (!state_->inChild) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
    state_->changed.notify_all();
  }
  if (!state_->inChild) {
    state_->watcher->join();
    delete state_->watcher;
  }
  for (int* end : {&state_->readEnd, &state_->writeEnd}) {
    if (*end >= 0) close(*end);
    *end = -1;
  }
}

int ShareWatch::fd() const {
  return state_->readEnd;
}

void ShareWatch::Drain() {
  char bytes[64];
  while (state_->readEnd >= 0 && read(state_->readEnd, bytes, sizeof bytes) > 0) {
  }
}

bool ShareWatch::Reachable() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->reachable;
}

void ShareWatch::CloseInChild() {
  state_->inChild = true;
  for (int* end : {&state_->readEnd, &state_->writeEnd}) {
    if (*end >= 0) close(*end);
    *end = -1;
  }
}
