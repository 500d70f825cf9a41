#pragma once

// Callers over SSH: the host key, and one SSH connection taken from the
// handshake to the hang-up in a process of its own. The SSH library stays in
// ssh_transport.cpp.
//
// What a caller gets: any user name logs in without a password (the "none"
// method, and any password for clients that insist), and the name is offered
// at the name prompt. One session channel with a terminal (pty-req) and a
// shell runs the call, on a thread of the connection's process with a raw
// local line (call_thread.h); the terminal's size is taken and not used,
// since neither the call nor the door asks for it. Refused: exec (ssh HOST COMMAND), subsystems
// (sftp, scp's sftp mode), a shell without a terminal, every forwarding (local and remote ports,
// the agent, X11), any other channel type and a second channel. A connection that has no shell
// running within the login grace time is dropped.
//
// The call's output goes to the caller only as fast as they take it, so what
// they have not taken yet waits in the door, where Ctrl-C or N at More stops
// it; a caller who takes none of the output waiting for them for a minute is
// hung up, whether or not they type. Offered: Curve25519 and large-group
// Diffie-Hellman key exchanges, AEAD and CTR ciphers, encrypt-then-MAC MACs.

#include <filesystem>
#include <string>

#include "bbs/transports/caller_origin.h"

struct SshSettings {
  // The host key file in OpenSSH's private key format.
  std::filesystem::path hostKey;
  // From the connection's start until the shell runs.
  int graceSeconds = 30;
};

// The name of the host key that serve makes in the BBS directory.
inline constexpr const char* kSshHostKeyName = "ssh_host_ed25519_key";

// Settles the host key before the listening process accepts anyone. With
// `keyFile` given, that file must exist, load, and be readable by its owner
// only. Without it, `bbsDir`/ssh_host_ed25519_key is used, and made as a new
// Ed25519 key (mode 0600, written whole or not at all) when it does not
// exist; its fingerprint is then written once to standard error. `hostKey`
// receives the file to use. False with a one-line error naming the file.
bool PrepareSshHostKey(const std::filesystem::path& keyFile, const std::filesystem::path& bbsDir,
                       std::filesystem::path& hostKey, std::string& error);

// What PrepareSshHostKey would find, without making a key: the key given or
// the one in the BBS directory is usable, or the latter is missing (serve
// makes it at its start).
bool CheckSshHostKey(const std::filesystem::path& keyFile, const std::filesystem::path& bbsDir,
                     std::string& error);

// The key's SHA256 fingerprint as OpenSSH shows it ("SHA256:..."), or empty.
std::string SshHostKeyFingerprint(const std::filesystem::path& hostKey);

// Serves one accepted TCP connection and returns when it is over; meant for
// a process of its own (it installs the stop signals, and a stop signal ends
// the call as for telnet: the call says goodbye, and then the connection
// closes). `origin` carries the peer and the admission callback; via and the
// name offer are filled in here. `origin.admitted` is called exactly once:
// here when the connection ends before a call starts, else by the call
// (caller_session.h). The socket is closed at the end.
void ServeSshConnection(int fd, const SshSettings& settings, CallerOrigin origin,
                        const CallRunner& runCall);
