#pragma once

// The listening sockets of doorhost serve, one for each way in that it was
// given (telnet, SSH, the web), and the connections taken from them.

#include <string>
#include <vector>

#include "bbs/settings/option_parsers.h"
#include "bbs/settings/serve_options.h"

enum class WayIn { kTelnet, kSsh, kWeb };

// "telnet", "ssh" or "web", as the log and the messages name them.
const char* WayName(WayIn way);

struct Listener {
  WayIn way = WayIn::kTelnet;
  ListenAddress address;
  int fd = -1;  // close-on-exec
};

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
int AcceptCaller(const Listener& listener, std::string& peer);
