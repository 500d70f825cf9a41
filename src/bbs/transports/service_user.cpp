/*
 * Looks a user up in the password database and settles whether the process keeps its ids, stays
 * root or gives root up. DecideStartAs changes no ids: it picks a StartAs value or gives an error.
 * DropToUser makes the switch and looks the name up afresh, so it takes nothing from the earlier
 * decision.
 */
#include "bbs/transports/service_user.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The user's entry, or false with why not.
bool FindUser(const std::string& user, passwd& entry, std::vector<char>& buffer,
              std::string& error) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no figure, hence the fallback. The strings in entry point into
  // buffer, so both must live together.
  buffer.resize(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd* found = nullptr;
  int failure = getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
  // An unknown name leaves this null with failure at 0; a failed lookup returns its error number.
  if (found == nullptr) {
    error = "--user " + user + ": " +
            (failure != 0 ? std::string(std::strerror(failure)) : std::string("no such user"));
    return false;
  }
  return true;
}

}  // namespace

bool DecideStartAs(const std::string& user, bool allowRoot, StartAs& startAs, std::string& error) {
  if (geteuid() != 0) {
    startAs = StartAs::kSelf;
    if (user.empty()) return true;
    passwd entry{};
    std::vector<char> buffer;
    if (!FindUser(user, entry, buffer, error)) return false;
    if (entry.pw_uid == geteuid()) return true;
    error = "--user " + user + " needs serve started as root (it runs as user id " +
            std::to_string(geteuid()) + ")";
    return false;
  }
  if (!user.empty()) {
    passwd entry{};
    std::vector<char> buffer;
    if (!FindUser(user, entry, buffer, error)) return false;
    // A name with user id 0 is still root, so it falls through and needs --allow-root, as an empty
    // name does.
    if (entry.pw_uid != 0) {
      startAs = StartAs::kDropToUser;
      return true;
    }
  }
  if (allowRoot) {
    startAs = StartAs::kRootAllowed;
    return true;
  }
  error =
      "refusing to run the doors as root: give --user NAME to run as, or --allow-root to run "
      "them as root all the same";
  return false;
}

bool DropToUser(const std::string& user, std::string& error) {
  passwd entry{};
  std::vector<char> buffer;
  if (!FindUser(user, entry, buffer, error)) return false;
  const uid_t uid = entry.pw_uid;
  const gid_t gid = entry.pw_gid;
  auto failed = [&](const char* step) {
    error = "cannot become " + user + " (" + step + "): " + std::strerror(errno);
    return false;
  };
  // The groups first: once the user id has changed, they cannot be.
  if (initgroups(user.c_str(), gid) != 0) return failed("initgroups");
  if (setgid(gid) != 0) return failed("setgid");
  // For root this sets the real, effective and saved ids together, so it must follow setgid, which
  // needs root too.
  if (setuid(uid) != 0) return failed("setuid");
  // Every id changed, and root cannot be taken back.
  if (getuid() != uid || geteuid() != uid || getgid() != gid || getegid() != gid ||
      setuid(0) == 0 || seteuid(0) == 0) {
    error = "cannot become " + user + ": root could still be had back";
    return false;
  }
  return true;
}
