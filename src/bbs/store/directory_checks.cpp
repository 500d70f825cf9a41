/*
 * Judges a directory by walking from its real path up to the root and stopping at the first step
 * whose owner or write bits fail. CheckPrivateDirectory drives the walk and Problem judges one
 * step, returning its complaint as text or an empty string for a pass. GroupHasOtherMembers is
 * asked only when a group write bit is set and no sticky bit excuses it.
 */
#include "bbs/store/directory_checks.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

bool GroupHasOtherMembers(gid_t gid, uid_t uid) {
  const passwd* self = getpwuid(uid);
  // Copied at once, since getpwent below may overwrite the record that getpwuid returned.
  std::string selfName = self != nullptr ? self->pw_name : std::string();
  const struct group* entry = getgrgid(gid);
  if (entry == nullptr) return true;
  for (char** member = entry->gr_mem; *member != nullptr; ++member) {
    if (*member != selfName) return true;
  }
  // A user's primary group need not list them in gr_mem, so the accounts are walked too.
  bool others = false;
  setpwent();
  while (const passwd* user = getpwent()) {
    if (user->pw_gid == gid && user->pw_uid != uid) {
      others = true;
      break;
    }
  }
  endpwent();
  return others;
}

namespace {

// Why one directory fails, or empty.
std::string Problem(const fs::path& dir, bool itself) {
  struct stat info {};
  if (stat(dir.c_str(), &info) != 0)
    return "cannot be reached: " + std::string(std::strerror(errno));
  uid_t uid = getuid();
  if (info.st_uid != uid && info.st_uid != 0) {
    const passwd* owner = getpwuid(info.st_uid);
    return "belongs to another user (" +
           (owner != nullptr ? std::string(owner->pw_name) : std::to_string(info.st_uid)) + ")";
  }
  // With mode 1777 a parent gets past both write tests below, while the directory itself fails the
  // first.
  bool sheltered = !itself && (info.st_mode & S_ISVTX) != 0;
  if ((info.st_mode & S_IWOTH) != 0 && !sheltered)
    return "can be written by every user (chmod o-w)";
  if ((info.st_mode & S_IWGRP) != 0 && !sheltered && GroupHasOtherMembers(info.st_gid, uid)) {
    const group* entry = getgrgid(info.st_gid);
    return "can be written by the group " +
           (entry != nullptr ? std::string(entry->gr_name) : std::to_string(info.st_gid)) +
           ", which has other members (chmod g-w)";
  }
  return {};
}

}  // namespace

bool CheckPrivateDirectory(const fs::path& dir, std::string& error) {
  // The real path: a link to a directory is judged by where it leads, and
  // the directories above are those of the real place.
  std::error_code failure;
  fs::path real = fs::canonical(dir, failure);
  if (failure) {
    error = dir.string() + " cannot be reached: " + failure.message();
    return false;
  }
  bool itself = true;
  for (fs::path at = real;; at = at.parent_path()) {
    std::string problem = Problem(at, itself);
    if (!problem.empty()) {
      error = at == real ? dir.string() + " " + problem
                         : dir.string() + " is unsafe: " + at.string() + " " + problem;
      return false;
    }
    itself = false;
    // Tested after the check, so that the root is judged too; its parent is itself, and the loop
    // would never end without this.
    if (at == at.root_path()) return true;
  }
}
