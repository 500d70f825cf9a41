// Who serve runs the doors as when it is started as root: it refuses
// without --user or --allow-root, warns with --allow-root, and with --user
// opens its listeners (a port below 1024 too) and then becomes that user
// before it takes a caller. These need root; elsewhere they say why not.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "bbs/serve_fixture.h"

namespace doorhost_test {
namespace {

namespace fs = std::filesystem;

class ServeUser : public ServeFixture {
 protected:
  // The fixture's serve without the --allow-root it gives as root.
  e2e::ProcessOptions AsRootUnasked(const std::vector<std::string>& extra) {
    e2e::ProcessOptions options = ServeOptions(extra);
    options.args.erase(std::remove(options.args.begin(), options.args.end(), "--allow-root"),
                       options.args.end());
    return options;
  }
};

// The real user id of a process, from /proc.
uid_t UidOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (status >> word) {
    if (word == "Uid:") {
      long uid = -1;
      status >> uid;
      return static_cast<uid_t>(uid);
    }
  }
  return static_cast<uid_t>(-1);
}

// A port below 1024 that nothing listens on, or 0.
std::uint16_t FreePrivilegedPort() {
  for (std::uint16_t port = 1023; port > 900; --port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (free) return port;
  }
  return 0;
}

TEST_F(ServeUser, AsRootItRefusesUnlessToldWhomToRunTheDoorsAs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: serve refuses only when started as root";
  MakeFiles();
  e2e::Process refused(AsRootUnasked({}));
  EXPECT_EQ(refused.Wait(), 1);
  EXPECT_EQ(refused.errors(),
            "doorhost serve: refusing to run the doors as root: give --user NAME to run as, or "
            "--allow-root to run them as root all the same\n");

  e2e::Process allowed(ServeOptions({}));  // the fixture's --allow-root
  ASSERT_TRUE(allowed.WaitForOutput("the doors run as root (--allow-root)\n")) << allowed.errors();
  EXPECT_NE(allowed.errors().find("listening on"), std::string::npos);
  EXPECT_EQ(std::count(allowed.errors().begin(), allowed.errors().end(), '\n'), 2)
      << allowed.errors();
  EXPECT_EQ(UidOf(allowed.pid()), 0u);

  e2e::Process unknown(AsRootUnasked({"--user", "no-such-user-here"}));
  EXPECT_EQ(unknown.Wait(), 1);
  EXPECT_EQ(unknown.errors(), "doorhost serve: --user no-such-user-here: no such user\n");
}

TEST_F(ServeUser, WithUserItListensAsRootThenRunsItselfAndTheDoorsAsTheUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: only root can become another user";
  passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "needs a user named nobody";
  const std::uint16_t port = FreePrivilegedPort();
  ASSERT_NE(port, 0);
  MakeFiles();
  fs::create_directory(runtimeDir());
  fs::permissions(runtimeDir(), fs::perms(0700));
  // The user's own directories, under a directory only root may change.
  fs::permissions(dir_.path(), fs::perms(0755));
  for (const fs::path& dir : {bbsDir(), doorDir(), runtimeDir()}) {
    ASSERT_EQ(chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << dir;
    for (const auto& entry : fs::directory_iterator(dir)) {
      ASSERT_EQ(chown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
  }
  e2e::ProcessOptions options = AsRootUnasked({"--user", "nobody"});
  auto listen = std::find(options.args.begin(), options.args.end(), "--listen");
  *(listen + 1) = "127.0.0.1:" + std::to_string(port);
  auto door = std::find(options.args.begin(), options.args.end(), "--door");
  const fs::path ids = bbsDir() / "door-ids";
  *(door + 1) = "/bin/sh -c 'id -u >" + ids.string() + "; id -G >>" + ids.string() + "'";
  server_ = std::make_unique<e2e::Process>(options);
  ASSERT_TRUE(ServerSays("listening on 127.0.0.1:" + std::to_string(port))) << server_->errors();
  EXPECT_EQ(UidOf(server_->pid()), nobody->pw_uid);
  EXPECT_EQ(server_->errors().find("root"), std::string::npos) << server_->errors();

  port_ = port;
  e2e::TelnetClient caller;
  Connect(caller, "Ann");
  AnswerProbes(caller);
  ASSERT_TRUE(caller.WaitFor(kHostMenu)) << caller.received() << server_->errors();
  // The door ran as the user, in the user's groups and no others.
  std::string said = e2e::ReadFile(ids);
  EXPECT_TRUE(said.starts_with(std::to_string(nobody->pw_uid) + "\n")) << said;
  EXPECT_EQ(said.find("\n0"), std::string::npos) << said;
  EXPECT_EQ(said.find(" 0"), std::string::npos) << said;
}

TEST_F(ServeUser, NotAsRootItCannotBecomeAnotherUser) {
  if (geteuid() == 0) GTEST_SKIP() << "runs as a user other than root";
  MakeFiles();
  e2e::Process serve(ServeOptions({"--user", "root"}));
  EXPECT_EQ(serve.Wait(), 1);
  EXPECT_NE(serve.errors().find("--user root needs serve started as root"), std::string::npos)
      << serve.errors();
}

}  // namespace
}  // namespace doorhost_test
