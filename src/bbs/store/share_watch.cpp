#include "bbs/store/share_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace {

// The watcher's words on its pipe.
constexpr char kReachable = '1';
constexpr char kUnreachable = '0';

// What the watcher's process keeps: the look under way, which may hang,
// and what the last one said.
struct Looking {
  std::mutex mutex;
  std::condition_variable ended;
  bool looking = false;
  bool lastLook = true;
};

// The watcher's process: a look every `every`, each on a thread of its own
// so that one that hangs is a no after `limit`; the next look starts when it
// ends, so a hung mount costs one thread. Each change goes down the pipe. It
// ends with serve (its parent's death, or a write to a pipe nobody reads).
[[noreturn]] void Watch(const ShareWatch::Probe& probe, std::chrono::milliseconds every,
                        std::chrono::milliseconds limit, int out) {
  auto state = std::make_shared<Looking>();
  bool said = true;
  std::unique_lock<std::mutex> lock(state->mutex);
  for (;;) {
    if (!state->looking) {
      state->looking = true;
      std::thread([state, probe] {
        bool answered = probe();
        std::lock_guard<std::mutex> done(state->mutex);
        state->looking = false;
        state->lastLook = answered;
        state->ended.notify_all();
      }).detach();
    }
    bool ended = state->ended.wait_for(lock, limit, [&] { return !state->looking; });
    bool now = ended && state->lastLook;
    if (now != said) {
      said = now;
      char word = now ? kReachable : kUnreachable;
      if (write(out, &word, 1) != 1) _exit(0);
    }
    if (ended) {
      lock.unlock();
      std::this_thread::sleep_for(every);
      lock.lock();
    }
  }
}

}  // namespace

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
                       std::chrono::milliseconds limit) {
  int ends[2] = {-1, -1};
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  const pid_t parent = getpid();
  watcher_ = fork();
  if (watcher_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    prctl(PR_SET_NAME, kProcessName);
    if (getppid() != parent) _exit(0);
    // serve's handlers are not the watcher's: a stop ends it at once, and
    // the terminal's hang-up or Ctrl-C is serve's to take.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGCHLD, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Nothing of the parent's but the pipe and the standard streams: a
    // listener or a lock kept here would outlive serve's own.
    if (dup2(ends[1], 3) == 3) close_range(4, ~0U, 0);
    Watch(probe, every, limit, 3);
  }
  close(ends[1]);
  if (watcher_ < 0) {
    close(ends[0]);
    return;
  }
  readEnd_ = ends[0];
  fcntl(readEnd_, F_SETFL, fcntl(readEnd_, F_GETFL) | O_NONBLOCK);
}

ShareWatch::~ShareWatch() {
  // A watcher that ended may have been reaped by serve's own wait for its
  // children, and its number given to another process: its pipe says so.
  Drain();
  if (readEnd_ >= 0) close(readEnd_);
  if (watcher_ > 0 && !inChild_) {
    kill(watcher_, SIGTERM);
    waitpid(watcher_, nullptr, 0);
  }
}

int ShareWatch::fd() const {
  return readEnd_;
}

void ShareWatch::Drain() {
  char words[64];
  for (;;) {
    if (readEnd_ < 0) return;
    ssize_t got = read(readEnd_, words, sizeof words);
    if (got > 0) {
      reachable_ = words[got - 1] == kReachable;
      continue;
    }
    if (got == 0) {
      // The watcher is gone: the share counts as there, as without a watch.
      close(readEnd_);
      readEnd_ = -1;
      watcher_ = -1;
      reachable_ = true;
    }
    return;
  }
}

bool ShareWatch::Reachable() const {
  return reachable_;
}

void ShareWatch::CloseInChild() {
  inChild_ = true;
  if (readEnd_ >= 0) close(readEnd_);
  readEnd_ = -1;
}
