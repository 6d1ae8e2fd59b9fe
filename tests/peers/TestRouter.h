// The test router: a satellite Wi-Fi router on 127.0.0.1 that speaks the control
// protocol (20-byte big-endian header, XML payload), plays a scriptable WAN
// state sequence and records every request it received, bytes included. Its
// call is the router's, not a connection's: it lives on across connections.
// Its faults may be switched on while a test runs.
#pragma once

#include "peers/TestModem.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class TestRouter {
 public:
  struct Request {
    uint32_t cls, cmd, constant, result, length;
    std::string payload;
    std::string raw;  // header and payload as received
  };

  TestRouter();
  ~TestRouter();
  int Port() const { return m_server.Port(); }

  // The router's identity and login rule (filler byte of the 64-byte block).
  std::string salt = "5a1t";
  std::string hwaddr = "00:1A:2B:3C:4D:5E";
  std::string first = "1,0,0";
  std::string password;  // the device password; empty accepts any credentials
  unsigned char filler = 0x2A;

  // WAN states of successive status requests before the connect request, after it
  // and after the disconnect request; the last one of a list repeats.
  std::deque<int> statesBefore{0};
  std::deque<int> statesAfterConnect{1, 2};
  std::deque<int> statesAfterDisconnect{3, 0};
  std::string signal = "80";
  std::string carrier = "UP";
  int rebootNeeded = 0;
  // Result code by "class:command", e.g. "4:4" for connect.
  std::map<std::string, uint32_t> resultCodes;
  // Header of every reply written in two pieces; body in this many messages.
  bool splitHeader = false;
  int messagesPerReply = 1;
  // Body of the router-information reply in place of the usual one (empty: the
  // usual one), and the most bytes one message of a reply carries (0: no limit).
  std::string routerInfoBody;
  size_t maxMessage = 0;
  // Announced length of the next reply that is not backed by bytes (0: none).
  uint32_t bogusLength = 0;
  // From now on it answers no request (it still records each), as a router
  // that stops answering does.
  std::atomic<bool> silent{false};
  // The request of this number (1 for the first it received) is taken (its
  // connect or disconnect acts) but not answered; 0: none.
  std::atomic<int> unanswered{0};
  // The next request of this class and command (after `after` more of them
  // were answered) is taken (its connect or disconnect acts) but not
  // answered; the connection stays, and the requests after it are answered.
  void SkipAnswer(uint32_t cls, uint32_t cmd, int after = 0);
  // From now on each answer is sent twice.
  std::atomic<bool> twice{false};
  // How many answers it has written whole (a second copy counts too).
  std::atomic<int> answersWritten{0};
  // From now on a connect request is taken (its call begins), the
  // connection is closed at once, unanswered, and the router takes no
  // connection until `refuse` is cleared.
  std::atomic<bool> closeOnConnect{false};
  // While set, a new connection is closed at once.
  std::atomic<bool> refuse{false};
  // The link states of the status requests after the connect request from
  // now on (the last one repeats).
  void SetStatesAfterConnect(std::deque<int> states);
  // Whether its satellite call is up or on its way: a connect request came
  // that no disconnect request followed, nor did the call drop by itself.
  bool Calling();

  // The next request of this class and command is taken (its connect or
  // disconnect acts, its answer is worked out) but answered only once the
  // test says ReleaseAnswer; the requests after it wait behind it, as on a
  // router that answers one request late.
  void HoldAnswer(uint32_t cls, uint32_t cmd);
  // Whether an answer is held now: its request came.
  bool Holding();
  // Sends the held answer; true once it is written.
  bool ReleaseAnswer();
  // From now on each answer is held until the next request came, and sent
  // then in place of that one's: its answers run one behind for good.
  std::atomic<bool> behind{false};

  // Its satellite call ends by itself: the link state is Idle until a
  // connect request makes a new call.
  void DropCall();

  std::vector<Request> Requests();
  // The requests of one class and command.
  std::vector<Request> Requests(uint32_t cls, uint32_t cmd);
  // The credentials the router expects for its salt and password.
  std::string ExpectedCredentials() const;

 private:
  void Serve(int fd);
  bool Reply(int fd, uint32_t cls, uint32_t cmd, uint32_t result, const std::string& body);
  bool WriteReply(int fd, uint32_t cls, uint32_t cmd, uint32_t result, const std::string& body);
  int NextState(std::deque<int>& states);
  std::string Answer(const Request& r, uint32_t& result);

  std::mutex m_mtx;
  std::condition_variable m_cv;
  // HoldAnswer: armed for the next request of m_holdKind, holding its
  // answer, and told to send it.
  bool m_holdArmed = false, m_holding = false, m_release = false;
  std::pair<uint32_t, uint32_t> m_holdKind;
  std::vector<Request> m_requests;
  bool m_skipArmed = false;
  int m_skipAfter = 0;
  std::pair<uint32_t, uint32_t> m_skipKind;
  int m_phase = 0;  // 0 before connect, 1 after connect, 2 after disconnect
  bool m_dropped = false;  // the call ended by itself (DropCall)
  LinkPeerServer m_server;
};
