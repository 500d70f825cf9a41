#include "bbs/store/sysop_messages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

bool SysopMessagesGoToJournal() {
  static const bool journal = [] {
    // JOURNAL_STREAM is "DEVICE:INODE" of the stream systemd connected;
    // a descriptor redirected since then is no longer the journal.
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr) return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
    struct stat info {};
    if (fstat(STDERR_FILENO, &info) != 0) return false;
    return info.st_dev == device && info.st_ino == inode;
  }();
  return journal;
}

void TellSysop(SysopLevel level, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 5);
  if (SysopMessagesGoToJournal()) {
    line += '<';
    line += static_cast<char>('0' + static_cast<int>(level));
    line += '>';
  }
  line += text;
  line += '\n';
  std::fflush(stderr);
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t wrote = write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
}
