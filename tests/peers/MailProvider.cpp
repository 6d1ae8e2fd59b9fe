/*
 * Stands in for a mail provider's line protocol. Install registers one handler per command word on
 * m_handlers, and each handler reads and writes through the connection it is given. Per-user state
 * sits behind m_mtx, along with the one-shot faults; that state is a message queue, at most one
 * pending block, the names let go, a partial upload and the last upload's sum. Downloads move the
 * queue into a bzip2 block that stays pending until ACK or a matching xack lets it go, or until
 * xsvrrst or get puts it back; uploads pile up in partialUpload until a whole batch arrives and
 * unpacks. Tests set faults with SetFaults, read results through the accessors, and pair
 * WaitForUploadStall with ReleaseUpload to hold an upload half-way.
 */
#include "peers/MailProvider.h"

#include "core/MailText.h"

#include <bzlib.h>

#include <algorithm>
#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sstream>

namespace {

// Whitespace-separated words; runs of blanks give no empty words, so "a  b" is two words.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> w;
  std::istringstream in(line);
  std::string s;
  while (in >> s) w.push_back(s);
  return w;
}

// The value of a header of a message, unfolded (each line break before a
// continuation line goes, its blanks stay); the first with the name, letter
// case ignored, in the header section only; "" when there is none.
std::string HeaderValue(const std::string& message, const std::string& name) {
  std::string value;
  bool in = false;
  // Walks the message line by line; a last line without '\n' still counts, since eol falls back to
  // the end.
  for (size_t pos = 0; pos < message.size();) {
    size_t eol = message.find('\n', pos);
    if (eol == std::string::npos) eol = message.size();
    std::string line = message.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) break;  // the end of the header section
    bool continues = line[0] == ' ' || line[0] == '\t';
    if (in && continues) {
      value += line;
      continue;
    }
    // A non-continuation line after the match ends the value, so a later header with the same name
    // never adds to it.
    if (in) break;
    in = line.size() > name.size() && line[name.size()] == ':' &&
         strncasecmp(line.c_str(), name.c_str(), name.size()) == 0;
    if (in) value = line.substr(name.size() + 1);
  }
  return value;
}

}  // namespace

// One readable line per message, from the To and Subject headers passed through DisplayHeader and
// trimmed at both ends; the size counts the raw bytes.
std::string MailProvider::Listing(const std::string& message) {
  auto shown = [&](const char* name) {
    return std::string(mail_text::DisplayHeader(HeaderValue(message, name)).Trim(false).Trim(true).utf8_str());
  };
  return "received: to " + shown("To") + ", subject \"" + shown("Subject") + "\" (" +
         std::to_string(message.size()) + " bytes)";
}

MailProvider::MailProvider(TestProvider& server) : m_server(server) { Install(); }

// A stalled upload never outlives the test that made it.
MailProvider::~MailProvider() {
  // Releasing first lets a handler parked in Stall return before the handlers are ended.
  ReleaseUpload();
  m_handlers.End();
}

bool MailProvider::WaitForUploadStall(int milliseconds) {
  std::unique_lock<std::mutex> l(m_mtx);
  // False when no upload stalled within the time.
  return m_stallCv.wait_for(l, std::chrono::milliseconds(milliseconds), [this] { return m_uploadStalled; });
}

void MailProvider::ReleaseUpload() {
  std::lock_guard<std::mutex> l(m_mtx);
  // The flag, not only the notify, carries the release, so a ReleaseUpload that comes before the
  // stall still lets it through.
  m_uploadReleased = true;
  m_stallCv.notify_all();
}

// Adds every byte, then folds the high half into the low half twice, because the first fold can
// carry past 16 bits: 0x1FFFF gives 0xFFFF + 1 = 0x10000, then 0 + 1 = 1.
unsigned MailProvider::FoldedSum(const std::string& bytes) {
  uint32_t s = 0;
  for (unsigned char c : bytes) s += c;
  s = (s & 0xFFFF) + (s >> 16);
  s = (s & 0xFFFF) + (s >> 16);
  return s;
}

std::string MailProvider::Compress(const std::string& plain) {
  // Room for the compressed stream: the input plus a hundredth plus a fixed margin; the call
  // writes the real length back into cap.
  unsigned cap = (unsigned)(plain.size() + plain.size() / 100 + 700);
  std::string out(cap, '\0');
  // Block size 9, quiet, default work factor; on failure the result is empty.
  if (BZ2_bzBuffToBuffCompress(&out[0], &cap, const_cast<char*>(plain.data()), (unsigned)plain.size(), 9, 0,
                               0) != BZ_OK)
    return std::string();
  out.resize(cap);
  return out;
}

bool MailProvider::Decompress(const std::string& packed, std::string& plain) {
  plain.clear();
  bz_stream bz;
  memset(&bz, 0, sizeof bz);
  if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return false;
  bz.next_in = const_cast<char*>(packed.data());
  bz.avail_in = (unsigned)packed.size();
  char buf[65536];
  int rc;
  // Keeps going while input is left, or while the buffer came back full, as more output may still
  // be waiting.
  do {
    bz.next_out = buf;
    bz.avail_out = sizeof buf;
    rc = BZ2_bzDecompress(&bz);
    plain.append(buf, sizeof buf - bz.avail_out);
  } while (rc == BZ_OK && (bz.avail_in > 0 || bz.avail_out == 0));
  BZ2_bzDecompressEnd(&bz);
  // Success only at the stream's end with nothing after it, so trailing bytes after a valid stream
  // fail.
  return rc == BZ_STREAM_END && bz.avail_in == 0;
}

// An index of "name size" lines, a blank line, then the messages back to back: "abc" as a and "de"
// as b give "a 3\nb 2\n\nabcde".
std::string MailProvider::BuildBlock(const std::vector<Message>& messages) {
  std::string text;
  for (const Message& m : messages) text += m.name + " " + std::to_string(m.bytes.size()) + "\n";
  text += "\n";
  for (const Message& m : messages) text += m.bytes;
  return text;
}

void MailProvider::Queue(const std::string& user, const std::string& name, const std::string& bytes) {
  std::lock_guard<std::mutex> l(m_mtx);
  U(user).queue.push_back(Message{name, bytes});
}

void MailProvider::QueueWelcome(const std::string& user) {
  Queue(user, "welcome-1",
        "From: support@zenthar-sat.example\n"
        "To: " + user + "@zenthar-sat.example\n"
        "Subject: Welcome aboard\n"
        "\n"
        "This mail came from the test provider: your first session worked.\n");
}

void MailProvider::SetNetIni(const std::string& plain) {
  const std::string packed = Compress(plain);
  const unsigned sum = plain.empty() ? 0u : FoldedSum(plain);
  std::lock_guard<std::mutex> l(m_mtx);
  m_netIni = plain;
  m_netIniPacked = packed;
  m_netIniSum = sum;
}

void MailProvider::SetFaults(const Faults& f) {
  std::lock_guard<std::mutex> l(m_mtx);
  m_faults = f;
}

std::vector<MailProvider::Entry> MailProvider::Uploaded() {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_uploaded;
}
int MailProvider::UploadBatches() {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_batches;
}
std::vector<std::string> MailProvider::Acked(const std::string& user) {
  std::lock_guard<std::mutex> l(m_mtx);
  return U(user).acked;
}
size_t MailProvider::Waiting(const std::string& user) {
  std::lock_guard<std::mutex> l(m_mtx);
  UserState& u = U(user);
  // Messages in a pending block still count as waiting until they are let go.
  return u.queue.size() + (u.pending ? u.block.messages.size() : 0);
}
bool MailProvider::HasPendingBlock(const std::string& user) {
  std::lock_guard<std::mutex> l(m_mtx);
  return U(user).pending;
}
long MailProvider::PartialUpload(const std::string& user) {
  std::lock_guard<std::mutex> l(m_mtx);
  return (long)U(user).partialUpload.size();
}
std::vector<long> MailProvider::XgetOffsets() {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_xgetOffsets;
}
std::vector<long> MailProvider::XsendResumes() {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_xsendResumes;
}
unsigned MailProvider::LastUploadSum(const std::string& user) {
  std::lock_guard<std::mutex> l(m_mtx);
  return U(user).lastUploadSum;
}

void MailProvider::LetBlockGo(UserState& u) {
  if (!u.pending) return;
  // Every message of the block is recorded as delivered, in block order.
  for (const Message& m : u.block.messages) u.acked.push_back(m.name);
  u.pending = false;
  u.block = Block();
}

void MailProvider::ReturnBlock(UserState& u) {
  if (!u.pending) return;
  // Put back at the front in their old order, ahead of anything queued since.
  u.queue.insert(u.queue.begin(), u.block.messages.begin(), u.block.messages.end());
  u.pending = false;
  u.block = Block();
}

void MailProvider::Stall(TestProvider::Conn& c, long after) {
  // A line that stops carrying after k bytes: the client's writes back up
  // until it gives up or is stopped. Then the upload is read as any other.
  c.Await((size_t)after);
  std::unique_lock<std::mutex> l(m_mtx);
  m_uploadStalled = true;
  m_stallCv.notify_all();
  // Holds the handler until ReleaseUpload, then clears both flags so a later stall starts afresh.
  m_stallCv.wait(l, [this] { return m_uploadReleased; });
  m_uploadStalled = false;
  m_uploadReleased = false;
}

void MailProvider::Install() {
  using Conn = TestProvider::Conn;

  m_handlers.On("login", [this](Conn& c, const std::string& line) {
    std::vector<std::string> w = Split(line);
    // Exactly six words are required; the second is the user, the third the password.
    bool ok = w.size() == 6 && m_server.HasAccount(w[1]) && m_server.Password(w[1]) == w[2];
    if (!ok) {
      c.Send("ERROR: Invalid user name or password\r\nBYE\r\n");
      return;
    }
    c.user = w[1];
    std::lock_guard<std::mutex> l(m_mtx);
    UserState& u = U(c.user);
    size_t waiting = u.queue.size() + (u.pending ? u.block.messages.size() : 0);
    char chk[128];
    // "chk <pending> <partial bytes> <waiting> <last upload sum> <settings sum>", which lets a
    // client resume or skip work after reconnecting.
    snprintf(chk, sizeof chk, "chk %d %ld %ld %u %u", u.pending ? 1 : 0, (long)u.partialUpload.size(),
             (long)waiting, u.lastUploadSum, m_netIniSum);
    c.Send(std::string(chk) + "\r\nOK\r\n");
  });

  m_handlers.On("xini", [this](Conn& c, const std::string&) {
    std::string packed;
    {
      std::lock_guard<std::mutex> l(m_mtx);
      packed = m_netIniPacked;
    }
    // The size line comes before OK, and the packed settings follow straight after with no
    // terminator.
    c.Send(std::to_string(packed.size()) + "\r\nOK\r\n" + packed);
  });

  // "xsend <name> <n> <flag>": n bytes follow; flag 1 continues the partial upload.
  m_handlers.On("xsend", [this](Conn& c, const std::string& line) {
    std::vector<std::string> w = Split(line);
    long n = w.size() > 2 ? atol(w[2].c_str()) : -1;
    int flag = w.size() > 3 ? atoi(w[3].c_str()) : 0;
    if (n < 0) {
      c.Send("NACK bad xsend\r\nOK\r\n");
      return;
    }
    long dropAfter, stallAfter;
    bool closeBeforeAck, refuse, reset;
    {
      std::lock_guard<std::mutex> l(m_mtx);
      UserState& u = U(c.user);
      // Any flag other than 1 starts the upload over; m_xsendResumes records the offset resumed
      // from, or -1 for a fresh start.
      if (flag != 1) u.partialUpload.clear();
      m_xsendResumes.push_back(flag == 1 ? (long)u.partialUpload.size() : -1);
      // Each fault is taken and cleared under the lock so it fires once; dropsReset stays set.
      dropAfter = m_faults.dropUploadAfter;
      m_faults.dropUploadAfter = -1;
      stallAfter = m_faults.stallUploadAfter;
      m_faults.stallUploadAfter = -1;
      closeBeforeAck = m_faults.closeBeforeUploadAck;
      m_faults.closeBeforeUploadAck = false;
      refuse = m_faults.refuseNextUpload;
      m_faults.refuseNextUpload = false;
      reset = m_faults.dropsReset;
    }
    std::string bytes;
    bool dropped = false;
    // With n = 100 and dropAfter = 100, all the bytes are read and the batch is taken, but the
    // line closes before the ACK.
    if (dropAfter >= n) closeBeforeAck = true;  // everything arrived, then the line went
    if (stallAfter >= 0 && stallAfter < n) Stall(c, stallAfter);
    // With n = 100 and dropAfter = 40, only 40 bytes are read and kept in partialUpload, and the
    // next "xsend ... 1" resumes at 40.
    if (dropAfter >= 0 && dropAfter < n) {
      c.ReadBytes((size_t)dropAfter, bytes);
      dropped = true;
    } else if (!c.ReadBytes((size_t)n, bytes)) {
      dropped = true;  // the client went away: keep what arrived
    }
    std::lock_guard<std::mutex> l(m_mtx);
    UserState& u = U(c.user);
    u.partialUpload += bytes;
    if (dropped) {
      if (reset)
        c.Reset();
      else
        c.Close();
      return;
    }
    std::string batch = u.partialUpload, plain;
    // Cleared before the refuse and corrupt checks, so after a NACK the client must send the whole
    // batch again.
    u.partialUpload.clear();
    if (refuse) {
      c.Send("NACK server busy\r\nOK\r\n");
      return;
    }
    // The batch is the whole accumulated upload, including bytes kept from earlier dropped
    // attempts.
    if (!Decompress(batch, plain)) {
      c.Send("NACK corrupt batch\r\nOK\r\n");
      return;
    }
    // Unpack the entries: header line, then exactly its size of bytes.
    size_t pos = 0;
    std::vector<Entry> entries;
    bool bad = false;
    while (pos < plain.size()) {
      size_t nl = plain.find('\n', pos);
      if (nl == std::string::npos) {
        bad = true;
        break;
      }
      Entry e;
      e.header = plain.substr(pos, nl - pos);
      std::vector<std::string> hw = Split(e.header);
      if (hw.size() < 2) {
        bad = true;
        break;
      }
      e.name = hw[0];
      size_t size = (size_t)atol(hw[1].c_str());
      // A size that runs past the unpacked text marks the whole batch corrupt, and none of its
      // entries are kept.
      if (nl + 1 + size > plain.size()) {
        bad = true;
        break;
      }
      e.data = plain.substr(nl + 1, size);
      pos = nl + 1 + size;
      entries.push_back(e);
    }
    if (bad) {
      c.Send("NACK corrupt batch\r\nOK\r\n");
      return;
    }
    m_uploaded.insert(m_uploaded.end(), entries.begin(), entries.end());
    ++m_batches;
    // The sum is over the compressed batch as received, and login reports it back.
    u.lastUploadSum = FoldedSum(batch);
    if (closeBeforeAck) {
      c.Close();
      return;
    }
    c.Send("ACK " + std::to_string(entries.size()) + "\r\nOK\r\n");
  });

  // "wp <n>", the per-file upload: n times "send <name>.bz2 <size>" and the
  // compressed bytes, taken whole or not at all; each file joins the uploaded
  // entries under its mail's name. It leaves the batch state as it is.
  m_handlers.On("wp", [this](Conn& c, const std::string& line) {
    std::vector<std::string> w = Split(line);
    long n = w.size() > 1 ? atol(w[1].c_str()) : -1;
    // Counts outside 0..100000 are refused before anything is read.
    if (n < 0 || n > 100000) {
      c.Send("NACK bad wp\r\nOK\r\n");
      return;
    }
    long stallAfter;
    {
      std::lock_guard<std::mutex> l(m_mtx);
      stallAfter = m_faults.stallUploadAfter;
      m_faults.stallUploadAfter = -1;
    }
    std::vector<Entry> entries;
    for (long i = 0; i < n; ++i) {
      std::string send, packed;
      // A line that never comes ends the handler with no reply.
      if (!c.ReadLine(send)) return;
      std::vector<std::string> sw = Split(send);
      long size = sw.size() == 3 && sw[0] == "send" ? atol(sw[2].c_str()) : -1;
      if (size < 0 || !c.ReadBytes((size_t)size, packed)) {
        c.Close();
        return;
      }
      Entry e;
      e.name = sw[1].size() > 4 && sw[1].compare(sw[1].size() - 4, 4, ".bz2") == 0
                   ? sw[1].substr(0, sw[1].size() - 4)
                   : sw[1];
      // One damaged file refuses the lot, because entries are stored only after every file has
      // unpacked.
      if (!Decompress(packed, e.data)) {
        c.Send("NACK damaged file\r\nOK\r\n");
        return;
      }
      e.header = e.name + " " + std::to_string(e.data.size());
      entries.push_back(e);
    }
    {
      std::lock_guard<std::mutex> l(m_mtx);
      m_uploaded.insert(m_uploaded.end(), entries.begin(), entries.end());
    }
    // Taken whole, the files wait for their answer, which does not come yet.
    if (stallAfter >= 0) Stall(c, 0);
    c.Send("ACK " + std::to_string(n) + "\r\nOK\r\n");
  });

  // "xack <sum>": the client reports the sum of the last block it unpacked.
  m_handlers.On("xack", [this](Conn& c, const std::string& line) {
    std::vector<std::string> w = Split(line);
    unsigned sum = w.size() > 1 ? (unsigned)strtoul(w[1].c_str(), nullptr, 10) : 0;
    std::lock_guard<std::mutex> l(m_mtx);
    UserState& u = U(c.user);
    // A sum that does not match leaves the block pending, and xack sends no reply either way.
    if (u.pending && u.block.sum == sum) LetBlockGo(u);
  });

  m_handlers.On("xsvrrst", [this](Conn& c, const std::string&) {
    {
      std::lock_guard<std::mutex> l(m_mtx);
      // Puts an unfinished block back on the queue, so the next xget builds a new block.
      ReturnBlock(U(c.user));
    }
    c.Send("OK\r\n");
  });

  // "xget <offset>": the pending block (made from the queue when there is none)
  // from the offset on.
  m_handlers.On("xget", [this](Conn& c, const std::string& line) {
    std::vector<std::string> w = Split(line);
    long offset = w.size() > 1 ? atol(w[1].c_str()) : 0;
    std::string reply, payload;
    long dropAfter;
    bool reset;
    {
      std::lock_guard<std::mutex> l(m_mtx);
      m_xgetOffsets.push_back(offset);
      UserState& u = U(c.user);
      // Every queued message goes into a single block, which stays fixed until it is let go or
      // returned, so resumed offsets point into the same bytes.
      if (!u.pending && !u.queue.empty()) {
        u.block.messages = u.queue;
        u.queue.clear();
        u.block.packed = Compress(BuildBlock(u.block.messages));
        u.block.sum = FoldedSum(u.block.packed);
        u.pending = true;
      }
      if (!u.pending) {
        reply = "server.x.bz2 0 0\r\nNo new mail\r\n";
      } else if (offset > 0) {
        // A resume gives the count as -1: with 500 packed bytes and offset 200 the reply is
        // "server.x.bz2 300 -1"; an offset past the end gives 0 and no bytes.
        long rest = offset <= (long)u.block.packed.size() ? (long)u.block.packed.size() - offset : 0;
        reply = "server.x.bz2 " + std::to_string(rest) + " -1\r\nOK\r\n";
        if (rest > 0) payload = u.block.packed.substr((size_t)offset);
      } else {
        reply = "server.x.bz2 " + std::to_string(u.block.packed.size()) + " " +
                std::to_string(u.block.messages.size()) + "\r\nOK\r\n";
        payload = u.block.packed;
      }
      // Flips one byte in the middle of the bytes sent, once; the stored block and its sum stay as
      // they are.
      if (m_faults.corruptNextBlock && !payload.empty()) {
        m_faults.corruptNextBlock = false;
        payload[payload.size() / 2] ^= 0x5A;
      }
      dropAfter = m_faults.dropDownloadAfter;
      m_faults.dropDownloadAfter = -1;
      reset = m_faults.dropsReset;
    }
    if (dropAfter >= 0) {
      // The reply line and the first dropAfter bytes go out, then the connection ends.
      c.Send(reply + payload.substr(0, std::min((size_t)dropAfter, payload.size())));
      if (reset)
        c.Reset();
      else
        c.Close();
      return;
    }
    c.Send(reply + payload);
  });

  // "get <n>", the per-file download: the user's waiting messages (a block
  // not yet let go goes back to the queue first, as its messages are still
  // to be delivered), each announced as "<name>.bz2" and sent compressed, n
  // at a time (0: all); each batch is let go by its "ACK".
  m_handlers.On("get", [this](Conn& c, const std::string& line) {
    std::vector<std::string> w = Split(line);
    // Without a count one file goes per batch; zero or less sends everything in one batch.
    long n = w.size() > 1 ? atol(w[1].c_str()) : 1;
    std::vector<Message> files;
    {
      std::lock_guard<std::mutex> l(m_mtx);
      UserState& u = U(c.user);
      // A block not yet let go returns to the queue, so its messages are offered again here.
      ReturnBlock(u);
      files = u.queue;
    }
    std::vector<std::string> packed;
    std::string list;
    for (const Message& m : files) {
      packed.push_back(Compress(m.bytes));
      list += m.name + ".bz2 " + std::to_string(packed.back().size()) + "\r\n";
    }
    // The list of names and compressed sizes ends with an empty line.
    c.Send(list + "\r\n");
    size_t batch = n <= 0 ? files.size() : (size_t)n;
    // Five files with n = 2 go as batches of two, two and one, each waiting for its own "ACK".
    for (size_t first = 0; first < files.size(); first += batch) {
      size_t end = std::min(first + batch, files.size());
      for (size_t i = first; i < end; ++i) c.Send(packed[i]);
      std::string reply;
      // Any other line, or none, ends the connection, and the messages of this batch stay queued.
      if (!c.ReadLine(reply) || reply != "ACK\r\n") {
        c.Close();
        return;
      }
      std::lock_guard<std::mutex> l(m_mtx);
      // The client's ACK arrived but is treated as lost: the line closes, and the batch stays
      // queued.
      if (m_faults.loseDownloadAck) {
        m_faults.loseDownloadAck = false;
        c.Close();
        return;
      }
      UserState& u = U(c.user);
      for (size_t i = first; i < end; ++i) {
        // Found by name and bytes rather than by position, since the queue may have changed while
        // the lock was free.
        for (auto it = u.queue.begin(); it != u.queue.end(); ++it)
          if (it->name == files[i].name && it->bytes == files[i].bytes) {
            u.queue.erase(it);
            break;
          }
        u.acked.push_back(files[i].name);
      }
    }
  });

  // The ACK that follows an xget download; it lets the pending block go and sends nothing back.
  m_handlers.On("ACK", [this](Conn& c, const std::string&) {
    std::lock_guard<std::mutex> l(m_mtx);
    if (m_faults.loseDownloadAck) {
      m_faults.loseDownloadAck = false;
      c.Close();
      return;
    }
    LetBlockGo(U(c.user));
  });
}
