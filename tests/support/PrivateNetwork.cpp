#include "support/PrivateNetwork.h"
#include "support/OwnDisplay.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// Read to copy the parent's environment for execve.
extern char** environ;

namespace {

const char* kPrivateNetworkVar = "TALLORA_PRIVATE_NETWORK";

// Writes text to a file of /proc (a child's own id maps): safe after fork.
bool WriteProcFile(const char* path, const char* text) {
  // The map files take their whole text in a single write, so a short write counts as failure.
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = write(fd, text, strlen(text));
  close(fd);
  return n == (ssize_t)strlen(text);
}

// Reads the current flags and ORs in `add`, so the flags already set are kept.
bool SetFlags(int s, const char* name, short add) {
  ifreq r{};
  // The request was zeroed, so copying at most IFNAMSIZ-1 bytes leaves the name terminated.
  strncpy(r.ifr_name, name, IFNAMSIZ - 1);
  if (ioctl(s, SIOCGIFFLAGS, &r) != 0) return false;
  r.ifr_flags = (short)(r.ifr_flags | add);
  return ioctl(s, SIOCSIFFLAGS, &r) == 0;
}

bool SetAddress(int s, const char* name, unsigned long request, const char* address) {
  ifreq r{};
  strncpy(r.ifr_name, name, IFNAMSIZ - 1);
  sockaddr_in* a = reinterpret_cast<sockaddr_in*>(&r.ifr_addr);
  a->sin_family = AF_INET;
  // False when `address` is not dotted IPv4 or the ioctl refuses.
  return inet_pton(AF_INET, address, &a->sin_addr) == 1 && ioctl(s, request, &r) == 0;
}

// Must be called right after the failing call, before errno changes.
std::string Reason(const std::string& what) { return what + ": " + strerror(errno); }

// Binds a file with `text`, written in `folder`, over the machine's `path`
// (in this mount namespace only).
bool BindOver(const std::string& folder, const std::string& path, const std::string& text, std::string* why) {
  // The copy keeps the last part of the path: "/etc/hosts" becomes folder + "/hosts".
  const std::string file = folder + path.substr(path.rfind('/'));
  // The temporary stream is flushed and closed at the end of this statement, before the mount.
  std::ofstream(file) << text;
  if (mount(file.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0) return true;
  *why = Reason("cannot put a file of the test's own over " + path);
  return false;
}

// Calls take(bytes, length, sender, its length) for each datagram or
// packet that arrives at `fd` until `stop`.
template <typename Sender, typename Take>
void ReceiveEach(int fd, const std::atomic<bool>& stop, Take take) {
  unsigned char buf[65536];
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    // A 50 ms poll bounds how long the loop takes to see `stop`, and so how long the destructor's
    // join waits.
    if (poll(&p, 1, 50) <= 0) continue;
    Sender from{};
    socklen_t len = sizeof from;
    const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, (sockaddr*)&from, &len);
    if (n > 0) take(buf, (size_t)n, from, len);
  }
}

}  // namespace

bool InPrivateNetwork() { return std::getenv(kPrivateNetworkVar) != nullptr; }

int RerunInPrivateNetwork(std::string* why) {
  why->clear();
  std::string display;
  const pid_t xvfb = StartPrivateXvfb(&display);
  if (xvfb < 0) return -1;
  int rc = -1;
  if (!display.empty()) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    // All the child needs, made before the fork.
    std::vector<std::string> env;
    // Drops any existing DISPLAY so the child gets only the private one; all strings are built
    // here so the child does no allocation after fork.
    for (char** e = environ; *e; ++e)
      if (strncmp(*e, "DISPLAY=", 8) != 0) env.push_back(*e);
    env.push_back("DISPLAY=:" + display);
    env.push_back("TALLORA_OWN_DISPLAY=1");
    env.push_back(std::string(kPrivateNetworkVar) + "=1");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", arg = filter;
    char* argv[] = {&self[0], &arg[0], nullptr};
    // One id mapped to itself, e.g. "1000 1000 1", so files keep their owner inside the namespace.
    const std::string uidMap = std::to_string(getuid()) + " " + std::to_string(getuid()) + " 1\n";
    const std::string gidMap = std::to_string(getgid()) + " " + std::to_string(getgid()) + " 1\n";
    const pid_t parent = getpid();
    int report[2];
    // Close-on-exec: the read end sees end of file when the child execs or exits, so only a
    // written errno fills the read.
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // Covers a parent that died before prctl took effect.
      if (getppid() != parent) _exit(1);
      // As root the network namespace alone; else, where the machine lets a
      // user have them, in a user namespace of its own (the same ids).
      if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0 &&
          (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0 ||
           !WriteProcFile("/proc/self/setgroups", "deny") || !WriteProcFile("/proc/self/uid_map", uidMap.c_str()) ||
           !WriteProcFile("/proc/self/gid_map", gidMap.c_str()))) {
        // Kept before write can change errno.
        const int err = errno;
        ssize_t ignored = write(report[1], &err, sizeof err);
        (void)ignored;
        _exit(kNoPrivateNetwork);
      }
      execve(self.c_str(), argv, envp.data());
      _exit(127);
    }
    close(report[1]);
    int err = 0;
    // Refused only when a whole int came through the pipe.
    const bool refused = child > 0 && read(report[0], &err, sizeof err) == (ssize_t)sizeof err;
    close(report[0]);
    int st = 0;
    if (child > 0 && waitpid(child, &st, 0) == child) rc = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    // A refusal overrides the child's exit code with the reason.
    if (refused) {
      rc = kNoPrivateNetwork;
      *why = std::string("this machine gives no network namespace to a test: ") + strerror(err);
    }
  }
  kill(xvfb, SIGTERM);
  waitpid(xvfb, nullptr, 0);
  return rc;
}

// Both loops see m_stop within one poll; they are joined before their sockets close, so neither
// reads a closed descriptor.
PrivateNetwork::~PrivateNetwork() {
  m_stop = true;
  if (m_recorder.joinable()) m_recorder.join();
  if (m_nameServer.joinable()) m_nameServer.join();
  if (m_sniffer >= 0) close(m_sniffer);
  if (m_names >= 0) close(m_names);
}

bool PrivateNetwork::Up(std::string* why) {
  if (!InPrivateNetwork()) {
    *why = "not in a private network";
    return false;
  }
  // The interface ioctls need a socket of the family, not a connection.
  const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // A zero destination and zero mask make a default route: every address matches and goes to lo.
  rtentry route{};
  reinterpret_cast<sockaddr_in*>(&route.rt_dst)->sin_family = AF_INET;
  reinterpret_cast<sockaddr_in*>(&route.rt_genmask)->sin_family = AF_INET;
  route.rt_flags = RTF_UP;
  char loopback[] = "lo";
  route.rt_dev = loopback;
  // In order: lo up, alias lo:1 given kLanAddress with a host mask, the alias up, then the route;
  // the first failure stops the chain.
  const bool up = s >= 0 && SetFlags(s, "lo", IFF_UP | IFF_RUNNING) && SetAddress(s, "lo:1", SIOCSIFADDR, kLanAddress) &&
                  SetAddress(s, "lo:1", SIOCSIFNETMASK, "255.255.255.255") && SetFlags(s, "lo:1", IFF_UP) &&
                  ioctl(s, SIOCADDRT, &route) == 0;
  if (!up) *why = Reason("cannot lay out the private network");
  if (s >= 0) close(s);
  if (!up) return false;

  // The resolver of every program here asks the stand-in, after the hosts
  // file (which names the proxy's address), and nothing else (no resolving
  // daemon of the machine's).
  const char* home = getenv("HOME");
  const std::string folder = std::string(home ? home : "/tmp") + "/private-network";
  mkdir(folder.c_str(), 0700);
  // In a new mount namespace, mounts may still propagate back to the machine; marking the tree
  // private keeps the bind mounts here.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *why = Reason("cannot make the mounts the test's own");
    return false;
  }
  std::ifstream in("/etc/nsswitch.conf");
  std::ostringstream switches;
  for (std::string line; std::getline(in, line);)
    switches << (line.compare(0, 6, "hosts:") == 0 ? std::string("hosts: files dns") : line) << "\n";
  std::ifstream machineHosts("/etc/hosts");
  std::ostringstream hosts;
  hosts << machineHosts.rdbuf();
  hosts << "\n127.0.0.1 " << kProxyName << "\n";
  if (!BindOver(folder, "/etc/hosts", hosts.str(), why) ||
      !BindOver(folder, "/etc/resolv.conf", std::string("nameserver ") + kNameServer + "\noptions attempts:1\n", why) ||
      (access("/etc/nsswitch.conf", F_OK) == 0 && !BindOver(folder, "/etc/nsswitch.conf", switches.str(), why)))
    return false;

  // SOCK_DGRAM on a packet socket strips the link header, so each buffer starts at the IP header;
  // ETH_P_ALL takes every protocol.
  m_sniffer = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(0x0003 /* ETH_P_ALL */));
  if (m_sniffer < 0) {
    *why = Reason("cannot record the network");
    return false;
  }
  m_names = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(53);
  // kNameServer lies in 127/8, so binding it lands on lo.
  inet_pton(AF_INET, kNameServer, &a.sin_addr);
  if (m_names < 0 || bind(m_names, (sockaddr*)&a, sizeof a) != 0) {
    *why = Reason("cannot stand in for a name server");
    return false;
  }
  // Started only after both sockets are ready.
  m_recorder = std::thread([this] { Record(); });
  m_nameServer = std::thread([this] { AnswerNames(); });
  return true;
}

std::vector<PrivateNetwork::Packet> PrivateNetwork::Packets() {
  std::lock_guard<std::mutex> l(m_mtx);
  // A copy, so the caller reads it without the lock while the recorder keeps appending.
  return m_packets;
}

std::string PrivateNetwork::Packet::Text() const {
  return (tcp ? "TCP to " : "UDP to ") + to + ":" + std::to_string(port) + (name.empty() ? "" : " asking for " + name);
}

void PrivateNetwork::Record() {
  ReceiveEach<sockaddr_ll>(m_sniffer, m_stop, [this](const unsigned char* buf, size_t n, const sockaddr_ll& from,
                                                     socklen_t) {
    // Loopback shows each packet twice: as sent and as received.
    if (from.sll_pkttype == PACKET_OUTGOING) return;
    Packet packet;
    int protocol;
    size_t at;
    char text[INET6_ADDRSTRLEN] = "";
    bool fromNameServer = false;
    // IPv4: the header length is in 32-bit words (0x45 gives 5*4 = 20); protocol at byte 9, source
    // at 12, destination at 16.
    if ((buf[0] >> 4) == 4 && n >= 20) {
      protocol = buf[9];
      at = (size_t)(buf[0] & 15) * 4;
      inet_ntop(AF_INET, buf + 16, text, sizeof text);
      char source[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, buf + 12, source, sizeof source);
      fromNameServer = strcmp(source, kNameServer) == 0;
    } else if ((buf[0] >> 4) == 6 && n >= 40) {
      protocol = buf[6];
      at = 40;
      inet_ntop(AF_INET6, buf + 24, text, sizeof text);
    } else {
      return;
    }
    // Enough bytes after the IP header to reach TCP's flags byte at offset 13.
    if (n < at + 14) return;
    const unsigned char* l4 = buf + at;
    const int sourcePort = l4[0] << 8 | l4[1];
    packet.to = text;
    packet.port = l4[2] << 8 | l4[3];
    if (protocol == IPPROTO_TCP) {
      const unsigned char flags = l4[13];
      // Only SYN without ACK, the first packet of a connection, is kept; replies and later
      // segments are dropped.
      if (!(flags & 0x02) || (flags & 0x10)) return;  // not a connection asked for
      packet.tcp = true;
    } else if (protocol == IPPROTO_UDP) {
      if (fromNameServer && sourcePort == 53) return;  // the stand-in's answer
      if (packet.port == 53) {
        // The name asked for: its labels after the 12 bytes of the header.
        for (size_t i = 8 + 12; at + i < n && l4[i] != 0 && at + i + 1 + l4[i] <= n; i += 1 + l4[i])
          packet.name += (packet.name.empty() ? "" : ".") + std::string((const char*)l4 + i + 1, l4[i]);
      }
    } else {
      // Other protocols, such as ICMP, are not recorded.
      return;
    }
    std::lock_guard<std::mutex> l(m_mtx);
    m_packets.push_back(packet);
  });
}

void PrivateNetwork::AnswerNames() {
  ReceiveEach<sockaddr_in>(m_names, m_stop, [this](unsigned char* buf, size_t n, const sockaddr_in& from,
                                                   socklen_t len) {
    // Shorter than a DNS header: no answer.
    if (n < 12) return;
    // The question back, with "no such name" and no record.
    buf[2] = 0x81;
    buf[3] = 0x83;
    // Zeroes the answer, authority and additional counts; the question count is kept, so the
    // question is echoed.
    memset(buf + 6, 0, 6);
    // Sent back to the asker's own address and port.
    sendto(m_names, buf, n, 0, (const sockaddr*)&from, len);
  });
}
