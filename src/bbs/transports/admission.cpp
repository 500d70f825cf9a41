#include "bbs/transports/admission.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

AdmissionCap::~AdmissionCap() {
  for (const auto& [fd, key] : waiting_) close(fd);
}

long AdmissionCap::Cap(Allowance allowance) const {
  return allowance == Allowance::kBrowser ? maxPerAddress_ + kBrowserConnections : maxPerAddress_;
}

std::string AdmissionCap::Refusal(const std::string& address, Allowance allowance) const {
  if (static_cast<long>(waiting_.size()) >= maxWaiting_) {
    return std::to_string(waiting_.size()) + " callers have no node yet (--max-unlogged " +
           std::to_string(maxWaiting_) + ")";
  }
  long fromThere = static_cast<long>(waitingFrom(address, allowance));
  if (fromThere >= Cap(allowance)) {
    if (allowance == Allowance::kBrowser) {
      return std::to_string(fromThere) + " browser connections from " + address +
             " have no node yet (--max-per-address " + std::to_string(maxPerAddress_) + ", and " +
             std::to_string(kBrowserConnections) + " for a page load)";
    }
    return std::to_string(fromThere) + " callers from " + address +
           " have no node yet (--max-per-address " + std::to_string(maxPerAddress_) + ")";
  }
  return {};
}

int AdmissionCap::Count(const std::string& address, Allowance allowance) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  Key key{allowance, address};
  waiting_[ends[0]] = key;
  ++perAddress_[key];
  return ends[1];
}

void AdmissionCap::CloseNoticeEnd(int fd) {
  if (fd >= 0) close(fd);
}

void AdmissionCap::Admitted(int fd) {
  if (fd < 0) return;
  // One byte in an empty pipe that nothing else writes to never blocks.
  char byte = 1;
  [[maybe_unused]] ssize_t sent = write(fd, &byte, 1);
  close(fd);
}

void AdmissionCap::Collect() {
  // POLLHUP is reported whatever the events asked for; POLLIN is the byte.
  std::vector<pollfd> fds;
  for (const auto& [fd, key] : waiting_) fds.push_back({fd, POLLIN, 0});
  if (fds.empty() || poll(fds.data(), fds.size(), 0) <= 0) return;
  for (const pollfd& entry : fds) {
    if (entry.revents == 0) continue;
    auto at = waiting_.find(entry.fd);
    auto count = perAddress_.find(at->second);
    if (--count->second == 0) perAddress_.erase(count);
    waiting_.erase(at);
    close(entry.fd);
  }
}

void AdmissionCap::CloseInChild() {
  for (const auto& [fd, key] : waiting_) close(fd);
  waiting_.clear();
  perAddress_.clear();
}

std::size_t AdmissionCap::waitingFrom(const std::string& address, Allowance allowance) const {
  auto at = perAddress_.find(Key{allowance, address});
  return at == perAddress_.end() ? 0 : static_cast<std::size_t>(at->second);
}
