// A network of a test's own, for a test that runs a real program that could
// reach the world (the web browser): a network namespace where loopback is
// the only interface and every other address is routed to it, so whatever
// leaves a program there is seen by a recorder and reaches nothing; names
// are looked up at a stand-in that knows none. The test runs again in a
// child process of this program, in that network (and mount) namespace and
// on an X server of its own (support/OwnDisplay.h), since it types and
// clicks.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// True in the child that runs in the private network.
bool InPrivateNetwork();

// The child's exit code when the machine gives no namespace (neither as
// root nor as an unprivileged user): the test cannot have its world.
constexpr int kNoPrivateNetwork = 77;

// Runs the current test again in a new process of this program in a private
// network and on a private X server: the child's exit code (0: the test
// passed there; kNoPrivateNetwork with the reason in *why), or -1 when the X
// server could not be started.
int RerunInPrivateNetwork(std::string* why);

// Inside the child: the network and its recorder.
class PrivateNetwork {
 public:
  // An address of the local network, this machine's own as well (a router's
  // web pages stand there).
  static constexpr const char* kLanAddress = "192.168.77.1";
  // Where names are looked up: the stand-in answers every name "no such
  // name".
  static constexpr const char* kNameServer = "127.0.0.53";
  // A name the hosts file gives this machine's address 127.0.0.1 (a proxy
  // named by its host name stands there).
  static constexpr const char* kProxyName = "proxy.private-network.test";

  PrivateNetwork() = default;
  ~PrivateNetwork();
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  // Brings loopback up with kLanAddress, routes every other address to it,
  // makes the resolver ask kNameServer only, after the hosts file with
  // kProxyName (each bound over the machine's in this mount namespace), and
  // starts the recorder and the name server. False with the reason in *why.
  bool Up(std::string* why);

  // What left a program: a TCP connection asked for (its SYN) or a UDP
  // datagram, with where it went (and the name a lookup asked for).
  struct Packet {
    bool tcp = false;
    std::string to;  // the address
    int port = 0;
    std::string name;  // of a lookup (UDP to port 53)
    std::string Text() const;
  };
  std::vector<Packet> Packets();

 private:
  void Record();
  void AnswerNames();
  std::atomic<bool> m_stop{false};
  int m_sniffer = -1, m_names = -1;
  std::thread m_recorder, m_nameServer;
  std::mutex m_mtx;
  std::vector<Packet> m_packets;
};
