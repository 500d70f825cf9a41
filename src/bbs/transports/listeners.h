#pragma once

// The listening sockets of doorhost serve, one for each way in that it was
// given (telnet, SSH, the web), and the connections taken from them.

#include <string>
#include <vector>

#include "bbs/settings/address_prefix.h"
#include "bbs/settings/option_parsers.h"
#include "bbs/settings/serve_options.h"

enum class WayIn { kTelnet, kSsh, kWeb };

// "telnet", "ssh" or "web", as the log and the messages name them.
const char* WayName(WayIn way);

struct Listener {
  WayIn way = WayIn::kTelnet;
  ListenAddress address;
  int fd = -1;  // close-on-exec
  // The balancers whose PROXY header (text or binary) is believed on this
  // listener: telnet's and SSH's, from --trusted-proxy. The web's stay
  // empty, its proxies speak through X-Forwarded-For.
  std::vector<AddressPrefix> trustedProxies;
};

// How long a connection from a trusted balancer may take to send its PROXY
// header. A balancer sends it with the connection, so this is only reached
// by a connection that sends nothing (a client on the balancer's machine
// that waits for the greeting, taken then as the balancer's own) or a header
// that stops halfway (closed). It is the longest the listening loop can be
// held by one connection; nobody else is read before their call starts.
inline constexpr int kProxyHeaderWaitMs = 500;

// Listens on each address that `options` names, telnet first. False with a
// one-line error naming the address when one cannot be had; the ones opened
// before it are closed again.
bool OpenListeners(const ServeOptions& options, std::vector<Listener>& listeners,
                   std::string& error);
void CloseListeners(std::vector<Listener>& listeners);

// "127.0.0.1:2323 (telnet), [::1]:2222 (ssh)", for serve's first line.
std::string DescribeListeners(const std::vector<Listener>& listeners);

// Takes one waiting connection: its socket (close-on-exec, TCP_NODELAY set)
// and the caller's address. -1 when there was none after all (errno says why).
//
// From an address of the listener's `trustedProxies` a PROXY header is read
// and taken off the connection: `peer` is then the address it names. One
// that names none (LOCAL, UNKNOWN, a Unix socket) and a connection without a
// header leave `peer` the balancer's own. A malformed header, or one cut
// short by the connection's end or by kProxyHeaderWaitMs, closes the
// connection with a line to the sysop and gives -1 with errno ECONNABORTED.
// From any other address nothing is read: a header there is the caller's
// typing, as anything else they send.
int AcceptCaller(const Listener& listener, std::string& peer);
