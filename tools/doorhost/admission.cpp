/*
 * Counts callers still without a node by holding one pipe read end for each, mapped to the
 * caller's address. Count adds to both maps and Collect takes from both, so perAddress_ stays the
 * tally of waiting_. Refusal just reads the maps, so Collect has to run first for hang-ups to free
 * places.
 */
#include "doorhost/admission.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

Admission::~Admission() {
  for (const auto& [fd, address] : waiting_) close(fd);
}

std::string Admission::Refusal(const std::string& address) const {
  if (static_cast<long>(waiting_.size()) >= maxWaiting_) {
    return std::to_string(waiting_.size()) + " callers have no node yet (--max-unlogged " +
           std::to_string(maxWaiting_) + ")";
  }
  long fromThere = static_cast<long>(waitingFrom(address));
  if (fromThere >= maxPerAddress_) {
    return std::to_string(fromThere) + " callers from " + address +
           " have no node yet (--max-per-address " + std::to_string(maxPerAddress_) + ")";
  }
  return {};
}

int Admission::Count(const std::string& address) {
  int ends[2];
  // Close-on-exec keeps both ends out of a program started later, where a stray write end would
  // keep the connection counted.
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  waiting_[ends[0]] = address;
  ++perAddress_[address];
  return ends[1];
}

void Admission::CloseCallEnd(int fd) {
  if (fd >= 0) close(fd);
}

void Admission::Collect() {
  // POLLHUP is reported whatever the events asked for; nothing is ever written.
  std::vector<pollfd> fds;
  for (const auto& [fd, address] : waiting_) fds.push_back({fd, 0, 0});
  if (fds.empty() || poll(fds.data(), fds.size(), 0) <= 0) return;
  for (const pollfd& entry : fds) {
    if (entry.revents == 0) continue;
    auto at = waiting_.find(entry.fd);
    // The address lives in the waiting_ entry, so the tally is lowered before that entry is
    // erased. An address that reaches zero leaves the map.
    auto count = perAddress_.find(at->second);
    if (--count->second == 0) perAddress_.erase(count);
    waiting_.erase(at);
    close(entry.fd);
  }
}

void Admission::CloseInChild() {
  for (const auto& [fd, address] : waiting_) close(fd);
  waiting_.clear();
  perAddress_.clear();
}

std::size_t Admission::waitingFrom(const std::string& address) const {
  auto at = perAddress_.find(address);
  return at == perAddress_.end() ? 0 : static_cast<std::size_t>(at->second);
}
