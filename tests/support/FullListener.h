// A listening port on 127.0.0.1 whose queue of connections is full: the
// system drops every new connection's first packet, so a client's connect
// stays under way (never answered, never refused) for as long as it lasts.
#pragma once

#include "support/Loopback.h"
#include "support/Wait.h"

#include <netinet/tcp.h>

class FullListener {
 public:
  FullListener() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // A queue of one connection, which the one below fills; it is never
    // accepted.
    if (m_listen < 0 || ::bind(m_listen, (sockaddr*)&a, sizeof a) != 0 || ::listen(m_listen, 0) != 0 ||
        ::getsockname(m_listen, (sockaddr*)&a, &len) != 0)
      return;
    m_port = ntohs(a.sin_port);
    m_filler = ConnectLoopback(m_port);
    m_full = m_filler >= 0 && WaitUntil([this] { return Queued() >= 1; });
  }
  ~FullListener() {
    if (m_filler >= 0) ::close(m_filler);
    if (m_listen >= 0) ::close(m_listen);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  // Whether the queue is full.
  bool Full() const { return m_full; }
  unsigned short Port() const { return m_port; }

 private:
  // The connections waiting in the queue (a listening socket's "unacked").
  int Queued() const {
    tcp_info info{};
    socklen_t len = sizeof info;
    return ::getsockopt(m_listen, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 ? (int)info.tcpi_unacked : -1;
  }

  int m_listen = -1, m_filler = -1;
  unsigned short m_port = 0;
  bool m_full = false;
};
