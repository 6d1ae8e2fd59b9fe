#include "transfer/MailPro.h"

#include "core/AppContext.h"
#include "core/Archive.h"
#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/FolderWalk.h"
#include "core/QuietPeriod.h"
#include "core/RestartFolder.h"
#include "transfer/FileTransferAccounts.h"
#include "transfer/RemoteMailAccounts.h"

#include <wx/filefn.h>
#include <wx/mstream.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bzlib.h>
#include <sha2.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace {

const char* const kBatchName = restart_files::kBatchName;
using restart_files::kBatchAckedSuffix;
using restart_files::kBatchMapSuffix;
using restart_files::kBatchPackedSuffix;

// A forward reader over a file that gives lines (LF or CR LF ended) and skips
// byte runs, and knows its position.
class BlockReader {
 public:
  // Restart files only: never through a link, never waiting on a FIFO.
  explicit BlockReader(const wxString& path) {
    m_fd = OpenRegularFile(path);
    if (m_fd < 0) m_err = errno;
  }
  ~BlockReader() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool IsOpened() const { return m_fd >= 0; }
  // Why the file could not be opened or a read of it failed (an errno); 0
  // when every read so far ended well: a failed read is no end of the file.
  int Error() const { return m_err; }
  int64_t Tell() const { return m_base + (int64_t)m_pos; }
  // 1: a line; 0: end of file; -1: a line longer than max.
  int Line(std::string& line, size_t max) {
    line.clear();
    bool any = false;
    for (;;) {
      if (m_pos == m_len && !Fill()) return any ? 1 : 0;
      char c = m_buf[m_pos++];
      any = true;
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return 1;
      }
      if (line.size() >= max) return -1;
      line.push_back(c);
    }
  }
  // Reads the next n bytes into `digest` (when given), the first `keep` of
  // them into `kept`; false when the file ends first (or a read fails:
  // Error()).
  bool Take(int64_t n, SHA2_CTX* digest, std::string* kept = nullptr, size_t keep = 0) {
    while (n > 0) {
      if (m_pos == m_len && !Fill()) return false;
      const size_t k = (size_t)std::min<int64_t>(n, (int64_t)(m_len - m_pos));
      if (digest) SHA256Update(digest, reinterpret_cast<const uint8_t*>(m_buf + m_pos), k);
      if (kept && kept->size() < keep) kept->append(m_buf + m_pos, std::min(k, keep - kept->size()));
      m_pos += k;
      n -= (int64_t)k;
    }
    return true;
  }
  // Skips n bytes; false when the file ends first.
  bool Skip(int64_t n) {
    int64_t inBuf = (int64_t)(m_len - m_pos);
    if (n <= inBuf) {
      m_pos += (size_t)n;
      return true;
    }
    n -= inBuf;
    m_base += (int64_t)m_len;
    m_pos = m_len = 0;
    off_t cur = ::lseek(m_fd, 0, SEEK_CUR);
    struct stat st;
    if (cur < 0 || fstat(m_fd, &st) != 0 || (int64_t)st.st_size - cur < n) return false;
    if (::lseek(m_fd, (off_t)(cur + n), SEEK_SET) < 0) return false;
    m_base += n;
    return true;
  }

 private:
  bool Fill() {
    if (m_fd < 0) return false;
    m_base += (int64_t)m_len;
    m_pos = m_len = 0;
    ssize_t r = ReadSome(m_fd, m_buf, sizeof m_buf);
    if (r < 0) m_err = errno ? errno : EIO;
    if (r <= 0) return false;
    m_len = (size_t)r;
    return true;
  }
  int m_fd = -1;
  int m_err = 0;
  char m_buf[65536];
  size_t m_pos = 0, m_len = 0;
  int64_t m_base = 0;  // file offset of m_buf[0]
};

// A header field of the batch: one line, no line ends inside.
std::string HeaderField(const wxString& s) {
  std::string b = MailBytes(s);
  for (char& c : b)
    if (c == '\r' || c == '\n') c = ' ';
  return b;
}

// The name of a source's batch entry, one character per header byte, so that
// the map key is the name exactly as its header holds it and the unwinding
// after "ACK" finds it again whatever the characters. Blanks, tabs and line
// ends would split the header: they become "_".
wxString EntryName(const wxString& path) {
  std::string name = MailBytes(wxFileName(path).GetFullName());
  for (char& c : name)
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = '_';
  return BytesToWx(name);
}

// A mail's entry name of its own in the batch. The server sends a mail by
// its headers and keeps nothing by its entry's name, which only tells the
// entries apart (after the "ACK" the map finds each source by it): a mail
// whose file name an entry has already (mail programs number their files per
// folder, so every crew member's first mail is "00000001.Mail") goes as
// "<name>~<k>.<extension>". `next` keeps, for each name wanted again, the
// first suffix not tried yet: n mails of one name take n look-ups.
wxString MailEntryName(const wxString& path, const CMapStringToString& map, std::map<wxString, int>& next) {
  const wxString wanted = EntryName(path);
  if (map.find(wanted) == map.end()) return wanted;
  const int dot = wanted.Find('.', true);
  const wxString stem = dot == wxNOT_FOUND ? wanted : wanted.Left((size_t)dot);
  const wxString ext = dot == wxNOT_FOUND ? wxString() : wanted.Mid((size_t)dot);
  int& k = next[wanted];
  wxString name;
  do name = wxString::Format("%s~%d%s", stem, ++k, ext);
  while (map.find(name) != map.end());
  return name;
}

// Copies a file about to be sent into its archive folder, whole and on disk
// before the "ACK" lets the source go: written under a hidden name there,
// flushed, then given the file's own name (an earlier copy of that name is
// replaced, as before). Whatever stands at either name (a link, a FIFO) is
// neither followed nor waited on. False, `why` telling why.
bool ArchiveCopy(const wxString& source, const wxString& folder, wxString& why) {
  why = ArchiveCannotTakeWhy(folder);
  if (!why.empty()) return false;
  struct stat st;
  const wxString dir = wxFileName::DirName(folder).GetPathWithSep();
  const wxString name = wxFileName(source).GetFullName();
  wxString hidden;
  int out = -1;
  // A hidden name that is taken (by the user's own file) is passed over.
  for (int n = 0; out < 0 && n < 100; ++n) {
    hidden = wxString::Format("%s.%s.%d.%d.part", dir, name, (int)getpid(), n);
    out = ::open(PathBytes(hidden).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0 && errno != EEXIST) break;
  }
  if (out < 0) {
    why = wxString::Format("cannot create %s: %s", hidden, strerror(errno));
    return false;
  }
  // The copy keeps the rights of its source.
  bool ok = ::lstat(PathBytes(source).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            ::fchmod(out, st.st_mode & 0777) == 0;
  if (!ok) why = wxString::Format("cannot set the rights of %s: %s", hidden, strerror(errno));
  ok = ok && CopyDataFile(source, out, hidden, "FileTransfer", kMailFileLimit, why);
  if (ok && !SyncOpenFile(out, hidden)) {
    ok = false;
    why = wxString::Format("cannot flush %s to disk: %s", hidden, strerror(errno));
  }
  if (::close(out) != 0 && ok) {
    ok = false;
    why = wxString::Format("cannot write %s: %s", hidden, strerror(errno));
  }
  const wxString target = dir + name;
  if (ok && ::rename(PathBytes(hidden).c_str(), PathBytes(target).c_str()) != 0) {
    ok = false;
    why = wxString::Format("cannot name %s: %s", target, strerror(errno));
  }
  if (!ok) {
    ::unlink(PathBytes(hidden).c_str());
    return false;
  }
  // Whole as it takes its name: should the archive be a folder that sends,
  // no session waits for it.
  quiet_period::WrittenWhole(target);
  if (!SyncFolder(dir)) {
    why = wxString::Format("cannot flush the folder %s to disk: %s", dir, strerror(errno));
    return false;
  }
  return true;
}

// Compresses the batch while it is being built: the builder commits each
// finished entry, the worker compresses the batch file up to the committed
// length, so building and compressing overlap. Entries rolled back lie beyond
// the committed length and are never read.
class BatchCompressor {
 public:
  BatchCompressor(const wxString& batch, const wxString& target) : m_batch(batch), m_target(target) {
    m_thread = std::thread([this] { Run(); });
  }
  ~BatchCompressor() { Finish(false); }
  void Commit(int64_t length) {
    std::lock_guard<std::mutex> l(m_mtx);
    m_committed = length;
    m_cv.notify_all();
  }
  // Ends the stream (complete = true) or abandons it; true when the
  // compressed file is whole.
  bool Finish(bool complete) {
    {
      std::lock_guard<std::mutex> l(m_mtx);
      if (!m_finished) {
        m_finished = true;
        m_complete = complete;
      }
      m_cv.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
    return m_ok && m_complete;
  }
  wxString Error() const { return m_error; }
  // After Finish(true): the compressed batch's folded sum and length.
  unsigned Sum() const { return CMail::FoldSum(m_sum); }
  int64_t Length() const { return m_packed; }

 private:
  void Run() {
    int in = OpenRegularFile(m_batch);
    int out = OpenFileToWrite(m_target, O_WRONLY | O_CREAT | O_TRUNC);
    bz_stream bz;
    memset(&bz, 0, sizeof bz);
    bool init = in >= 0 && out >= 0 && BZ2_bzCompressInit(&bz, 9, 0, 0) == BZ_OK;
    if (!init) Fail(wxString::Format("cannot open %s or %s: %s", m_batch, m_target, strerror(errno)));
    std::vector<char> inBuf(1 << 16), outBuf(1 << 16);
    int64_t done = 0;
    while (m_ok) {
      int64_t avail;
      bool finished, complete;
      {
        std::unique_lock<std::mutex> l(m_mtx);
        m_cv.wait(l, [&] { return m_finished || m_committed > done; });
        avail = m_committed - done;
        finished = m_finished;
        complete = m_complete;
      }
      if (finished && !complete) break;
      bool last = finished && avail == 0;
      unsigned n = 0;
      if (!last) {
        ssize_t r = ReadSome(in, inBuf.data(), (size_t)std::min<int64_t>(avail, (int64_t)inBuf.size()));
        if (r <= 0) {
          Fail(wxString::Format("read error on %s", m_batch));
          break;
        }
        n = (unsigned)r;
        done += r;
      }
      bz.next_in = inBuf.data();
      bz.avail_in = n;
      for (;;) {
        bz.next_out = outBuf.data();
        bz.avail_out = (unsigned)outBuf.size();
        int rc = BZ2_bzCompress(&bz, last ? BZ_FINISH : BZ_RUN);
        if (rc != BZ_RUN_OK && rc != BZ_FINISH_OK && rc != BZ_STREAM_END) {
          Fail(wxString::Format("bzip compression error %d", rc));
          break;
        }
        size_t produced = outBuf.size() - bz.avail_out;
        if (produced && !WriteAll(out, outBuf.data(), produced)) {
          Fail(wxString::Format("write error on %s: %s", m_target, strerror(errno)));
          break;
        }
        // What the server's sum of the batch will be, taken as it is written.
        for (size_t i = 0; i < produced; ++i) m_sum += (unsigned char)outBuf[i];
        m_packed += (int64_t)produced;
        if (rc == BZ_STREAM_END) {
          m_ended = true;
          break;
        }
        if (!last && bz.avail_in == 0) break;
      }
      if (m_ended) break;
    }
    if (init) BZ2_bzCompressEnd(&bz);
    if (in >= 0) ::close(in);
    if (out >= 0 && ::close(out) != 0) Fail(wxString::Format("write error on %s", m_target));
    if (!m_ended) m_ok = false;
  }
  void Fail(const wxString& e) {
    if (m_ok) m_error = e;
    m_ok = false;
  }

  wxString m_batch, m_target;
  std::thread m_thread;
  std::mutex m_mtx;
  std::condition_variable m_cv;
  int64_t m_committed = 0;
  bool m_finished = false, m_complete = false;
  bool m_ok = true, m_ended = false;  // written by the worker, read after join
  uint32_t m_sum = 0;                 // so are these
  int64_t m_packed = 0;
  wxString m_error;
};

}  // namespace

CMailPro::CMailPro(wxEvtHandler* frame, bool firstOfRun, std::shared_ptr<const CIniReading> ini)
    : CMail(frame, firstOfRun, std::move(ini)) {}

CMailPro::~CMailPro() {
  if (m_IndexFile.IsOpened()) m_IndexFile.Close();
  if (m_BlockFile.IsOpened()) m_BlockFile.Close();
}

// ====================================================================== upload

bool CMail::KeptBatchRefused(const wxString& path, int err, int64_t limit, wxString& why) {
  if (err == ENOENT) return false;
  const FileStanding standing = StandingOf(path, limit);
  if (standing == FileStanding::None || standing == FileStanding::Foreign) return false;
  why = RefusedFileText(path, err, limit);
  return true;
}

namespace {
// A purge that keeps the outbox keeps the batch's copies only when its map
// cannot settle the batch alone (a map of the earlier release, one that
// cannot be read now).
struct MapSettlesRegistrar {
  MapSettlesRegistrar() {
    restart_files::SetMapSettlesAlone([](const wxString& mapPath) {
      CMapStringToString map;
      CMail::KeptBatchFacts facts;
      return CMail::ReadMapStateFile(map, mapPath, nullptr, &facts) && facts.known;
    });
  }
} s_mapSettlesRegistrar;

// What a map read whole and found damaged is.
const char kNoWholeMap[] = "it holds no whole map of the upload's entries";

// Whether anything stands at `path` (a link or a FIFO too), and its time then.
bool Stands(const wxString& path, struct timespec* mtime = nullptr) {
  struct stat st;
  if (::lstat(PathBytes(path).c_str(), &st) != 0) return false;
  if (mtime) *mtime = st.st_mtim;
  return true;
}
}  // namespace

bool CMail::CheckKeptCopies(const KeptBatchFacts& facts) {
  const wxString batch = TmpDir() + kBatchName;
  bool whole = true;
  // Looked at, not read: what went is in the map.
  const std::pair<wxString, int64_t> copies[] = {{batch, facts.batchLength}, {batch + kBatchPackedSuffix, facts.packedLength}};
  for (const auto& copy : copies) {
    struct stat st;
    if (::lstat(PathBytes(copy.first).c_str(), &st) != 0) continue;
    wxString damage;
    if (StandingOf(copy.first, kMailFileLimit) == FileStanding::Foreign)
      damage = "it is no file of this program's: a link, a FIFO, a folder or another user's file stands there";
    else if ((int64_t)st.st_size != copy.second)
      damage = wxString::Format("it holds %lld bytes where the upload that went held %lld: it was cut short or "
                                "changed",
                                (long long)st.st_size, (long long)copy.second);
    if (damage.empty()) continue;
    whole = false;
    SetAsideDamagedFile("Mail", copy.first, damage, true);
  }
  return whole;
}

CMail::KeptBatch CMail::SettleKeptBatch(wxString& why) {
  const wxString batch = TmpDir() + kBatchName;
  const wxString compressed = batch + kBatchPackedSuffix, mapPath = batch + kBatchMapSuffix,
                 ackedPath = batch + kBatchAckedSuffix;
  // The map as the session read it before it connected, when it did.
  KeptMapReading early;
  std::swap(early, m_KeptMap);
  if (m_nServerBytes != 0 || m_nLastUploadSum == 0) return KeptBatch::None;
  struct timespec batchAt = {0, 0}, packedAt = {0, 0}, mapAt = {0, 0};
  const bool haveBatch = Stands(batch, &batchAt), havePacked = Stands(compressed, &packedAt),
             haveMap = Stands(mapPath, &mapAt);
  if (!haveBatch && !havePacked && !haveMap) return KeptBatch::None;
  // The server holds none of a batch and reports the sum of the last batch it
  // received whole: when that is ours, only its acknowledgement was lost. Each
  // file that tells so is read whole: one that cannot be read now decides
  // nothing, and the batch waits for a session that can read it. The map
  // tells the sum of the batch as it went, and what each mail held then; the
  // map of the earlier release holds only its pairs, and the batch's own
  // files tell the rest.
  CMapStringToString map;
  KeptBatchFacts facts;
  int mapErr = 0;
  wxString mapLost;  // why the map is of no use; empty: it was read
  bool mapRead;
  if (early.done) {
    mapRead = early.read;
    mapErr = early.err;
    map = early.map;
    facts = early.facts;
  } else {
    mapRead = ReadMapStateFile(map, mapPath, &mapErr, &facts);
  }
  if (!mapRead) {
    // Read whole and found damaged (no error) is damage, never a refusal.
    if (mapErr != 0 && KeptBatchRefused(mapPath, mapErr, kDataFileLimit, why)) return KeptBatch::Unread;
    if (mapErr == ENOENT) {
      mapLost = wxString::Format("%s is missing", mapPath);
    } else {
      // Read and found damaged, or no map of ours: damage, set aside.
      const wxString damage =
          mapErr ? RefusedFileText(mapPath, mapErr, kDataFileLimit) : wxString(kNoWholeMap);
      SetAsideDamagedFile("Mail", mapPath, mapErr ? wxString("it is no file of this program's") : damage, true);
      mapLost = wxString::Format("%s, which names the mails of the upload, is damaged (%s)", mapPath, damage);
    }
  }
  // A sum that an acknowledged batch already explains proves nothing.
  std::string acked;
  const int64_t kAckedLimit = 4096;
  if (!ReadWholeFile(ackedPath, acked, kAckedLimit)) {
    if (KeptBatchRefused(ackedPath, errno, kAckedLimit, why)) return KeptBatch::Unread;
    acked.clear();
  }
  std::vector<std::string> w = Words(acked.substr(0, acked.find('\n')));
  long long ackedSum = -1;
  if (w.empty() || !ParseDecimal(w[0], ackedSum)) ackedSum = -1;
  unsigned sum = 0;
  wxString sumLost;  // why the batch's sum is not known; empty: it is
  if (facts.known) {
    sum = facts.packedSum;
    // Its copies are not needed: any damage of them is said, and costs nothing.
    CheckKeptCopies(facts);
  } else if (!do_csum2(compressed, &sum)) {
    const int err = errno;
    if (KeptBatchRefused(compressed, err, kMailFileLimit, why)) return KeptBatch::Unread;
    if (err == ENOENT) {
      sumLost = wxString::Format("%s is missing", compressed);
    } else {
      sumLost = wxString::Format("%s is damaged (%s)", compressed, RefusedFileText(compressed, err, kMailFileLimit));
      SetAsideDamagedFile("Mail", compressed, "it is no file of this program's", true);
    }
  } else if ((int)sum != m_nLastUploadSum && !BZipEndsWhole(compressed)) {
    // Another sum than the server's: a batch the server never took whole,
    // unless this copy of it was cut since, which its end tells.
    const int err = errno;
    if (err && KeptBatchRefused(compressed, err, kMailFileLimit, why)) return KeptBatch::Unread;
    const wxString damage = err ? RefusedFileText(compressed, err, kMailFileLimit)
                                : wxString("its compressed stream stops before its end: it was cut short");
    sumLost = wxString::Format("%s is damaged (%s)", compressed, damage);
    SetAsideDamagedFile("Mail", compressed, damage, true);
  }
  if (sumLost.empty() && m_Sent && m_Sent->Batch() == std::to_string(sum)) {
    // Its acknowledgement was taken, and recorded with its mails, by a
    // session that ended before it dropped this copy: settled again, its
    // mails would be told twice.
    Log("The last upload's acknowledgement was taken and recorded before its session ended; its copy is dropped");
    DropKeptBatch();
    ReplaceFileDurably(ackedPath, std::to_string(sum));
    m_Sent->DropBatch();
    return KeptBatch::None;
  }
  if (sumLost.empty() && ((int)sum != m_nLastUploadSum || ackedSum == (long long)sum)) {
    // Not what the server last took whole, or acknowledged already.
    if (!mapLost.empty() && haveMap)
      Log(wxString::Format("%s; the server did not take that upload whole, so nothing of it went twice", mapLost));
    return KeptBatch::None;
  }
  if (!sumLost.empty() || !mapLost.empty()) {
    // The server may hold the kept batch, and nothing tells which mails it
    // took: those that may be in it go again, and the user is told.
    std::vector<wxString> mayGo;
    if (mapLost.empty()) {
      for (const auto& pair : map)
        if (Stands(pair.second)) mayGo.push_back(pair.second);
    } else {
      // A mail written after the batch's files was not in it.
      struct timespec at = {0, 0};
      for (const struct timespec& t : {batchAt, packedAt, mapAt})
        if (t.tv_sec > at.tv_sec || (t.tv_sec == at.tv_sec && t.tv_nsec > at.tv_nsec)) at = t;
      mayGo = OutgoingOlderThan(at);
    }
    TellMayGoTwice(wxString::Format("The upload kept from an earlier session may have reached the server with its "
                                    "acknowledgement lost, and cannot be settled: %s",
                                    !mapLost.empty() ? mapLost : sumLost),
                   mayGo);
    return KeptBatch::None;
  }
  Log("The last upload reached the server; its acknowledgement was lost");
  if (!UnwindSentFiles(batch, map, &why, &facts)) return KeptBatch::Unread;
  DropKeptBatch();
  ReplaceFileDurably(ackedPath, std::to_string(sum));
  // What left the outbox, or went and could not leave it, leaves the send
  // list too.
  wxArrayString left;
  for (const wxString& path : m_SendList)
    if (!SentBefore(path) && wxFileExists(path)) left.Add(path);
  m_SendList = left;
  return KeptBatch::Settled;
}

void CMail::HoldKeptBatch(const wxString& why) {
  Log(wxString::Format("Nothing is sent in this session: the upload batch kept from an earlier session cannot be "
                       "read now (%s). The server may hold its mails already, so the batch is kept and its mails "
                       "stay in the outbox until a session can read it.",
                       why));
  NoteShortfall(wxString::Format("nothing was sent (%s)", why));
}

void CMail::ReadKeptSources() {
  const wxString mapPath = TmpDir() + kBatchName + kBatchMapSuffix;
  m_KeptMap = KeptMapReading();
  m_KeptMap.done = true;
  m_KeptMap.read = ReadMapStateFile(m_KeptMap.map, mapPath, &m_KeptMap.err, &m_KeptMap.facts);
  // Each source read now, and not changed since, is not read again when the
  // server's word settles the batch. (A map that cannot be read: the settle
  // says why.)
  for (const auto& pair : m_KeptMap.map) {
    CSentRecord::Identity id;
    (void)CSentRecord::IdentityOf(pair.second, id);
  }
}

void CMail::DropKeptBatch() {
  const wxString batch = TmpDir() + kBatchName;
  DropFile(batch);
  DropFile(batch + kBatchPackedSuffix);
  DropFile(batch + kBatchMapSuffix);
}

bool CMail::KeptBatchStands() {
  const wxString batch = TmpDir() + kBatchName;
  return Stands(batch) || Stands(batch + kBatchPackedSuffix) || Stands(batch + kBatchMapSuffix);
}

bool CMailPro::KeptSourcesStand(const CMapStringToString& map, const KeptBatchFacts& known, wxString& why) {
  // A map of the earlier release tells nothing of what went: the batch does.
  KeptBatchFacts read;
  wxString damage;
  const wxString batch = TmpDir() + kBatchName;
  const int err = known.known ? 0 : ReadKeptEntries(batch, read, damage);
  if (err || !damage.empty()) {
    why = wxString::Format("%s, which tells what went into it, %s", batch,
                           err ? wxString::Format("cannot be read now (%s)", strerror(err))
                               : "is damaged (" + damage + ")");
    return false;
  }
  const KeptBatchFacts& facts = known.known ? known : read;
  for (const KeptBatchFacts::Entry& e : facts.entries) {
    auto source = map.find(e.name);
    if (e.kind == KeptBatchFacts::Kind::Fetch || source == map.end()) continue;
    // Read before the link came up (ReadKeptSources): only looked at now.
    const int err = CSentRecord::IsWhatWent(source->second, e.sent);
    if (err == 0) continue;
    if (err == ENOENT || err == ENOTDIR)
      why = wxString::Format("%s is gone", source->second);
    else if (err == ESTALE || err == ELOOP || err == EINVAL)
      why = wxString::Format("%s changed since it went into it", source->second);
    else
      why = wxString::Format("%s cannot be read now (%s)", source->second, strerror(err));
    return false;
  }
  return true;
}

void CMailPro::SendFiles() {
  wxString batch = TmpDir() + kBatchName;
  wxString compressed = batch + kBatchPackedSuffix;
  wxString mapPath = batch + kBatchMapSuffix;
  wxString ackedPath = batch + kBatchAckedSuffix;
  CMapStringToString map;
  int flag = 0;
  bool resume = false;

  if (m_nServerBytes == 0) {
    wxString why;
    if (SettleKeptBatch(why) == KeptBatch::Unread) {
      HoldKeptBatch(why);
      return;
    }
  } else {
    int64_t kept = GetSize64(compressed);
    if (kept >= 0 && (int64_t)m_nServerBytes > kept) {
      // The server holds more than the kept batch: it is not the same batch.
      Log(wxString::Format("Server holds %d bytes of an upload of %lld bytes: starting afresh",
                           m_nServerBytes, (long long)kept));
    } else if (kept >= 0 && m_nServerBytes > 0 && wxFileExists(batch)) {
      // Only with the batch, which turns the ACK into deletions; a map that is
      // missing is found below and ends the upload as corrupted state.
      // What goes on from the server's offset must be the rest of what went
      // before: a compressed batch that is not (cut, changed) starts afresh.
      // So does one that is no longer what the outbox holds: the session
      // sends the outbox as it stands.
      CMapStringToString keptMap;
      KeptBatchFacts keptFacts;
      unsigned sum = 0;
      wxString changed;
      const bool mapRead = ReadMapStateFile(keptMap, mapPath, nullptr, &keptFacts);
      if (mapRead && keptFacts.known &&
          (!CheckKeptCopies(keptFacts) || !do_csum2(compressed, &sum) || sum != keptFacts.packedSum)) {
        if (Stands(compressed))
          SetAsideDamagedFile("Mail", compressed, "it is not the compressed batch that went: it changed", true);
        Log(wxString::Format("The upload the server holds %d bytes of cannot be resumed, as its compressed batch "
                             "%s is damaged: it starts afresh",
                             m_nServerBytes, compressed));
      } else if (mapRead && !KeptSourcesStand(keptMap, keptFacts, changed)) {
        Log(wxString::Format("The upload kept from an earlier session is not resumed, as it is no longer what the "
                             "outbox holds: %s. It is built afresh from the outbox as it stands, and the %d bytes of "
                             "it that the server holds go again.",
                             changed, m_nServerBytes));
      } else if (RestartTransfer(true)) {
        resume = true;
        flag = 1;
      }
    }
  }

  if (!resume) {
    DropKeptBatch();
    if (!Compress(batch, compressed, mapPath)) return;
    m_nServerBytes = 0;
    flag = 0;
  }
  if (m_bAbort) {
    DropKeptBatch();
    return;
  }
  KeptBatchFacts facts;
  int mapErr = 0;
  if (!ReadMapStateFile(map, mapPath, &mapErr, &facts)) {
    // Nothing of it went whole: no mail goes twice. A map found damaged, or
    // no map of ours, is kept aside for a look.
    if (mapErr != 0 && mapErr != ENOENT && NotTheUsersFile(mapPath, kDataFileLimit))
      SetAsideDamagedFile("Mail", mapPath, RefusedFileText(mapPath, mapErr, kDataFileLimit), true);
    else if (mapErr == 0)
      SetAsideDamagedFile("Mail", mapPath, kNoWholeMap, true);
    Log("State files are corrupted. Try purging restart files if error persists.");
    DropKeptBatch();
    return;
  }
  int64_t total = GetSize64(compressed);
  if (total < 0 || total > 0x7FFFFFFF) {
    Log("The compressed upload batch is missing or too large.");
    DropKeptBatch();
    return;
  }
  int n = (int)(total - m_nServerBytes);
  Log(wxString::Format("Sending mail size = %d bytes", n));
  ServerWrite(wxString::Format("xsend %s.bz2 %d %d\r\n", kBatchName, n, flag).ToStdString().c_str());
  char line1[512], line2[256];
  {
    // The gauge follows the batch until it has left, through the wait for
    // the answer.
    SendGaugeWatch watch(*this);
    SendFile(compressed, (unsigned)m_nServerBytes);
    ServerReadHead(line1, sizeof line1);
    ServerReadHead(line2, sizeof line2);
  }
  if (strncmp(line1, "ACK", 3) == 0) {
    unsigned sum = facts.packedSum;
    bool haveSum = facts.known || do_csum2(compressed, &sum);
    wxString why;
    // Recorded with its mails: should the program die before this copy is
    // dropped, the next session does not settle it again.
    if (haveSum) m_AckingBatch = std::to_string(sum);
    const bool unwound = UnwindSentFiles(batch, map, &why, &facts);
    m_AckingBatch.clear();
    if (unwound) {
      DropKeptBatch();
      if (haveSum) ReplaceFileDurably(ackedPath, std::to_string(sum));
      if (m_Sent) m_Sent->DropBatch();
    } else {
      // Dropped unread, the batch would leave its mails to go again: it stays,
      // unacknowledged here, and the next session settles it by the server's sum.
      Log(wxString::Format("The server took the upload, but the batch cannot be read now to take its mails out of "
                           "the outbox (%s). It is kept, and the next session settles it: its mails are not sent "
                           "again.",
                           why));
    }
    m_SendList.Empty();
  } else {
    Log(wxString::Format("Server msg: %s\nTry purging restart files if error persists.",
                         BytesToWx(line1, strlen(line1))));
  }
}

bool CMailPro::Compress(const wxString& batch, const wxString& compressed, const wxString& mapPath) {
  DropFile(compressed);
  DropFile(batch);
  int fd = OpenFileToWrite(batch, O_WRONLY | O_CREAT | O_TRUNC);
  if (fd < 0) {
    Log(wxString::Format("Could not create the upload batch %s: %s. The mails stay in the outbox.", batch,
                         strerror(errno)));
    return false;
  }
  CMapStringToString map;
  std::vector<char> buf(1 << 16);
  bool writeFailed = false;
  wxString writeError;  // the first step that failed, with the system's reason
  auto failWrite = [&](const char* step) {
    if (!writeFailed) writeError = wxString::Format("%s %s: %s", step, batch, strerror(errno));
    writeFailed = true;
  };
  BatchCompressor packer(batch, compressed);
  auto commit = [&]() {
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0) packer.Commit((int64_t)at);
  };

  // One entry: header line and exactly the bytes it announces. A source that
  // changes while it is copied is rolled back and left for the next batch.
  // What each entry's read found of its source, kept once the entry is.
  CSentRecord::Reading reading;
  KeptBatchFacts facts;
  auto addEntry = [&](const std::string& name, const std::string& rest, const wxString& source,
                      bool logHeader) -> bool {
    // A FIFO or a link left in the outbox is passed over, never waited on.
    wxString refused;
    int in = OpenRegularFile(source, &refused);
    if (in < 0) {
      if (errno != ENOENT) Log(refused);
      return false;
    }
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(in);
      return false;
    }
    // What the outbox monitor would not start a session for stays here too.
    const wxString cannot = CannotGoWhy(source, st);
    if (!cannot.empty()) {
      ::close(in);
      Log(wxString::Format("%s cannot go in an upload as it stands (%s); it is not sent and stays where it is",
                           source, cannot));
      return false;
    }
    // A file still changing waits: one that changed since the outbox was
    // taken, or (a transfer file) within the quiet period.
    CSentRecord::Reading entry;
    CSentRecord::EntryOf(st, entry);
    auto listed = m_Listed.find(source);
    wxString changing;
    int64_t ago = 0;
    if (listed != m_Listed.end() && !CSentRecord::EntriesMatch(entry, listed->second.entry))
      changing = "changed since the outbox was taken";
    else if (listed == m_Listed.end() && ChangedLately(entry, &ago))
      changing = wxString::Format("changed %.1f s ago", ago / 1000.0);
    if (!changing.empty()) {
      ::close(in);
      Log(wxString::Format("%s %s and may still be being written; it waits for the next session", source,
                           changing));
      return false;
    }
    off_t start = ::lseek(fd, 0, SEEK_CUR);
    std::string header = name + " " + std::to_string((long long)st.st_size) + rest;
    if (logHeader) Log(BytesToWx(header));
    header.push_back('\n');
    bool ok = start >= 0;
    if (ok && !WriteAll(fd, header.data(), header.size())) {
      failWrite("Could not write the upload batch");
      ok = false;
    }
    // The identity the record keeps once the entry is acknowledged is taken
    // from this read: the file is not read again for it.
    CSentRecord::Taker taker;
    taker.Opened(in);
    int64_t left = (int64_t)st.st_size;
    while (ok && left > 0) {
      if (m_bAbort) {
        ok = false;
        break;
      }
      ssize_t r = ReadSome(in, buf.data(), (size_t)std::min<int64_t>(left, (int64_t)buf.size()));
      if (r <= 0) {
        ok = false;
        break;
      }
      taker.Read(buf.data(), (size_t)r);
      if (!WriteAll(fd, buf.data(), (size_t)r)) {
        failWrite("Could not write the upload batch");
        ok = false;
        break;
      }
      left -= r;
    }
    // A mail that changed while it was copied (its bytes, its time or its
    // rights) may be a torn copy, neither what it held nor what it holds:
    // it is taken back out, and waits for the next batch.
    if (ok) taker.Ended(in);
    if (!ok || !taker.Take(reading)) {
      if (ok) Log(wxString::Format("%s changed while it was put into the upload batch; it waits for the next session",
                                   source));
      ok = false;
      reading = CSentRecord::Reading();
    }
    ::close(in);
    if (!ok && start >= 0) {
      if (::ftruncate(fd, start) != 0 || ::lseek(fd, start, SEEK_SET) != start)
        failWrite("Could not take a mail that changed back out of the upload batch");
    }
    return ok;
  };

  if (!m_SendList.empty()) Log(wxString::Format("Sending %ld email(s)", (long)m_SendList.size()));
  std::map<wxString, int> nextSuffix;
  for (size_t i = 0; i < m_SendList.size() && !m_bAbort && !writeFailed; ++i) {
    const wxString& path = m_SendList[i];
    if (!wxFileExists(path)) continue;
    const wxString name = MailEntryName(path, map, nextSuffix);
    if (name != EntryName(path))
      Log(wxString::Format("%s goes as %s in this upload: %s has its name", path, name, map[EntryName(path)]));
    if (addEntry(WxToBytes(name), "", path, true)) {
      map[name] = path;
      KeepSentReading(path, reading);
      facts.entries.push_back({name, reading.id, KeptBatchFacts::Kind::Mail});
      commit();
    }
  }

  t_Settings settings = Settings();
  if (settings.m_FileXfer.bEnable) {
    CFileTransferAccounts transfers;
    CMapLongToFileInfo defs = transfers.GetOutputPaths();
    for (long key = 0; key < (long)defs.size() && !m_bAbort && !writeFailed; ++key) {
      CMapLongToFileInfo::iterator it = defs.find(key);
      if (it == defs.end()) continue;
      t_CFileTransferInfo& def = it->second;
      wxString folder = def.m_Folder.GetPath();
      // The folder's own files only: a link in it is neither sent nor followed.
      if (!HasRegularFile(folder, def.m_Mask, [this](const wxString& path) { return SentBeforeAsItStands(path); }))
        continue;
      wxArrayString files = RegularFilesBelow(folder, def.m_Mask);
      Log(wxString::Format("Sending %ld file(s) from %s", (long)files.size(), folder));
      std::string rest = " email " + HeaderField(transfers.BuildFromAddress(def.m_Account)) + " " +
                         HeaderField(def.m_RemoteEmail) + " " + HeaderField(def.m_Subject);
      for (size_t f = 0; f < files.size() && !m_bAbort && !writeFailed; ++f) {
        const wxString& path = files[f];
        if (!wxFileExists(path) || SentBeforeAsItStands(path)) continue;
        wxString name = EntryName(path);
        // A file's entry name is the name its recipient is given: two of one
        // name would leave one source behind after the "ACK", to go again.
        if (map.find(name) != map.end()) {
          Log(wxString::Format("%s waits for the next session: %s goes in this upload under its name, %s, which "
                               "the file's recipient is given",
                               path, map[name], name));
          continue;
        }
        const off_t start = ::lseek(fd, 0, SEEK_CUR);
        if (!addEntry(WxToBytes(name), rest, path, true)) continue;
        // The "ACK" deletes the source: one that should be archived goes only
        // once its copy is there. Else it stays, out of this batch.
        wxString why;
        if (def.m_bArchive && !ArchiveCopy(path, def.m_ArchivePath.GetPath(), why)) {
          Log(wxString::Format("ERROR: %s could not be archived (%s); it is not sent now and stays in %s.", path,
                               why, folder));
          if (start < 0 || ::ftruncate(fd, start) != 0 || ::lseek(fd, start, SEEK_SET) != start)
            failWrite("Could not take a file back out of the upload batch");
          continue;
        }
        map[name] = path;
        KeepSentReading(path, reading);
        facts.entries.push_back({name, reading.id, KeptBatchFacts::Kind::File});
        commit();
      }
    }
  }

  CRemoteMailAccounts remote;
  if (!writeFailed && !m_bAbort && remote.isFetchMailAccounts()) {
    std::string text = MailBytes(remote.Format());
    std::string header = WxToBytes(wxString::Format("%s@%s %d fetch %d %d %d\n", settings.m_Gateway.username,
                                                    settings.m_Sat.domain, (int)text.size(),
                                                    remote.m_bAsynchronous ? 1 : 0,
                                                    remote.m_bDebugLogging ? 1 : 0, remote.m_nMaxMessages));
    if (!WriteAll(fd, header.data(), header.size()) || !WriteAll(fd, text.data(), text.size())) {
      failWrite("Could not write the upload batch");
    } else {
      commit();
      KeptBatchFacts::Entry fetch;
      fetch.name = BytesToWx(header.substr(0, header.find(' ')));
      fetch.kind = KeptBatchFacts::Kind::Fetch;
      facts.entries.push_back(fetch);
    }
  } else if (map.empty() && !writeFailed) {
    Log("No files to send");
    ::close(fd);
    packer.Finish(false);
    DropFile(compressed);
    DropFile(batch);
    return false;
  }
  if (::close(fd) != 0) failWrite("Could not write the upload batch");
  if (writeFailed) {
    Log(writeError + ". The mails stay in the outbox.");
    packer.Finish(false);
    DropFile(compressed);
    DropFile(batch);
    return false;
  }
  if (m_bAbort || !packer.Finish(true)) {
    packer.Finish(false);
    DropFile(compressed);
    if (!m_bAbort) {
      // Nothing half-compressed goes out; the mails stay in the outbox.
      Log(wxString::Format("Could not compress the upload batch: %s", packer.Error()));
      DropFile(batch);
      DropFile(mapPath);
      return false;
    }
    return true;  // the cancel ends the upload
  }
  // The map keeps what went: each entry's bytes, and the compressed batch's
  // sum, which the server's chk 4 gives back once it took the batch whole.
  facts.known = true;
  facts.batchLength = GetSize64(batch);
  facts.packedLength = packer.Length();
  facts.packedSum = packer.Sum();
  wxString mapError;
  if (!WriteMapStateFile(map, mapPath, &mapError, &facts)) {
    Log(wxString::Format("Could not write the upload batch's map %s: %s. The mails stay in the outbox.", mapPath,
                         mapError));
    DropFile(compressed);
    m_bAbort = true;
    return false;
  }
  return true;
}

namespace {
// The word that begins what the map keeps after its pairs.
const char kMapFactsWord[] = "sent";
}  // namespace

bool CMailPro::WriteMapStateFile(CMapStringToString& map, const wxString& path, wxString* error,
                                 const KeptBatchFacts* facts) {
  wxMemoryOutputStream mem;
  {
    wxArchive ar(mem, 1, wxEmptyString, false);
    ar << (unsigned int)map.size();
    // The path is stored as the file system's bytes for it, so that any name
    // comes back as the same file, and inside the data folder for a file of
    // it, so that a move of the data folder still names it.
    for (CMapStringToString::iterator it = map.begin(); it != map.end(); ++it)
      ar << it->first << BytesToWx(restart_files::InDataFolder(PathBytes(it->second)));
    // After the pairs, where a reader of the pairs alone stops: what went.
    if (facts && facts->known) {
      ar << wxString(kMapFactsWord);
      ar.WriteUint64((unsigned long long)facts->batchLength);
      ar.WriteUint64((unsigned long long)facts->packedLength);
      ar.WriteUint32(facts->packedSum);
      ar.WriteUint32((wxUint32)facts->entries.size());
      for (const KeptBatchFacts::Entry& e : facts->entries) {
        ar << e.name;
        ar.WriteUint8((wxUint8)e.kind);
        ar.WriteUint64((unsigned long long)std::max<int64_t>(0, e.sent.size));
        ar.WriteUint64((unsigned long long)e.sent.mtimeSec);
        ar.WriteUint32((wxUint32)e.sent.mtimeNsec);
        ar << wxString(e.sent.digest);
      }
    }
    if (!ar.IsArchiveOk()) {
      if (error) *error = "its entries could not be encoded";
      return false;
    }
  }
  std::string bytes(mem.GetLength(), '\0');
  if (!bytes.empty()) mem.CopyTo(&bytes[0], bytes.size());
  if ((int64_t)bytes.size() > kDataFileLimit) {
    // Its reader would refuse it.
    if (error) *error = wxString::Format("it would be larger than %lld bytes, more than its reader takes",
                                         (long long)kDataFileLimit);
    return false;
  }
  // Written here rather than through a toolkit stream, so that a failure keeps
  // the system's reason.
  int fd = OpenFileToWrite(path, O_WRONLY | O_CREAT | O_TRUNC);
  bool ok = fd >= 0 && WriteAll(fd, bytes.data(), bytes.size());
  int err = errno;
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok && error) *error = strerror(err);
  return ok;
}

bool CMail::ReadMapStateFile(CMapStringToString& map, const wxString& path, int* readErr, KeptBatchFacts* facts) {
  map.clear();
  if (facts) *facts = KeptBatchFacts();
  if (readErr) *readErr = 0;
  // Read whole, as the data folder's files are: a link, a FIFO or a file far
  // too large is no map of ours.
  std::string text;
  if (!ReadWholeFile(path, text)) {
    if (readErr) *readErr = errno;
    return false;
  }
  wxMemoryInputStream in(text.data(), text.size());
  wxArchive ar(in, 0, wxEmptyString, false);
  unsigned int count = 0;
  ar >> count;
  if (!ar.IsArchiveOk()) return false;
  unsigned int read = 0;
  for (; read < count; ++read) {
    wxString key, value;
    if (!ar.ReadString(key) || !ar.ReadString(value) || !ar.IsArchiveOk()) break;
    // An earlier release gave every path whole.
    std::string bytes = restart_files::FromDataFolder(WxToBytes(value));
    wxString path(bytes.c_str(), *wxConvFileName);
    map[key] = path.empty() && !bytes.empty() ? BytesToWx(bytes) : path;
  }
  // A map that lost pairs would leave sent mails behind to go again: refuse it.
  if (read != count) return false;
  // A map of the earlier release ends with its pairs.
  if (in.TellI() == (wxFileOffset)text.size()) return true;
  KeptBatchFacts got;
  wxString word;
  unsigned long long batchLength = 0, packedLength = 0;
  wxUint32 sum = 0, entries = 0;
  if (!ar.ReadString(word) || word != kMapFactsWord || !ar.ReadUint64(batchLength) || !ar.ReadUint64(packedLength) ||
      !ar.ReadUint32(sum) || !ar.ReadUint32(entries) || batchLength > (unsigned long long)kMailFileLimit ||
      packedLength > (unsigned long long)kMailFileLimit || entries > (wxUint32)map.size() + 1)
    return false;
  got.batchLength = (int64_t)batchLength;
  got.packedLength = (int64_t)packedLength;
  got.packedSum = sum;
  std::set<wxString> sources;
  for (wxUint32 i = 0; i < entries; ++i) {
    KeptBatchFacts::Entry e;
    wxUint8 kind = 0;
    unsigned long long size = 0, sec = 0;
    wxUint32 nsec = 0;
    wxString digest;
    if (!ar.ReadString(e.name) || !ar.ReadUint8(kind) || !ar.ReadUint64(size) || !ar.ReadUint64(sec) ||
        !ar.ReadUint32(nsec) || !ar.ReadString(digest) || kind > (wxUint8)KeptBatchFacts::Kind::Fetch ||
        nsec >= 1000000000u || size > (unsigned long long)mail_limits::kMaxSentMailBytes)
      return false;
    e.kind = (KeptBatchFacts::Kind)kind;
    e.sent.size = (int64_t)size;
    e.sent.mtimeSec = (int64_t)sec;
    e.sent.mtimeNsec = (long)nsec;
    e.sent.digest = WxToBytes(digest);
    // Each source's entry names a pair, and tells its bytes.
    if (e.kind != KeptBatchFacts::Kind::Fetch) {
      if (!map.count(e.name) || !CSentRecord::IsDigest(e.sent.digest) || !sources.insert(e.name).second) return false;
    }
    got.entries.push_back(e);
  }
  // Every pair is told of, and nothing follows.
  if (!ar.IsArchiveOk() || sources.size() != map.size() || in.TellI() != (wxFileOffset)text.size()) return false;
  got.known = true;
  if (facts) *facts = got;
  return true;
}

int CMail::ReadKeptEntries(const wxString& batch, KeptBatchFacts& facts, wxString& damage) {
  facts = KeptBatchFacts();
  BlockReader in(batch);
  if (!in.IsOpened()) {
    damage = in.Error() == ENOENT ? wxString("it is missing") : RefusedFileText(batch, in.Error(), kMailFileLimit);
    return in.Error();
  }
  std::string line;
  for (;;) {
    int r = in.Line(line, 8192);
    if (r == 0) break;
    if (r < 0) {
      Log("Restart file is corrupt");
      damage = "an entry's header in it is longer than a header can be";
      break;
    }
    if (line.empty()) break;
    size_t blank = line.find(' ');
    if (blank != std::string::npos && blank > 4096) {
      Log("Restart file is corrupt");
      damage = "an entry's name in it is longer than a name can be";
      break;
    }
    std::vector<std::string> w = Words(line);
    std::string name = w.size() > 0 ? w[0] : std::string();
    long long size = 0;
    if (w.size() > 1 && !ParseDecimal(w[1], size)) size = 0;
    if (size < 0) {
      Log("Restart file is corrupt");
      damage = "an entry's length in it is no length";
      break;
    }
    SHA2_CTX digest;
    SHA256Init(&digest);
    if (!in.Take(size, &digest)) {
      if (!in.Error()) damage = wxString::Format("it ends inside its entry %s: it was cut short", BytesToWx(name));
      break;
    }
    char hex[SHA256_DIGEST_STRING_LENGTH];
    SHA256End(&digest, hex);
    KeptBatchFacts::Entry e;
    e.name = BytesToWx(name);
    e.sent.size = size;
    e.sent.digest = hex;
    e.kind = w.size() < 3 ? KeptBatchFacts::Kind::Mail
                          : w[2] == "fetch" ? KeptBatchFacts::Kind::Fetch : KeptBatchFacts::Kind::File;
    facts.entries.push_back(e);
  }
  return in.Error();
}

bool CMail::UnwindSentFiles(const wxString& batch, CMapStringToString& map, wxString* why,
                            const KeptBatchFacts* facts) {
  // The map tells what went of each entry: the batch is not read again. A
  // map of the earlier release tells none of it: the batch's own bytes do.
  KeptBatchFacts read;
  wxString damage;
  const bool fromMap = facts && facts->known;
  if (!fromMap) {
    const int err = ReadKeptEntries(batch, read, damage);
    // A read that failed ends the batch short: what it names further on
    // would stay to go again, so nothing of it is unwound now.
    if (err && why && KeptBatchRefused(batch, err, kMailFileLimit, *why)) return false;
    facts = &read;
  }
  std::vector<wxString> taken, acks;
  std::map<wxString, SentBytes> sent;
  std::set<wxString> mails, told;
  std::map<wxString, wxString> names;  // a mail's entry, by its source
  taken.reserve(facts->entries.size());
  acks.reserve(facts->entries.size());
  for (const KeptBatchFacts::Entry& e : facts->entries) {
    acks.push_back("ACK - " + e.name);
    auto it = map.find(e.name);
    if (e.kind == KeptBatchFacts::Kind::Fetch || it == map.end()) continue;
    // A source gone already was unwound by an earlier, interrupted pass;
    // one that holds other bytes than these changed after it was batched.
    told.insert(e.name);
    taken.push_back(it->second);
    sent[it->second] = SentBytes{e.sent, fromMap};
    if (e.kind == KeptBatchFacts::Kind::Mail) {
      mails.insert(it->second);
      names[it->second] = e.name;
    }
  }
  Log(acks);
  if (!damage.empty()) {
    // What the damaged batch no longer tells stays, and may go a second time.
    std::vector<wxString> untold;
    for (const auto& pair : map)
      if (!told.count(pair.first) && Stands(pair.second)) untold.push_back(pair.second);
    if (Stands(batch)) SetAsideDamagedFile("Mail", batch, damage, true);
    TellMayGoTwice(wxString::Format("The upload batch %s, which tells what went of the mails the server took, is "
                                    "damaged (%s)",
                                    batch, damage),
                   untold);
  }
  // A mail whose file no longer shows what went is told by its entry in the
  // batch.
  DropSentFiles(taken, sent, &mails, [&](const std::vector<wxString>& sources) {
    std::map<wxString, wxString> wanted;
    for (const wxString& source : sources) wanted[names[source]] = source;
    std::map<wxString, CSentRecord::Reading> out;
    BlockReader in(batch);
    std::string line;
    while (out.size() < wanted.size() && in.Line(line, 8192) == 1 && !line.empty()) {
      const std::vector<std::string> w = Words(line);
      long long size = 0;
      if (w.size() < 2 || !ParseDecimal(w[1], size) || size < 0) break;
      auto source = wanted.find(BytesToWx(w[0]));
      std::string head;
      if (!in.Take(size, nullptr, &head, source == wanted.end() ? 0 : CSentRecord::kHeaderKept)) break;
      if (source != wanted.end()) CSentRecord::TakeHeaderFields(head, out[source->second]);
    }
    return out;
  });
  return true;
}

// ====================================================================== download

void CMailPro::BuildReadFileList() {
  wxString P = BlockPath();
  bool xackSent = false;
  long long offset = 0;
  bool keep = false;
  if (m_nPendingDownload != 0) {
    if (!wxFileExists(P)) {
      ServerWrite(wxString::Format("xack %u\r\n", XackValue()).ToStdString().c_str());
      xackSent = true;
    } else if (RestartTransfer(false)) {
      offset = GetSize64(P);
      keep = true;
    } else {
      ServerWrite("xsvrrst\r\n");
      char dropped[4096];
      ServerReadHead(dropped, sizeof dropped);
    }
  }
  if (!keep) {
    DropFile(P);
    offset = 0;
  }
  m_nPendingDownload = (int)offset;
  ServerWrite(wxString::Format("xget %lld\r\n", offset).ToStdString().c_str());
  m_ReadFiles.Empty();

  char line1[4096], line2[4096];
  ServerReadHead(line1, sizeof line1);
  std::vector<std::string> w = Words(line1);
  std::string name = w.size() > 0 ? w[0] : std::string();
  long long size = 0, count = 0;
  bool sizeOk = w.size() > 1 ? ParseDecimal(w[1], size) : true;
  bool countOk = w.size() > 2 ? ParseDecimal(w[2], count) : true;
  bool corrupt = (count != -1 && m_nMailWaiting != 0 && count < m_nMailWaiting && !xackSent) ||
                 name != "server.x.bz2";
  // Bounded before they size anything: the block, its resume, the count.
  if (!sizeOk || !countOk || size < 0 || size > mail_limits::kMaxBlockBytes ||
      offset + size > mail_limits::kMaxBlockBytes || count < -1 ||
      count > mail_limits::kMaxMessagesPerBlock)
    corrupt = true;
  if (corrupt) {
    // A kept part that the server would not continue is not offered again:
    // the next session fetches the block from its start.
    if (keep) DropFile(P);
    wxString line = BytesToWx(line1, strlen(line1));
    throwError(wxString::Format("Corrupt data stream. Aborting transaction : %d %s: %s %lld %lld",
                                m_nMailWaiting, line, BytesToWx(name), size, count));
  }
  ServerReadHead(line2, sizeof line2);
  if (count == -1) {
    Log(wxString::Format("Continuing prior download with remaining size = %lld bytes", size));
  } else if (count == 0) {
    wxString l2 = BytesToWx(line2, strlen(line2));
    while (l2.EndsWith("\n") || l2.EndsWith("\r")) l2.RemoveLast();
    Log(wxString::Format("No mail on server: %s %lld %d - %s", BytesToWx(name), size, 0, l2));
  } else {
    Log(wxString::Format("Receiving %lld mail messages total size = %lld bytes", count, size));
  }

  m_UnpackedPath = P;
  m_UnpackedPath.RemoveLast(4);
  DropFile(m_UnpackedPath);
  if (!GetFile(P, (int)size)) {
    // Bytes that arrived whole stay for a resume; a file spoilt locally goes.
    if (m_bGetFileLocalError) DropFile(P);
    throwError("Failed to create/download block");
  }
  wxString error;
  WriteFailure local;
  if (UnpackBlock(P, (int)count, error, &local)) return;
  if (local.err) KeepUnpackedBlockFor(P, local);
  else RefuseBlock(P, error);
}

void CMailPro::KeepUnpackedBlockFor(const wxString& P, const WriteFailure& failure) {
  // Nothing is wrong with the block: nothing of it is acknowledged, and the
  // whole block stays where a resume finds it, so that the next session only
  // unpacks it again.
  DropFile(m_UnpackedPath);
  m_ReadFiles.Empty();
  m_bDownloadRefused = true;
  Log(LocalWriteFailureText(wxString::Format("unpacking the mail block received for %s", m_User),
                            m_UnpackedPath, failure));
  Log(wxString::Format("The mail of %s stays on the server for the next session; the block received "
                       "is kept as %s, so that it need not come again.",
                       m_User, P));
}

void CMailPro::RefuseBlock(const wxString& P, const wxString& error) {
  // The whole block was read off the wire, so the connection is still in step:
  // nothing of it is acknowledged, it stays on the server and is fetched
  // afresh next time, and the other users are served now. The block is kept
  // for inspection, and the log says what was wrong in words that can go to
  // the provider as they stand.
  DropFile(m_UnpackedPath);
  m_ReadFiles.Empty();
  m_bDownloadRefused = true;
  wxString folder = TmpDir() + restart_files::kRefusedFolder;
  wxString kept = folder + "/" + wxFileName(P).GetFullName();
  if (!wxDirExists(folder)) wxMkdir(folder, 0700);
  if (!wxRenameFile(P, kept, true)) {
    kept.clear();
    DropFile(P);
  }
  Log(wxString::Format("The mail block received for %s was refused: %s.", m_User, error));
  Log(wxString::Format("The mail of %s stays on the server and is fetched again at the next "
                       "session.%s If this repeats, please pass these lines to your provider.",
                       m_User, kept.empty() ? wxString() : " The block was kept as " + kept + "."));
}

bool CMailPro::UnpackBlock(const wxString& P, int count, wxString& error, WriteFailure* writeFailure) {
  m_ReadFiles.Empty();
  m_UnpackedPath = P;
  if (m_UnpackedPath.EndsWith(".bz2")) m_UnpackedPath.RemoveLast(4);
  else m_UnpackedPath += ".out";
  m_nBlockLen = GetSize64(P);
  if (m_nBlockLen < 0 || !do_csum2(P, &m_nBlockSum)) {
    error = wxString::Format("the received block %s cannot be read", P);
    return false;
  }
  if (m_nBlockLen == 0) {
    // The server's answer when nothing waits: an empty block, no stream at all.
    int fd = OpenFileToWrite(m_UnpackedPath, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0 || ::close(fd) != 0) {
      error = wxString::Format("cannot create %s: %s", m_UnpackedPath, strerror(errno));
      return false;
    }
  } else if (!BZipDecompressFile(P, m_UnpackedPath, mail_limits::kMaxUnpackedBytes, error, writeFailure)) {
    if (writeFailure && writeFailure->err) return false;
    error = wxString::Format("the block of %lld bytes (sum %u) is damaged: %s", (long long)m_nBlockLen,
                             m_nBlockSum, error);
    return false;
  }
  return IndexUnpacked(count, error);
}

bool CMailPro::IndexUnpacked(int count, wxString& error) {
  m_ReadFiles.Empty();
  m_IndexNames.clear();
  m_Digests.clear();
  int64_t unpacked = GetSize64(m_UnpackedPath);
  TakenNames taken = TakenMessageNames();

  BlockReader in(m_UnpackedPath);
  if (!in.IsOpened() || unpacked < 0) {
    error = wxString::Format("the unpacked block %s cannot be read", m_UnpackedPath);
    return false;
  }
  std::string line;
  for (;;) {
    int r = in.Line(line, mail_limits::kMaxIndexLine);
    if (r < 0) {
      error = wxString::Format("index line %u is longer than %d bytes", (unsigned)m_ReadFiles.size() + 1,
                               mail_limits::kMaxIndexLine);
      m_ReadFiles.Empty();
      return false;
    }
    std::vector<std::string> w = Words(line);
    if (r == 0 || w.empty()) break;
    long long size = -1;
    if (w.size() < 2 || !ParseDecimal(w[1], size) || size < 0 || size > mail_limits::kMaxUnpackedBytes) {
      error = wxString::Format("index line %u \"%s\" gives no valid size", (unsigned)m_ReadFiles.size() + 1,
                               BytesToWx(line));
      m_ReadFiles.Empty();
      return false;
    }
    if ((int)m_ReadFiles.size() >= mail_limits::kMaxMessagesPerBlock) {
      error = wxString::Format("the index lists more than %d messages", mail_limits::kMaxMessagesPerBlock);
      m_ReadFiles.Empty();
      return false;
    }
    // A name from the block never leaves the restart folder, never takes one
    // of its state files and never overwrites another message.
    m_ReadFiles.Add(CReadFileInfo(FreshMessageName(BytesToWx(w[0]), taken), (int)size));
    m_IndexNames.push_back(w[0]);
  }
  m_nDataStart = in.Tell();

  // Each message must be there whole; what follows the last one is nothing
  // the index names, and is passed over.
  int64_t available = unpacked - m_nDataStart;
  int64_t at = 0;
  for (size_t i = 0; i < m_ReadFiles.size(); ++i) {
    int64_t size = m_ReadFiles[i].m_nSize;
    if (at + size > available) {
      error = wxString::Format(
          "message %u of %u (\"%s\") should be %lld bytes long from byte %lld of the unpacked block, "
          "but only %lld bytes are there (the block holds %lld bytes, its index ends at byte %lld)",
          (unsigned)i + 1, (unsigned)m_ReadFiles.size(), BytesToWx(m_IndexNames[i]), (long long)size,
          (long long)(m_nDataStart + at), (long long)std::max<int64_t>(0, available - at),
          (long long)unpacked, (long long)m_nDataStart);
      m_ReadFiles.Empty();
      return false;
    }
    at += size;
  }
  if (count > 0 && m_ReadFiles.empty()) {
    error = wxString::Format("the block holds no message where %d were announced", count);
    return false;
  }
  if (at < available)
    Log(wxString::Format("%lld bytes after the last message of the block were ignored",
                         (long long)(available - at)));
  return true;
}

bool CMailPro::SplitBlock(wxString& error) {
  const int fd = OpenRegularFile(m_UnpackedPath);
  if (fd >= 0) m_BlockFile.Attach(fd);
  if (fd < 0 || m_BlockFile.Seek(m_nDataStart) != m_nDataStart) {
    error = wxString::Format("Cannot open the unpacked block %s", m_UnpackedPath);
    if (m_BlockFile.IsOpened()) m_BlockFile.Close();
    return false;
  }
  std::vector<char> buf(1 << 16);
  bool ok = true;
  m_Digests.assign(m_ReadFiles.size(), std::string());
  for (size_t i = 0; i < m_ReadFiles.size() && ok; ++i) {
    const CReadFileInfo& info = m_ReadFiles[i];
    wxString path = TmpDir() + info.m_Name;
    SHA2_CTX digest;
    SHA256Init(&digest);
    Log(wxString::Format("Receiving %s %d", info.m_Name, info.m_nSize));
    // The name is free or holds a leftover (no kept message takes it): a new
    // file, never one that a link or a FIFO there would turn elsewhere.
    DropFile(path);
    int fd = OpenFileToWrite(path, O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0) {
      const int err = errno;
      // Skipping would lose the message once the block is acknowledged.
      Log(wxString::Format("Could not create %s - skipping file", path));
      error = wxString::Format("Could not create %s: %s", path, strerror(err));
      ok = false;
      break;
    }
    int64_t left = info.m_nSize;
    while (left > 0) {
      ssize_t r = m_BlockFile.Read(buf.data(), (size_t)std::min<int64_t>(left, (int64_t)buf.size()));
      if (r <= 0) {
        error = "The unpacked block ends early";
        ok = false;
        break;
      }
      if (!WriteAll(fd, buf.data(), (size_t)r)) {
        error = wxString::Format("Could not write %s: %s", path, strerror(errno));
        ok = false;
        break;
      }
      SHA256Update(&digest, reinterpret_cast<uint8_t*>(buf.data()), (size_t)r);
      left -= r;
    }
    if (::close(fd) != 0 && ok) {
      error = wxString::Format("Could not write %s: %s", path, strerror(errno));
      ok = false;
    }
    char hex[SHA256_DIGEST_STRING_LENGTH];
    SHA256End(&digest, hex);
    m_Digests[i] = hex;
  }
  m_BlockFile.Close();
  return ok;
}

bool CMailPro::CommitBlock(wxString& error) {
  // 1. A message the record holds was delivered by an earlier session: the
  //    server sends it again when its acknowledgement was lost, in either
  //    mode. The others become this user's pending mail, with the block's sum
  //    and length, so that a session that stops before the block is let go
  //    knows it was split already. They are on disk when this succeeds.
  if (!LoadRecord(&error)) return false;
  std::vector<wxString> names;
  std::vector<Handled> handled;
  for (size_t i = 0; i < m_ReadFiles.size(); ++i) {
    Handled h;
    if (i < m_IndexNames.size() && i < m_Digests.size() && !m_Digests[i].empty()) {
      h.name = m_IndexNames[i] + ".bz2";  // as the per-file mode would announce it
      h.digest = m_Digests[i];
      handled.push_back(h);
    }
    if (!h.digest.empty() && InRecord(h)) {
      Log(wxString::Format("%s was delivered at an earlier session; it is not delivered again",
                           BytesToWx(m_IndexNames[i])));
      DropFile(TmpDir() + m_ReadFiles[i].m_Name);
      continue;
    }
    names.push_back(m_ReadFiles[i].m_Name);
  }
  std::pair<unsigned, int64_t> block(m_nBlockSum, m_nBlockLen);
  if (!AddToJournal(names, &block, error)) return false;
  // 2. Each message is remembered before the server may forget it: a repeat
  //    of it, in either mode, is then dropped. A record that cannot be written
  //    leaves the journal, the ids file and the spool copies to catch repeats.
  wxString recordError;
  if (!AddToRecord(handled, recordError))
    Log(recordError + "; should the server send these messages again, they could be delivered again");
  // 3. Only now may the server drop the block.
  if (!LetBlockGo(m_nBlockSum)) {
    error = wxString::Format("Could not write %s", AckPath());
    return false;
  }
  return true;
}

void CMailPro::GetMail() {
  wxString error;
  if (!SplitBlock(error) || !CommitBlock(error)) {
    // The block file stays: the next session resumes it and splits again.
    Log(error);
    DropFile(m_UnpackedPath);
    m_ReadFiles.Empty();
    throwError("Could not store the received mail; it is kept for the next session");
  }
  m_ReadFiles.Empty();
  if (!m_bAbort) {
    try {
      ServerWrite("ACK\r\n");
    } catch (CBlockingSocketException* e) {
      // The messages are ours already; the next login's "xack" settles the
      // block without fetching it again: nothing of this user's stays undone.
      DeliverAcknowledged();
      m_ReceiveState[m_User] = RECEIVE_ENDED;
      throw e;
    }
  }
  DeliverAcknowledged();
}
