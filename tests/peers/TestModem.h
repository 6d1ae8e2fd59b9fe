// The test modem: a scriptable, recording modem on loopback. Its listening
// socket (also used by the test router): 127.0.0.1 only, an
// ephemeral port, one connection served at a time on the peer's own thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <map>
#include <mutex>
#include <vector>
class LinkPeerServer {
 public:
  // serve runs once per accepted connection with its descriptor.
  explicit LinkPeerServer(std::function<void(int fd)> serve);
  ~LinkPeerServer();
  int Port() const { return m_port; }
  bool Stopping() const { return m_stop; }
  int Connections() const { return m_connections; }
  // Connections this side has closed.
  int Closed() const { return m_closed; }
  void Stop();

  // Helpers for the serve function. ReadSome waits up to ms for input; -1 when
  // the peer closed or the server stops, 0 on time-out.
  int ReadSome(int fd, char* buf, int size, int ms);
  bool ReadExact(int fd, char* buf, int size, int ms);
  static bool WriteAll(int fd, const std::string& bytes);

 private:
  void Loop();
  std::function<void(int)> m_serve;
  int m_listen = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::atomic<int> m_closed{0};
  std::thread m_thread;
};

// A modem on 127.0.0.1: every line it receives (CR LF or LF ended) is recorded;
// the first rule whose text the line contains sends its replies, each as a
// separate write with a pause between, so replies can arrive split.
class TestModem {
 public:
  TestModem();
  ~TestModem();
  int Port() const { return m_server.Port(); }
  int Connections() const { return m_server.Connections(); }
  int Closed() const { return m_server.Closed(); }

  // Sent as soon as a connection is accepted (the dialler must discard it).
  void SetBanner(const std::string& banner);
  void On(const std::string& match, const std::vector<std::string>& replies);
  // Pause between the writes of one reply, in milliseconds.
  void SetChunkPause(int ms);
  // Close the connection after answering a line that contains this text.
  void CloseAfter(const std::string& match);
  // From now on it answers nothing (it still records every line), as a modem
  // that stops answering does; with false it answers again.
  void Silence(bool silent = true);
  // Says `text` by itself on the connection it serves (a call that ends
  // says "NO CARRIER"); false when no connection is open.
  bool Say(const std::string& text);

  // Whether it has a call up: it said "CONNECT" and has not said "NO
  // CARRIER", "BUSY" or the like since, nor answered an "ATH". Its call is
  // the modem's, not a connection's.
  bool CallUp();

  std::vector<std::string> Received();
  bool WaitForLines(size_t count, int ms);
  // How many connections have been sent the whole banner.
  int BannersSent();

 private:
  void Serve(int fd);
  // What the modem said (on `line`, when it answers one) makes or ends its
  // call. Under m_mtx.
  void NoteCall(const std::string& said, const std::string& line);
  std::mutex m_mtx;
  std::string m_banner;
  int m_bannersSent = 0;
  std::vector<std::pair<std::string, std::vector<std::string>>> m_rules;
  std::string m_closeAfter;
  bool m_silent = false;
  bool m_callUp = false;
  int m_pause = 30;
  int m_fd = -1;  // the connection served, while it is
  std::vector<std::string> m_received;
  LinkPeerServer m_server;
};
