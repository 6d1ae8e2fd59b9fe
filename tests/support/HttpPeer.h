// A local HTTP peer that records the request line of every request it gets
// and answers each: as the provider's web proxy (absolute addresses, CONNECT
// refused) or as a web server. It listens on an address of this machine, at
// any free port or the one asked for.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class HttpPeer {
 public:
  // The body of the page a GET asks for (by the target of its request
  // line), or none: "404 Not Found".
  using Pages = std::function<bool(const std::string& target, std::string* body)>;

  HttpPeer(const std::string& address, int port, Pages pages) : m_pages(std::move(pages)) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 || bind(m_fd, (sockaddr*)&a, sizeof a) != 0 ||
        listen(m_fd, 64) != 0) {
      close(m_fd);
      m_fd = -1;
      return;
    }
    socklen_t len = sizeof a;
    getsockname(m_fd, (sockaddr*)&a, &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }
  // On 127.0.0.1, every GET but one for an image answered with `page`.
  HttpPeer(int port, const std::string& page)
      : HttpPeer("127.0.0.1", port, [page](const std::string& target, std::string* body) {
          if (target.find(".png") != std::string::npos) return false;
          *body = page;
          return true;
        }) {}
  ~HttpPeer() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_fd >= 0) close(m_fd);
  }
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  bool Ok() const { return m_fd >= 0; }
  int Port() const { return m_port; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> l(m_mtx);
    return m_requests;
  }
  bool Got(const std::string& line) {
    for (const std::string& r : Requests())
      if (r == line) return true;
    return false;
  }

 private:
  void Serve() {
    while (!m_stop) {
      pollfd p{m_fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      int c = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      // One request per connection, each answered and closed.
      std::string head;
      char buf[4096];
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        pollfd q{c, POLLIN, 0};
        if (poll(&q, 1, 5000) <= 0) break;
        ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, (size_t)n);
      }
      std::string line = head.substr(0, head.find("\r\n"));
      if (!line.empty()) {
        std::lock_guard<std::mutex> l(m_mtx);
        m_requests.push_back(line);
      }
      const size_t target = line.find(' ') + 1, end = line.find(' ', target);
      std::string body, reply;
      if (line.compare(0, 4, "GET ") == 0 && end != std::string::npos &&
          m_pages(line.substr(target, end - target), &body)) {
        reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
      } else {
        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      }
      send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  const Pages m_pages;
  int m_fd = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
  std::mutex m_mtx;
  std::vector<std::string> m_requests;
};
