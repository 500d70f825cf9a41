#include "bbs/transports/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// The socket address NOTIFY_SOCKET names; false for one that is neither an
// absolute path nor an abstract name, or too long.
bool NotifyAddress(const std::string& name, sockaddr_un& address, socklen_t& size) {
  address = {};
  address.sun_family = AF_UNIX;
  if (name.size() < 2 || name.size() >= sizeof address.sun_path) return false;
  if (name[0] != '/' && name[0] != '@') return false;
  std::memcpy(address.sun_path, name.data(), name.size());
  // An abstract name starts with a zero byte and is exactly as long as given.
  if (name[0] == '@') address.sun_path[0] = '\0';
  size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                (name[0] == '/' ? 1 : 0));
  return true;
}

}  // namespace

ServiceNotifier::ServiceNotifier() {
  const char* socketName = std::getenv("NOTIFY_SOCKET");
  const char* watchdogUsec = std::getenv("WATCHDOG_USEC");
  const char* watchdogPid = std::getenv("WATCHDOG_PID");
  if (socketName != nullptr && *socketName != '\0') {
    address_ = socketName;
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
  bool forUs = watchdogPid == nullptr ||
               std::strtol(watchdogPid, nullptr, 10) == static_cast<long>(getpid());
  if (fd_ >= 0 && watchdogUsec != nullptr && forUs) {
    char* end = nullptr;
    unsigned long long usec = std::strtoull(watchdogUsec, &end, 10);
    if (end != watchdogUsec && *end == '\0' && usec > 0) {
      // Half the interval, as the protocol advises, and never below a
      // millisecond so that the loop does not spin.
      watchdog_ = std::chrono::milliseconds(std::max<unsigned long long>(usec / 2000, 1));
    }
  }
  unsetenv("NOTIFY_SOCKET");
  unsetenv("WATCHDOG_USEC");
  unsetenv("WATCHDOG_PID");
}

ServiceNotifier::~ServiceNotifier() {
  if (fd_ >= 0) close(fd_);
}

bool ServiceNotifier::Send(std::string_view fields) {
  if (fd_ < 0) return false;
  sockaddr_un address{};
  socklen_t size = 0;
  if (!NotifyAddress(address_, address, size)) return false;
  ssize_t sent;
  do {
    sent = sendto(fd_, fields.data(), fields.size(), MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&address), size);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(fields.size());
}

void ServiceNotifier::Ready(std::string_view status) {
  std::string fields = "READY=1\nSTATUS=";
  for (char c : status) fields += c == '\n' ? ' ' : c;
  Send(fields + "\n");
}

void ServiceNotifier::Reloading() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  long long usec = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  Send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec) + "\n");
}

void ServiceNotifier::Stopping() {
  Send("STOPPING=1\n");
}

void ServiceNotifier::PingIfDue(std::chrono::steady_clock::time_point now) {
  if (!watchdog_ || now < nextPing_) return;
  Send("WATCHDOG=1\n");
  nextPing_ = now + *watchdog_;
}

int ServiceNotifier::MsToNextPing(std::chrono::steady_clock::time_point now) const {
  if (!watchdog_) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextPing_ - now);
  // Rounded up, so that the wake comes when the ping is due, not just before.
  return left.count() <= 0 ? 0 : static_cast<int>(left.count()) + 1;
}

void ServiceNotifier::CloseInChild() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  watchdog_.reset();
}
