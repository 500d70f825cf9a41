#include "bbs/store/sysop_messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

bool SysopMessagesGoToJournal() {
  // JOURNAL_STREAM is "DEVICE:INODE" of the stream systemd connected; a
  // descriptor redirected since then is no longer the journal. Asked anew
  // for each message, which are few, so that a standard error replaced
  // later is judged as it is.
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  char rest = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
  struct stat info {};
  if (fstat(STDERR_FILENO, &info) != 0) return false;
  return info.st_dev == device && info.st_ino == inode;
}

void TellSysop(SysopLevel level, std::string_view text) {
  std::string prefix;
  if (SysopMessagesGoToJournal()) {
    prefix = "<";
    prefix += static_cast<char>('0' + static_cast<int>(level));
    prefix += '>';
  }
  // The journal reads a level from the start of each line, so a text of
  // several lines has the prefix on every one of them.
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::string lines;
  lines.reserve(text.size() + prefix.size() + 1);
  for (;;) {
    std::size_t end = text.find('\n');
    lines += prefix;
    lines += text.substr(0, end);
    lines += '\n';
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  std::fflush(stderr);
  std::size_t done = 0;
  while (done < lines.size()) {
    ssize_t wrote = write(STDERR_FILENO, lines.data() + done, lines.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
}
