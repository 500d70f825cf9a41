/*
 * Counts connections until a byte or a hang-up on their own pipe ends the wait. A listener calls
 * Collect, then Refusal, then Count before forking, and afterwards drops its write end; Admitted
 * runs in the child. Refusal only reads the counts and Count checks no cap, so the limits hold
 * only when Refusal is asked first. The map of read ends and the two tallies describe the same
 * connections and must change together.
 */
#include "bbs/transports/admission.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

namespace {

// A browser's connections from one address are counted apart from callers'.
Allowance AllowanceOf(WayIn way) {
  return way == WayIn::kWeb ? Allowance::kBrowser : Allowance::kCaller;
}

// Takes one off a count, forgetting it at zero so the maps stay as small as
// what is waiting.
template <typename Key>
void Release(std::map<Key, long>& counts, const Key& key) {
  auto count = counts.find(key);
  if (count != counts.end() && --count->second == 0) counts.erase(count);
}

}  // namespace

AdmissionCap::~AdmissionCap() {
  for (const auto& [fd, entry] : waiting_) close(fd);
}

long AdmissionCap::Cap(Allowance allowance) const {
  return allowance == Allowance::kBrowser ? maxPerAddress_ + kBrowserConnections : maxPerAddress_;
}

std::string AdmissionCap::Refusal(const std::string& address, WayIn way) const {
  long onWay = static_cast<long>(waitingOn(way));
  // The count excludes the new connection, hence >=: with a cap of 20, the twentieth is taken and
  // the twenty-first refused.
  if (onWay >= maxWaitingPerWay_) {
    return std::to_string(onWay) + " " + WayName(way) +
           " connections have no node yet (--max-unlogged " + std::to_string(maxWaitingPerWay_) +
           ")";
  }
  const Allowance allowance = AllowanceOf(way);
  long fromThere = static_cast<long>(waitingFrom(address, way));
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

int AdmissionCap::Count(const std::string& address, WayIn way) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  Entry entry{way, {AllowanceOf(way), address}};
  // Keyed by the read end, which stays open while the entry exists, so the number cannot be reused
  // for another connection.
  waiting_[ends[0]] = entry;
  ++perWay_[way];
  ++perAddress_[entry.address];
  return ends[1];
}

// Needed in the listener after the fork: while its copy is open, a child that exits without a byte
// causes no hang-up and stays counted.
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
  for (const auto& [fd, entry] : waiting_) fds.push_back({fd, POLLIN, 0});
  if (fds.empty() || poll(fds.data(), fds.size(), 0) <= 0) return;
  for (const pollfd& ready : fds) {
    if (ready.revents == 0) continue;
    auto at = waiting_.find(ready.fd);
    // Both tallies are lowered before the erase, since `at` supplies their keys.
    Release(perWay_, at->second.way);
    Release(perAddress_, at->second.address);
    waiting_.erase(at);
    close(ready.fd);
  }
}

void AdmissionCap::CloseInChild() {
  for (const auto& [fd, entry] : waiting_) close(fd);
  // Emptied so that the destructor does not close these numbers again, when they may belong to
  // other descriptors of the child.
  waiting_.clear();
  perWay_.clear();
  perAddress_.clear();
}

std::size_t AdmissionCap::waitingOn(WayIn way) const {
  auto at = perWay_.find(way);
  return at == perWay_.end() ? 0 : static_cast<std::size_t>(at->second);
}

std::size_t AdmissionCap::waitingFrom(const std::string& address, WayIn way) const {
  auto at = perAddress_.find(AddressKey{AllowanceOf(way), address});
  return at == perAddress_.end() ? 0 : static_cast<std::size_t>(at->second);
}
