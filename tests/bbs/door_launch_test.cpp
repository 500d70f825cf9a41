// Starting a door: its exit and the tail of its standard error, and the
// descriptors it gets.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "bbs/call/door_launch.h"
#include "bbs/scratch_dir.h"
#include "bbs/store/node_lock.h"

namespace {

using doorhost_test::ScratchDir;

TEST(DoorLaunch, ExitCodeAndTheTailOfStandardError) {
  // A door that says a lot on standard error as it ends: the host keeps the
  // last 4 KiB of it, however much of it arrives after the exit.
  DoorLaunch launch;
  launch.args = {"/bin/sh", "-c",
                 "i=0; while [ $i -lt 700 ]; do echo 'line of the door' >&2; "
                 "i=$((i+1)); done; echo last words >&2; exit 3"};
  DoorExit exit = RunDoor(launch);
  ASSERT_TRUE(exit.started) << exit.startError;
  EXPECT_EQ(exit.exitCode, 3);
  EXPECT_EQ(exit.signal, 0);
  EXPECT_EQ(exit.errorText.size(), 4096u);
  EXPECT_TRUE(exit.errorText.ends_with("line of the door\nlast words\n"));

  // A door that cannot be started says why and is not taken as started.
  launch.args = {"/nonexistent/door"};
  exit = RunDoor(launch);
  EXPECT_FALSE(exit.started);
  EXPECT_NE(exit.startError.find("/nonexistent/door"), std::string::npos);

  // A name without a slash is looked up on PATH, before the fork.
  launch.args = {"sh", "-c", "exit 4"};
  exit = RunDoor(launch);
  ASSERT_TRUE(exit.started) << exit.startError;
  EXPECT_EQ(exit.exitCode, 4);
  launch.args = {"no-such-door-anywhere"};
  exit = RunDoor(launch);
  EXPECT_FALSE(exit.started);
  EXPECT_NE(exit.startError.find("no-such-door-anywhere: No such file"), std::string::npos)
      << exit.startError;
}

// The door is told how long to wait for the rumour file's lock, unless the
// environment it is given says so already.
TEST(DoorLaunch, TheDoorIsToldHowLongToWaitForALock) {
  DoorLaunch launch;
  launch.args = {"/bin/sh", "-c", "echo \"[$DOOR_LOCK_SECONDS]\" >&2"};
  launch.env = {"PATH=/bin:/usr/bin"};
  DoorExit exit = RunDoor(launch);
  ASSERT_TRUE(exit.started) << exit.startError;
  EXPECT_EQ(exit.errorText, "[" + std::to_string(kDoorLockSeconds) + "]\n");
  launch.env.push_back("DOOR_LOCK_SECONDS=5");
  exit = RunDoor(launch);
  EXPECT_EQ(exit.errorText, "[5]\n");
}

TEST(DoorLaunch, TheDoorGetsTheCallerAndTheLockAndNothingElse) {
  ScratchDir dir;
  // The lock opened as the lowest free descriptor, 3, where the caller's
  // descriptor is to go (as in a call's process): it has to move aside.
  int saved3 = fcntl(3, F_DUPFD_CLOEXEC, 10);
  if (saved3 >= 0) close(3);
  NodeLock lock;
  pid_t holder = 0;
  std::string error;
  ASSERT_TRUE(NodeLock::TryNode(dir.path(), 1, lock, holder, error)) << error;
  ASSERT_EQ(lock.fd(), 3);
  int caller[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, caller), 0);
  // A descriptor of the host's that is not close-on-exec, as a library's
  // might be: the door must not get it.
  int stray[2];
  ASSERT_EQ(pipe(stray), 0);
  struct stat strayInfo {};
  ASSERT_EQ(fstat(stray[0], &strayInfo), 0);

  DoorLaunch launch;
  launch.args = {"/bin/sh", "-c", "for f in /proc/$$/fd/*; do readlink $f; done >&2"};
  launch.callerFd = caller[1];
  launch.callerFdNumber = 3;
  launch.lockFd = 3;
  DoorExit exit = RunDoor(launch);

  lock.Release();
  if (saved3 >= 0) {
    dup3(saved3, 3, O_CLOEXEC);
    close(saved3);
  }
  for (int fd : {caller[0], caller[1], stray[0], stray[1]}) close(fd);
  ASSERT_TRUE(exit.started) << exit.startError;
  EXPECT_NE(exit.errorText.find("socket:"), std::string::npos) << exit.errorText;
  EXPECT_NE(exit.errorText.find("node1.lock"), std::string::npos) << exit.errorText;
  std::string strayName = "pipe:[" + std::to_string(strayInfo.st_ino) + "]";
  EXPECT_EQ(exit.errorText.find(strayName), std::string::npos) << exit.errorText;
}

}  // namespace
