/*
 * Plays a router on loopback that speaks framed requests: each message is a 20-byte header of five
 * big-endian 32-bit words followed by a body whose length is the fifth word. Serve records every
 * request, asks Answer for the body and result, then applies the test's switches before writing
 * with Reply and WriteReply. Answer keeps a phase under m_mtx that some requests move; the phase
 * chooses which state queue status requests read. Hold, skip and drop are armed from the test
 * thread and act on the serving thread under the same mutex, with m_cv linking HoldAnswer, Holding
 * and ReleaseAnswer.
 */
#include "peers/TestRouter.h"
#include "support/Wait.h"

#include <arpa/inet.h>
#include <md5.h>
#include <unistd.h>
#include <chrono>
#include <cstring>

// Each accepted connection runs Serve with its descriptor.
TestRouter::TestRouter() : m_server([this](int fd) { Serve(fd); }) {}
// Stops the server before the members Serve uses are destroyed.
TestRouter::~TestRouter() { m_server.Stop(); }

std::vector<TestRouter::Request> TestRouter::Requests() {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_requests;
}

// Filters a snapshot copy, so the lock is not held while filtering.
std::vector<TestRouter::Request> TestRouter::Requests(uint32_t cls, uint32_t cmd) {
  std::vector<Request> out;
  for (const Request& r : Requests())
    if (r.cls == cls && r.cmd == cmd) out.push_back(r);
  return out;
}

// Fills a 64-byte block with filler, copies salt plus password over its start (cut at 64 bytes)
// and hashes the whole block with MD5. Example: salt "ab" and password "pw" hash "abpw" plus 60
// filler bytes; the result is "ab" followed by 32 lowercase hex digits.
std::string TestRouter::ExpectedCredentials() const {
  unsigned char block[64];
  memset(block, filler, sizeof block);
  std::string sp = salt + password;
  memcpy(block, sp.data(), sp.size() < 64 ? sp.size() : 64);
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, block, sizeof block);
  unsigned char d[16];
  MD5Final(d, &ctx);
  static const char hex[] = "0123456789abcdef";
  std::string out = salt;
  for (unsigned char b : d) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

void TestRouter::HoldAnswer(uint32_t cls, uint32_t cmd) {
  std::lock_guard<std::mutex> l(m_mtx);
  m_holdArmed = true;
  m_holdKind = {cls, cmd};
}

bool TestRouter::Holding() {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_holding;
}

// False when nothing is held; otherwise it waits up to kPatienceMs until the held reply has been
// written.
bool TestRouter::ReleaseAnswer() {
  std::unique_lock<std::mutex> l(m_mtx);
  if (!m_holding) return false;
  m_release = true;
  m_cv.notify_all();
  return m_cv.wait_for(l, std::chrono::milliseconds(kPatienceMs), [this] { return !m_holding; });
}

void TestRouter::DropCall() {
  std::lock_guard<std::mutex> l(m_mtx);
  m_dropped = true;
}

void TestRouter::SkipAnswer(uint32_t cls, uint32_t cmd, int after) {
  std::lock_guard<std::mutex> l(m_mtx);
  m_skipArmed = true;
  m_skipAfter = after;
  m_skipKind = {cls, cmd};
}

void TestRouter::SetStatesAfterConnect(std::deque<int> states) {
  std::lock_guard<std::mutex> l(m_mtx);
  statesAfterConnect = std::move(states);
}

bool TestRouter::Calling() {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_phase == 1 && !m_dropped;
}

// The last state repeats: {1,2} yields 1, then 2 on every later call; an empty queue yields 0.
int TestRouter::NextState(std::deque<int>& states) {
  if (states.empty()) return 0;
  int s = states.front();
  if (states.size() > 1) states.pop_front();
  return s;
}

// Empty when either marker is missing.
static std::string Between(const std::string& s, const std::string& a, const std::string& b) {
  size_t i = s.find(a);
  if (i == std::string::npos) return std::string();
  i += a.size();
  size_t j = s.find(b, i);
  return j == std::string::npos ? std::string() : s.substr(i, j - i);
}

std::string TestRouter::Answer(const Request& r, uint32_t& result) {
  std::lock_guard<std::mutex> l(m_mtx);
  std::string key = std::to_string(r.cls) + ":" + std::to_string(r.cmd);
  auto it = resultCodes.find(key);
  // A configured non-zero result sends an empty body and skips every effect below, phase changes
  // included.
  result = it == resultCodes.end() ? 0 : it->second;
  if (result) return std::string();
  if (r.cls == 2 && r.cmd == 3 && !routerInfoBody.empty()) return routerInfoBody;
  if (r.cls == 2 && r.cmd == 3)
    return "<Info><Router><Salt>" + salt + "</Salt><HWAddr>" + hwaddr + "</HWAddr><First>" + first +
           "</First></Router><Interface name=\"USB1\"/></Info>";
  if (r.cls == 1 && r.cmd == 0) {
    std::string cred = Between(r.payload, "<Credentials>", "</Credentials>");
    // The router unescapes character data before it checks.
    std::string plain;
    for (size_t i = 0; i < cred.size(); i++) {
      // Only &amp;, &lt; and &gt; are undone; any other text is compared as it stands.
      if (cred.compare(i, 5, "&amp;") == 0) { plain += '&'; i += 4; }
      else if (cred.compare(i, 4, "&lt;") == 0) { plain += '<'; i += 3; }
      else if (cred.compare(i, 4, "&gt;") == 0) { plain += '>'; i += 3; }
      else plain += cred[i];
    }
    // An empty password accepts any credentials.
    if (!password.empty() && plain != ExpectedCredentials()) result = 1;
    return std::string();
  }
  if (r.cls == 2 && r.cmd == 2) {
    std::deque<int>& q = m_phase == 0 ? statesBefore : m_phase == 1 ? statesAfterConnect
                                                                      : statesAfterDisconnect;
    // After DropCall every status reports 0 and leaves the queue untouched.
    int s = m_dropped ? 0 : NextState(q);
    return "<Status><Router><RebootNeeded>" + std::to_string(rebootNeeded) +
           "</RebootNeeded></Router><Interface name=\"USB1\"><ConnState>" + std::to_string(s) +
           "</ConnState></Interface></Status>";
  }
  if (r.cls == 2 && r.cmd == 7)
    return "<Diag><Interface name=\"USB1\"><var name=\"SS\">" + signal + "</var><var name=\"CS\">" +
           carrier + "</var></Interface></Diag>";
  if (r.cls == 4 && r.cmd == 4) {
    // Phase 1 lasts until a 5:4 request, and a new 4:4 request clears a drop.
    m_phase = 1;
    m_dropped = false;
  }
  if (r.cls == 5 && r.cmd == 4) m_phase = 2;
  if (r.cls == 3 && r.cmd == 1) return "<Config><Result>OK</Result></Config>";
  return std::string();
}

bool TestRouter::Reply(int fd, uint32_t cls, uint32_t cmd, uint32_t result, const std::string& body) {
  if (!WriteReply(fd, cls, cmd, result, body)) return false;
  // Counts only complete writes.
  ++answersWritten;
  return true;
}

bool TestRouter::WriteReply(int fd, uint32_t cls, uint32_t cmd, uint32_t result, const std::string& body) {
  bool split;
  int parts;
  uint32_t bogus;
  {
    std::lock_guard<std::mutex> l(m_mtx);
    split = splitHeader;
    parts = body.empty() ? 1 : messagesPerReply;
    // maxMessage sets the number of parts, not their size: a 100-byte body with maxMessage 30
    // gives 4 parts of 25 bytes.
    if (maxMessage && !body.empty()) parts = (int)((body.size() + maxMessage - 1) / maxMessage);
    bogus = bogusLength;
    // A bogus length applies to one reply only.
    bogusLength = 0;
  }
  // Example: a 2-byte body in 3 parts has step 1, so parts of 1 and 1 bytes are written and the
  // third, empty, ends the loop.
  size_t step = (body.size() + parts - 1) / (parts ? parts : 1);
  for (int p = 0; p < parts; p++) {
    std::string chunk = step ? body.substr(p * step, step) : std::string();
    if (p > 0 && chunk.empty()) break;
    uint32_t f[5] = {htonl(cls), htonl(cmd), htonl(2), htonl(result),
                     htonl(bogus ? bogus : (uint32_t)chunk.size())};
    std::string hdr(reinterpret_cast<char*>(f), sizeof f);
    if (split) {
      // The header goes out in two writes, 7 bytes then 13, with 40 ms between them, so the client
      // sees it split.
      if (!LinkPeerServer::WriteAll(fd, hdr.substr(0, 7))) return false;
      usleep(40000);
      if (!LinkPeerServer::WriteAll(fd, hdr.substr(7))) return false;
    } else if (!LinkPeerServer::WriteAll(fd, hdr)) {
      return false;
    }
    // With a bogus length only the first header goes out and no body follows it.
    if (bogus) return true;
    if (!chunk.empty() && !LinkPeerServer::WriteAll(fd, chunk)) return false;
    if (parts > 1 && parts < 10) usleep(20000);
  }
  return true;
}

void TestRouter::Serve(int fd) {
  // The answer held back while the router runs one behind.
  struct {
    bool held;
    uint32_t cls, cmd, result;
    std::string body;
  } late{false, 0, 0, 0, std::string()};
  // Set by closeOnConnect, so later connections end at once.
  if (refuse) return;
  for (;;) {
    unsigned char hdr[20];
    if (!m_server.ReadExact(fd, reinterpret_cast<char*>(hdr), 20, -1)) return;
    uint32_t f[5];
    memcpy(f, hdr, sizeof f);
    Request r{ntohl(f[0]), ntohl(f[1]), ntohl(f[2]), ntohl(f[3]), ntohl(f[4]), std::string(),
              std::string(reinterpret_cast<char*>(hdr), 20)};
    // A declared length over 1 MiB ends the connection.
    if (r.length > (1u << 20)) return;
    r.payload.resize(r.length);
    if (r.length && !m_server.ReadExact(fd, &r.payload[0], (int)r.length, 2000)) return;
    r.raw += r.payload;
    size_t number;
    {
      std::lock_guard<std::mutex> l(m_mtx);
      m_requests.push_back(r);
      number = m_requests.size();
    }
    // A silent router records the request without running Answer, so its phase does not move.
    if (silent) continue;
    uint32_t result = 0;
    std::string body = Answer(r, result);
    // Answer still runs first, so its state changes happen; the request with this count (from 1,
    // across all connections) just gets no reply.
    if ((int)number == unanswered) continue;
    {
      std::lock_guard<std::mutex> l(m_mtx);
      // The post-decrement skips the request found at 0: with after 1 the first matching request
      // is answered and the second is skipped.
      if (m_skipArmed && m_skipKind == std::make_pair(r.cls, r.cmd) && m_skipAfter-- == 0) {
        m_skipArmed = false;
        continue;
      }
    }
    if (closeOnConnect && r.cls == 4 && r.cmd == 4) {
      refuse = true;
      return;
    }
    // One behind: what the earlier request was to have goes now, this one's later.
    if (behind) {
      // The last held reply stays unsent until another request arrives.
      if (late.held && !Reply(fd, late.cls, late.cmd, late.result, late.body)) return;
      late = {true, r.cls, r.cmd, result, body};
      continue;
    }
    // With behind turned off, a reply still held goes out before the current one.
    if (late.held) {
      late.held = false;
      if (!Reply(fd, late.cls, late.cmd, late.result, late.body)) return;
    }
    bool hold;
    {
      std::unique_lock<std::mutex> l(m_mtx);
      hold = m_holdArmed && m_holdKind == std::make_pair(r.cls, r.cmd);
      if (hold) {
        m_holdArmed = false;
        m_holding = true;
        m_release = false;
        m_cv.notify_all();
        // Only the test's word sends it (or the router's end).
        while (!m_release && !m_server.Stopping()) m_cv.wait_for(l, std::chrono::milliseconds(20));
      }
    }
    // Replies carry the class of a status reply (2) for status requests.
    const bool written = Reply(fd, r.cls, r.cmd, result, body) && (!twice || Reply(fd, r.cls, r.cmd, result, body));
    // Cleared only after writing, so ReleaseAnswer returns once the held reply is on the wire.
    if (hold) {
      std::lock_guard<std::mutex> l(m_mtx);
      m_holding = false;
      m_cv.notify_all();
    }
    if (!written) return;
  }
}
