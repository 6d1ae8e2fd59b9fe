/*
 * Serves the per-file mail protocol for tests: each handler runs on a server connection thread,
 * splits its command line into words, and works on the queues, fault settings, upload record and
 * event log, all of which sit behind m_mtx. Queue and QueueRaw fill per-user queues that "login"
 * counts and "get" lists. "get" removes files only after each batch's "ACK", and "wp" records its
 * files only when the batch is whole and not refused. Callbacks are copied under the lock and run
 * after it is released, so they may call back into this object.
 */
#include "peers/RegularProvider.h"

#include <chrono>
#include <thread>

#include "peers/MailProvider.h"

#include <cstdlib>
#include <sstream>

namespace {
// Splits on runs of whitespace, so a trailing CR LF adds no word: "wp 3\r\n" gives {"wp","3"}.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> w;
  std::istringstream in(line);
  std::string s;
  while (in >> s) w.push_back(s);
  return w;
}
}  // namespace

// Handlers are installed at construction, so the peer answers from the first connection on.
RegularProvider::RegularProvider(TestProvider& server) : m_server(server) { Install(); }

// No server thread runs in this peer once it is gone.
RegularProvider::~RegularProvider() { m_handlers.End(); }

// Compresses with MailProvider's builder and appends ".bz2" to the name, so "get" announces and
// sends exactly what is stored here.
void RegularProvider::Queue(const std::string& user, const std::string& name, const std::string& plain) {
  QueueRaw(user, name + ".bz2", MailProvider::Compress(plain));
}

void RegularProvider::QueueRaw(const std::string& user, const std::string& announced, const std::string& bytes) {
  std::lock_guard<std::mutex> l(m_mtx);
  m_queues[user].push_back(File{announced, bytes});
}

void RegularProvider::SetFaults(const Faults& f) {
  std::lock_guard<std::mutex> l(m_mtx);
  m_faults = f;
}

void RegularProvider::OnUploadReply(std::function<void()> f) {
  std::lock_guard<std::mutex> l(m_mtx);
  m_onUploadReply = std::move(f);
}

void RegularProvider::OnDownloadAck(std::function<void()> f) {
  std::lock_guard<std::mutex> l(m_mtx);
  m_onDownloadAck = std::move(f);
}

std::vector<std::string> RegularProvider::Events() {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_events;
}

std::vector<RegularProvider::Upload> RegularProvider::Uploaded() {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_uploaded;
}

size_t RegularProvider::Waiting(const std::string& user) {
  std::lock_guard<std::mutex> l(m_mtx);
  // operator[] creates an empty queue for an unknown user, so such a user gets 0.
  return m_queues[user].size();
}

std::vector<std::string> RegularProvider::Taken(const std::string& user) {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_taken[user];
}

void RegularProvider::Event(const std::string& e) {
  std::lock_guard<std::mutex> l(m_mtx);
  m_events.push_back(e);
}

void RegularProvider::Install() {
  using Conn = TestProvider::Conn;

  m_handlers.On("login", [this](Conn& c, const std::string& line) {
    std::vector<std::string> w = Split(line);
    // Exactly six words are needed; the last three are not checked. A wrong count, an unknown
    // account or a wrong password gets the error and BYE, and c.user stays unset.
    if (w.size() != 6 || !m_server.HasAccount(w[1]) || m_server.Password(w[1]) != w[2]) {
      c.Send("ERROR: Invalid user name or password\r\nBYE\r\n");
      return;
    }
    c.user = w[1];
    size_t waiting;
    {
      std::lock_guard<std::mutex> l(m_mtx);
      waiting = m_queues[c.user].size();
    }
    // Only the third number of "chk" carries meaning: the files waiting at login. For example, two
    // queued files give "chk 0 0 2 0 0".
    c.Send("chk 0 0 " + std::to_string(waiting) + " 0 0\r\nOK\r\n");
  });

  // "wp <n>": n times "send <name> <size>" and the bytes; then two reply lines.
  m_handlers.On("wp", [this](Conn& c, const std::string& line) {
    std::vector<std::string> w = Split(line);
    // A missing count becomes -1 and is refused below. atol of a non-number gives 0, an empty
    // batch that is answered "ACK 0".
    long n = w.size() > 1 ? atol(w[1].c_str()) : -1;
    Event("wp " + std::to_string(n));
    if (n < 0 || n > 100000) {
      c.Send("NACK bad wp\r\nOK\r\n");
      return;
    }
    long dropAfter;
    bool refuse;
    int trickle;
    {
      // Each fault is read and cleared in one locked step, so it applies to this batch only and a
      // concurrent connection cannot also take it.
      std::lock_guard<std::mutex> l(m_mtx);
      dropAfter = m_faults.dropUploadAfter;
      m_faults.dropUploadAfter = -1;
      refuse = m_faults.refuseNextBatch;
      m_faults.refuseNextBatch = false;
      trickle = m_faults.trickleReplyMs;
      m_faults.trickleReplyMs = 0;
    }
    std::vector<Upload> batch;
    bool whole = true;
    for (long i = 0; i < n; ++i) {
      std::string send;
      // A connection that ends mid-batch gets no reply, and nothing of the batch is recorded.
      if (!c.ReadLine(send)) return;
      std::vector<std::string> sw = Split(send);
      if (sw.size() != 3 || sw[0] != "send") {
        Event("unexpected " + send);
        c.Close();
        return;
      }
      Event("send " + sw[1] + " " + sw[2]);
      long size = atol(sw[2].c_str());
      std::string bytes;
      // The drop fires on the first file and reads at most dropAfter bytes. With dropAfter 100 and
      // a 40-byte file, 40 bytes are read, then the connection closes with no reply.
      if (dropAfter >= 0) {
        c.ReadBytes((size_t)std::min(dropAfter, size), bytes);
        c.Close();
        return;
      }
      if (size < 0 || !c.ReadBytes((size_t)size, bytes)) return;
      Upload u;
      u.name = sw[1];
      // A file that does not decompress marks the batch damaged, but reading goes on so the stream
      // stays in step until the reply.
      if (!MailProvider::Decompress(bytes, u.plain)) whole = false;
      batch.push_back(u);
    }
    std::function<void()> after;
    {
      std::lock_guard<std::mutex> l(m_mtx);
      // A refusal wins over damage; only an accepted batch is appended to m_uploaded.
      if (refuse || !whole) {
        m_events.push_back("reply NACK");
      } else {
        m_uploaded.insert(m_uploaded.end(), batch.begin(), batch.end());
        m_events.push_back("reply ACK");
      }
      after = m_onUploadReply;
    }
    if (refuse)
      c.Send("NACK server busy\r\nOK\r\n");
    else if (!whole)
      c.Send("NACK damaged file\r\nOK\r\n");
    else if (!trickle)
      c.Send("ACK " + std::to_string(n) + "\r\nOK\r\n");
    else {
      // The trickled answer carries extra words after the count. It goes out one byte per pause
      // and stops once the connection closes or a send fails.
      const std::string answer = "ACK " + std::to_string(n) + " files taken whole\r\nOK\r\n";
      for (size_t i = 0; i < answer.size() && !c.IsClosed(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(trickle));
        if (!c.Send(answer.substr(i, 1))) break;
      }
    }
    if (after) after();
  });

  // "get <n>": the list of waiting files up to an empty line, then their bytes
  // n at a time (0: all), each batch answered by "ACK" before the next.
  m_handlers.On("get", [this](Conn& c, const std::string& line) {
    std::vector<std::string> w = Split(line);
    // A missing count means one file per batch; 0 or less means all files in one batch.
    long n = w.size() > 1 ? atol(w[1].c_str()) : 1;
    Event("get " + std::to_string(n));
    std::vector<File> files;
    Faults faults;
    {
      std::lock_guard<std::mutex> l(m_mtx);
      // Works on a copy of the queue taken now, so files queued during this command are neither
      // listed nor sent.
      files = m_queues[c.user];
      faults = m_faults;
      // Only the two download file faults are cleared here; loseDownloadAck is cleared when it
      // fires at an ACK.
      m_faults.dropDownloadFile = m_faults.corruptDownloadFile = -1;
    }
    std::string list;
    // Each list line is "<announced> <size>". The empty line after them ends the list, and with no
    // files only that empty line goes out.
    for (const File& f : files) list += f.announced + " " + std::to_string(f.bytes.size()) + "\r\n";
    c.Send(list + "\r\n");
    // For example, 5 files with n 2 go as batches of 2, 2 and 1, each waiting for its ACK.
    size_t batch = n <= 0 ? files.size() : (size_t)n;
    for (size_t first = 0; first < files.size(); first += batch) {
      size_t end = std::min(first + batch, files.size());
      for (size_t i = first; i < end; ++i) {
        std::string bytes = files[i].bytes;
        // Flips bits of the middle byte with a fixed mask, so the size still matches but the
        // content does not.
        if ((int)i == faults.corruptDownloadFile && !bytes.empty()) bytes[bytes.size() / 2] ^= 0x5A;
        Event("file " + files[i].announced);
        if ((int)i == faults.dropDownloadFile) {
          // Sends the first half and closes without reading an ACK, so nothing of this batch is
          // let go.
          c.Send(bytes.substr(0, bytes.size() / 2));
          c.Close();
          return;
        }
        c.Send(bytes);
      }
      std::string reply;
      if (!c.ReadLine(reply)) return;
      // BYE in place of ACK ends the session with the batch still queued.
      if (reply.compare(0, 3, "BYE") == 0) {
        c.Send("BYE\r\n");
        c.Close();
        return;
      }
      // The reply is compared together with its CR LF; any other line is logged and closes the
      // connection.
      if (reply != "ACK\r\n") {
        Event("unexpected " + reply);
        c.Close();
        return;
      }
      std::function<void()> after;
      {
        std::lock_guard<std::mutex> l(m_mtx);
        if (m_faults.loseDownloadAck) {
          m_faults.loseDownloadAck = false;
          m_events.push_back("lost ACK");
          c.Close();
          return;
        }
        m_events.push_back("ACK");
        // Removes by announced name rather than by position, because the live queue may have
        // changed since the copy. Only the first file of that name goes.
        std::vector<File>& q = m_queues[c.user];
        for (size_t i = first; i < end; ++i) {
          for (auto it = q.begin(); it != q.end(); ++it)
            if (it->announced == files[i].announced) {
              q.erase(it);
              break;
            }
          m_taken[c.user].push_back(files[i].announced);
        }
        after = m_onDownloadAck;
      }
      if (after) after();
    }
  });
}
