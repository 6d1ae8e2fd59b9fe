#include "transfer/SentRecord.h"

#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/FolderWalk.h"
#include "core/QuietPeriod.h"
#include "core/RestartFolder.h"
#include "transfer/Mail.h"
#include "transfer/MailTools.h"

#include <wx/filename.h>

#include <sha2.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

// The reader's bound, which the writer keeps too: an entry takes about a
// hundred bytes and twice its path's, and only files whose delete failed
// stay in the record.
const int64_t kRecordLimit = kDataFileLimit;

const int64_t kNsPerSec = 1000000000;

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A non-negative decimal number.
bool Decimal(const std::string& word, int64_t& v) {
  if (word.empty() || word.size() > 19 || word[0] == '-' || word[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  long long n = strtoll(word.c_str(), &end, 10);
  if (errno != 0 || end != word.c_str() + word.size() || n < 0) return false;
  v = (int64_t)n;
  return true;
}

// A non-negative decimal number of 64 bits (an inode's number).
bool Unsigned(const std::string& word, uint64_t& v) {
  if (word.empty() || word.size() > 20 || word.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long n = strtoull(word.c_str(), &end, 10);
  if (errno != 0 || end != word.c_str() + word.size()) return false;
  v = (uint64_t)n;
  return true;
}

// A modification time as the record writes it, "<seconds>.<nanoseconds>"
// (negative seconds before 1970), or as an earlier release wrote it, the
// nanoseconds since 1970 alone.
bool TimeOf(const std::string& word, int64_t& sec, long& nsec) {
  const size_t dot = word.find('.');
  const bool negative = !word.empty() && word[0] == '-';
  int64_t whole = 0;
  if (!Decimal(word.substr(negative ? 1 : 0, dot == std::string::npos ? std::string::npos : dot - (negative ? 1 : 0)),
               whole))
    return false;
  if (dot == std::string::npos) {
    if (negative) return false;
    sec = whole / kNsPerSec;
    nsec = (long)(whole % kNsPerSec);
    return true;
  }
  int64_t part = 0;
  if (word.size() - dot - 1 != 9 || !Decimal(word.substr(dot + 1), part)) return false;
  sec = negative ? -whole : whole;
  nsec = (long)part;
  return true;
}

std::string TimeText(int64_t sec, long nsec) {
  char text[48];
  snprintf(text, sizeof text, "%lld.%09ld", (long long)sec, nsec);
  return text;
}


// The record's first line, and its last: "end <entries>", renewed by every
// write, so that a record cut anywhere (at an entry's end too) lacks it or
// names more entries than it holds. A record without the first line is one
// an earlier release wrote, which had no end line.
const char kRecordHead[] = "tallora sent files 2";
// The form that also holds usage lines owed ("usage <line in hexadecimal>",
// then the usage log's inode and the offset the line was put at, once it was).
const char kOwingHead[] = "tallora sent files 3";
const char kEndWord[] = "end";
const char kUsageWord[] = "usage";
// "batch <sum>": the upload batch of that sum whose acknowledgement these
// entries and usage lines record, so that its kept copy is never settled a
// second time should the program die before it is dropped.
const char kBatchWord[] = "batch";

std::string EndLine(size_t entries) { return std::string(kEndWord) + " " + std::to_string(entries) + "\n"; }

// The lines of the entries, without the head and the end.
std::string EntryLines(const std::map<std::string, CSentRecord::Identity>& entries) {
  std::string text;
  const std::string data = restart_files::DataFolderBytes();
  for (const auto& e : entries)
    text += std::to_string((long long)e.second.size) + " " + TimeText(e.second.mtimeSec, e.second.mtimeNsec) + " " +
            e.second.digest + " " + ToHex(restart_files::InDataFolder(e.first, data)) + "\n";
  return text;
}

// The words of a record line, split at each blank (an empty word between
// two blanks too).
std::vector<std::string> BlankWords(const std::string& line) {
  std::vector<std::string> w;
  for (size_t pos = 0; pos <= line.size();) {
    size_t blank = line.find(' ', pos);
    if (blank == std::string::npos) blank = line.size();
    w.push_back(line.substr(pos, blank - pos));
    pos = blank + 1;
  }
  return w;
}

// The lines of the usage lines owed.
std::string OwedText(const std::vector<CSentRecord::Owed>& owed) {
  std::string text;
  for (const CSentRecord::Owed& o : owed) {
    text += std::string(kUsageWord) + " " + ToHex(o.line);
    if (o.at >= 0) text += " " + std::to_string((unsigned long long)o.logIno) + " " + std::to_string((long long)o.at);
    text += "\n";
  }
  return text;
}

std::string BatchLine(const std::string& batch) {
  return batch.empty() ? std::string() : std::string(kBatchWord) + " " + batch + "\n";
}

bool ParseBatch(const std::string& line, std::string& batch) {
  const std::vector<std::string> w = BlankWords(line);
  uint64_t sum = 0;
  if (w.size() != 2 || w[0] != kBatchWord || !Unsigned(w[1], sum)) return false;
  batch = w[1];
  return true;
}

// "usage <line>[ <inode> <offset>]".
bool ParseOwed(const std::string& line, CSentRecord::Owed& owed) {
  const std::vector<std::string> w = BlankWords(line);
  uint64_t ino = 0;
  int64_t at = -1;
  if ((w.size() != 2 && w.size() != 4) || w[0] != kUsageWord || !FromHex(w[1], owed.line) || owed.line.empty() ||
      (w.size() == 4 && (!Unsigned(w[2], ino) || !Decimal(w[3], at))))
    return false;
  owed.logIno = ino;
  owed.at = at;
  return true;
}

// "<length> <time> <digest> <path in hexadecimal>", the path inside the data
// folder for a file of it (restart_files::InDataFolder).
bool ParseEntry(const std::string& line, std::string& path, CSentRecord::Identity& id) {
  const std::vector<std::string> w = BlankWords(line);
  if (w.size() != 4 || !Decimal(w[0], id.size) || !TimeOf(w[1], id.mtimeSec, id.mtimeNsec) ||
      !CSentRecord::IsDigest(w[2]) ||
      !FromHex(w[3], path) || path.empty())
    return false;
  // A file of the data folder is named inside it (an earlier release gave
  // its full path), so that a move of the data folder still names it.
  path = restart_files::FromDataFolder(path);
  id.digest = w[2];
  return true;
}

// ---- The digests of files read whole, while they stay as they were ----

// A change made shortly before a file was read may share the times of its
// entry with a later change, as the file system's clock ticks coarsely (a
// few milliseconds; whole seconds where it keeps no fraction, as FAT does):
// only a reading of a file changed longer ago than a tick tells that an
// unchanged entry holds unchanged bytes.
const int64_t kFineTickNs = 50 * 1000000LL, kCoarseTickNs = 3 * kNsPerSec;

int64_t Ns(const struct timespec& t) { return (int64_t)t.tv_sec * kNsPerSec + t.tv_nsec; }

bool Settled(const CSentRecord::Reading& r, const struct timespec& readAt) {
  const bool coarse = r.ctime.tv_nsec == 0 && r.id.mtimeNsec == 0;
  return Ns(r.ctime) + (coarse ? kCoarseTickNs : kFineTickNs) < Ns(readAt);
}

bool SameEntry(const CSentRecord::Reading& r, const struct stat& st) {
  return r.dev == st.st_dev && r.ino == st.st_ino && r.id.size == (int64_t)st.st_size &&
         r.id.mtimeSec == (int64_t)st.st_mtim.tv_sec && r.id.mtimeNsec == st.st_mtim.tv_nsec &&
         SameTime(r.ctime, st.st_ctim);
}

// The readings kept, by path, and the order they came in. Far more than
// the files that wait in a record at once: one for each entry the largest
// record holds (an entry takes more than 64 bytes), so that however many
// files wait, each is read once and never again while it stays as it was.
// The oldest goes first when a new one would pass the bound; a reading of a
// file that was deleted goes with it.
const size_t kReadingsKept = (size_t)(kRecordLimit / 64);
struct ReadingCache {
  std::mutex mtx;
  std::map<std::string, CSentRecord::Reading> readings;
  std::deque<std::string> order;  // may still name readings that went since
};
ReadingCache& Cache() {
  static auto* cache = new ReadingCache;  // used by threads until the process ends
  return *cache;
}

bool KnownReading(const std::string& key, const struct stat& st, CSentRecord::Reading& reading) {
  ReadingCache& c = Cache();
  std::lock_guard<std::mutex> lock(c.mtx);
  auto it = c.readings.find(key);
  if (it == c.readings.end() || !SameEntry(it->second, st)) return false;
  reading = it->second;
  return true;
}

void KeepReading(const std::string& key, const CSentRecord::Reading& r, const struct timespec& readAt) {
  if (key.empty() || !Settled(r, readAt)) return;
  ReadingCache& c = Cache();
  std::lock_guard<std::mutex> lock(c.mtx);
  auto put = c.readings.emplace(key, r);
  if (!put.second) {
    put.first->second = r;
    return;
  }
  c.order.push_back(key);
  while (c.readings.size() > kReadingsKept && !c.order.empty()) {
    c.readings.erase(c.order.front());
    c.order.pop_front();
  }
  // Names of readings that went pile up no further than the readings kept.
  if (c.order.size() > 2 * c.readings.size() + 1024) {
    std::deque<std::string> kept;
    for (const std::string& k : c.order)
      if (c.readings.count(k)) kept.push_back(k);
    c.order.swap(kept);
  }
}

void ForgetReading(const std::string& key) {
  ReadingCache& c = Cache();
  std::lock_guard<std::mutex> lock(c.mtx);
  c.readings.erase(key);
}

}  // namespace

// ---- Taker ----

struct CSentRecord::Taker::State {
  SHA2_CTX digest;
  struct stat before;
  struct timespec readAt = {0, 0};
  int64_t read = 0;
  bool opened = false, ended = false, sound = true;
  std::string head;  // the file's first bytes, up to the end of its header section
  bool headWhole = false;
  Reading reading;
};

CSentRecord::Taker::Taker() : m_state(new State) { SHA256Init(&m_state->digest); }
CSentRecord::Taker::~Taker() {}

void CSentRecord::Taker::Opened(int fd) {
  State& s = *m_state;
  clock_gettime(CLOCK_REALTIME, &s.readAt);
  s.opened = fstat(fd, &s.before) == 0;
}

void CSentRecord::Taker::Read(const char* p, size_t n) {
  State& s = *m_state;
  SHA256Update(&s.digest, reinterpret_cast<const uint8_t*>(p), n);
  s.read += (int64_t)n;
  if (s.headWhole) return;
  // The header section ends at its first empty line (LF or CR LF ended).
  const size_t from = s.head.size() < 2 ? 0 : s.head.size() - 2;
  s.head.append(p, std::min(n, kHeaderKept - s.head.size()));
  s.headWhole = s.head.size() >= kHeaderKept || s.head.compare(0, 1, "\n") == 0 || s.head.compare(0, 2, "\r\n") == 0 ||
                s.head.find("\n\n", from) != std::string::npos || s.head.find("\n\r\n", from) != std::string::npos;
}

void CSentRecord::Taker::Ended(int fd) {
  State& s = *m_state;
  struct stat after;
  s.ended = true;
  // What was read is the file only when it did not change meanwhile.
  s.sound = s.opened && fstat(fd, &after) == 0 && after.st_size == s.before.st_size &&
            s.read == (int64_t)after.st_size && SameTime(after.st_mtim, s.before.st_mtim) &&
            SameTime(after.st_ctim, s.before.st_ctim);
  if (!s.sound) return;
  char hex[SHA256_DIGEST_STRING_LENGTH];
  SHA256End(&s.digest, hex);
  s.reading.id.size = (int64_t)after.st_size;
  s.reading.id.mtimeSec = (int64_t)after.st_mtim.tv_sec;
  s.reading.id.mtimeNsec = after.st_mtim.tv_nsec;
  s.reading.id.digest = hex;
  s.reading.dev = after.st_dev;
  s.reading.ino = after.st_ino;
  s.reading.ctime = after.st_ctim;
  // The fields a usage line names, from these very bytes.
  TakeHeaderFields(s.head, s.reading);
  std::string().swap(s.head);
}

void CSentRecord::TakeHeaderFields(const std::string& head, Reading& reading) {
  CMailHeaderReader header(head, CMailLineReader::kMaxLine);
  const std::vector<std::string> fields = CMailTools::HdrItemsOf(header, {"From: ", "To: ", "Subject: "});
  reading.from = fields[0];
  reading.to = fields[1];
  reading.subject = fields[2];
}

bool CSentRecord::Taker::Take(Reading& reading) const {
  if (!m_state->ended || !m_state->sound) return false;
  reading = m_state->reading;
  reading.readAt = m_state->readAt;
  return true;
}

// ---- What a file is ----

CSentRecord::CSentRecord(const wxString& folder)
    : m_path(wxFileName::DirName(folder).GetPathWithSep() + restart_files::kSentRecordName) {}

int CSentRecord::ReadingOf(const wxString& path, Reading& reading, const Reading* earlier) {
  const std::string key = PathBytes(path);
  struct stat st;
  // A reading made before serves while the file's entry is still the one it
  // found: the file is not opened.
  if (!key.empty() && ::lstat(key.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (earlier && SameEntry(*earlier, st) && Settled(*earlier, earlier->readAt)) {
      reading = *earlier;
      return 0;
    }
    if (KnownReading(key, st, reading)) return 0;
  }
  int fd = OpenRegularFile(path);
  if (fd < 0) return errno;
  int err = 0;
  if (fstat(fd, &st) != 0) {
    err = errno ? errno : EIO;
  } else if (!KnownReading(key, st, reading)) {
    Taker taker;
    taker.Opened(fd);
    std::vector<char> buf(65536);
    ssize_t r;
    while ((r = ReadSome(fd, buf.data(), buf.size())) > 0) taker.Read(buf.data(), (size_t)r);
    if (r < 0) err = errno ? errno : EIO;
    if (!err) {
      taker.Ended(fd);
      if (taker.Take(reading))
        KeepReading(key, reading, reading.readAt);
      else
        err = EAGAIN;
    }
  }
  ::close(fd);
  return err;
}

int CSentRecord::IdentityOf(const wxString& path, Identity& id) {
  Reading reading;
  const int err = ReadingOf(path, reading);
  if (err == 0) id = reading.id;
  return err;
}

int CSentRecord::IsWhatWent(const wxString& path, const Identity& went, Reading* proof, const Reading* earlier) {
  // Another length is other bytes: nothing needs reading.
  struct stat st;
  if (::lstat(PathBytes(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && (int64_t)st.st_size != went.size)
    return ESTALE;
  Reading now;
  const int err = ReadingOf(path, now, earlier);
  if (err) return err;
  // Its bytes decide, not its time: a time set back (a restore, a touch) or
  // the same bytes saved again leave what went.
  if (!SameBytes(now.id, went)) return ESTALE;
  if (proof) *proof = now;
  return 0;
}

std::vector<CSentRecord::Moved> CSentRecord::FindMoved(const std::vector<std::pair<wxString, Identity>>& gone,
                                                       const std::vector<wxString>& candidates, bool keptTime) {
  std::vector<Moved> found;
  std::multimap<int64_t, size_t> bySize;
  for (size_t i = 0; i < gone.size(); ++i) bySize.emplace(gone[i].second.size, i);
  std::vector<bool> matched(gone.size(), false);
  for (const wxString& candidate : candidates) {
    if (found.size() == gone.size()) break;
    struct stat st;
    if (::lstat(PathBytes(candidate).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto same = bySize.equal_range((int64_t)st.st_size);
    auto timeKept = [&](const Identity& went) {
      return !keptTime || (went.mtimeSec == (int64_t)st.st_mtim.tv_sec && went.mtimeNsec == st.st_mtim.tv_nsec);
    };
    bool any = false;
    for (auto g = same.first; g != same.second && !any; ++g) any = timeKept(gone[g->second].second);
    if (!any) continue;
    Reading reading;
    if (ReadingOf(candidate, reading) != 0) continue;
    for (auto g = same.first; g != same.second; ++g) {
      if (matched[g->second] || !timeKept(gone[g->second].second) || !SameBytes(reading.id, gone[g->second].second))
        continue;
      matched[g->second] = true;
      found.push_back(Moved{candidate, g->second, reading});
      break;
    }
  }
  return found;
}

void CSentRecord::Remember(const wxString& path, const Reading& reading) {
  KeepReading(PathBytes(path), reading, reading.readAt);
}

void CSentRecord::Forget(const wxString& path) { ForgetReading(PathBytes(path)); }

namespace {
// What an entry `st` gives of the file; the time of the look is the caller's.
void FillEntry(const struct stat& st, CSentRecord::Reading& entry) {
  entry.id.size = (int64_t)st.st_size;
  entry.id.mtimeSec = (int64_t)st.st_mtim.tv_sec;
  entry.id.mtimeNsec = st.st_mtim.tv_nsec;
  entry.id.digest.clear();
  entry.dev = st.st_dev;
  entry.ino = st.st_ino;
  entry.ctime = st.st_ctim;
}
}  // namespace

bool CSentRecord::EntryOf(const wxString& path, Reading& entry) {
  struct stat st;
  // Taken before the look: a change within the same tick never counts as settled.
  clock_gettime(CLOCK_REALTIME, &entry.readAt);
  if (::lstat(PathBytes(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  FillEntry(st, entry);
  return true;
}

void CSentRecord::EntryOf(const struct stat& st, Reading& entry) {
  clock_gettime(CLOCK_REALTIME, &entry.readAt);
  FillEntry(st, entry);
}

bool CSentRecord::IsDigest(const std::string& word) {
  if (word.size() != 64) return false;
  for (char c : word)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool CSentRecord::Unchanged(const wxString& path, const Reading& entry) {
  struct stat st;
  return ::lstat(PathBytes(path).c_str(), &st) == 0 && S_ISREG(st.st_mode) && SameEntry(entry, st) &&
         Settled(entry, entry.readAt);
}

bool CSentRecord::EntriesMatch(const Reading& a, const Reading& b) {
  return a.dev == b.dev && a.ino == b.ino && a.id.size == b.id.size && a.id.mtimeSec == b.id.mtimeSec &&
         a.id.mtimeNsec == b.id.mtimeNsec && SameTime(a.ctime, b.ctime);
}

// ---- The record's file ----

bool CSentRecord::Stamp::operator==(const Stamp& o) const {
  return dev == o.dev && ino == o.ino && size == o.size && SameTime(mtime, o.mtime) && SameTime(ctime, o.ctime);
}

CSentRecord::Stamp CSentRecord::StampOf(const struct stat& st) {
  Stamp s;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = (int64_t)st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}

void CSentRecord::Restamp() {
  struct stat st;
  m_stamp = ::lstat(PathBytes(m_path).c_str(), &st) == 0 ? StampOf(st) : Stamp();
  m_read = true;
}

std::string CSentRecord::Text(const std::map<std::string, Identity>& entries) {
  return std::string(kRecordHead) + "\n" + EntryLines(entries) + EndLine(entries.size());
}

namespace {
// The record's text: the form that holds usage lines only while some are
// owed, or a batch is named.
std::string RecordText(const std::map<std::string, CSentRecord::Identity>& entries,
                       const std::vector<CSentRecord::Owed>& owed, const std::string& batch) {
  if (owed.empty() && batch.empty()) return CSentRecord::Text(entries);
  return std::string(kOwingHead) + "\n" + EntryLines(entries) + OwedText(owed) + BatchLine(batch) +
         EndLine(entries.size() + owed.size() + (batch.empty() ? 0 : 1));
}
}  // namespace

bool CSentRecord::Read(wxString* why) {
  m_entries.clear();
  m_owed.clear();
  m_batch.clear();
  m_batchDropped = false;
  m_damage.clear();
  m_earlierForm = false;
  m_owingForm = false;
  m_stamp = Stamp();
  m_read = true;
  wxString refused;
  int fd = OpenRegularFile(m_path, &refused);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return true;
    if (why) *why = refused;
    errno = err;
    return false;
  }
  struct stat st;
  std::string text;
  int err = 0;
  bool foreign = false;
  if (fstat(fd, &st) != 0)
    err = errno ? errno : EIO;
  else if ((foreign = st.st_uid != ::geteuid()))
    err = EPERM;
  else
    err = ReadOpenFile(fd, text, kRecordLimit);
  ::close(fd);
  if (err) {
    // Another user's file is none of this user's record, whatever it says.
    if (why)
      *why = foreign ? wxString::Format("\"%s\" is another user's file: it is not read", m_path)
                     : RefusedFileText(m_path, err, kRecordLimit);
    errno = err;
    return false;
  }
  m_stamp = StampOf(st);
  // Only whole entries, each ended by its line break, are read: a record cut
  // short or holding anything else is damaged, whatever can be read of it.
  // A record of this release tells its own end; one of the earlier release
  // (no head line) is read as that release wrote it, as far as its whole
  // entries go, and the next write gives it the head and the end.
  std::string head = std::string(kRecordHead) + "\n";
  const std::string owingHead = std::string(kOwingHead) + "\n";
  m_owingForm = text.compare(0, owingHead.size(), owingHead) == 0;
  if (m_owingForm) head = owingHead;
  m_earlierForm = text.compare(0, head.size(), head) != 0;
  if (text.empty()) m_damage = "it is empty: it was cut short";
  size_t number = m_earlierForm ? 0 : 1, lines = 0;
  bool ended = false;
  for (size_t pos = m_earlierForm ? 0 : head.size(); pos < text.size();) {
    ++number;
    const size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
      if (m_damage.empty()) m_damage = "it ends inside an entry: it was cut short";
      break;
    }
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (ended) {
      if (m_damage.empty()) m_damage = wxString::Format("its line %zu follows its end", number);
      break;
    }
    int64_t count = -1;
    if (!m_earlierForm && line.compare(0, sizeof kEndWord, std::string(kEndWord) + " ") == 0 &&
        Decimal(line.substr(sizeof kEndWord), count)) {
      ended = true;
      if ((size_t)count != lines && m_damage.empty())
        m_damage = wxString::Format("its end names %lld entries, but it holds %zu: entries of it are lost",
                                    (long long)count, lines);
      continue;
    }
    ++lines;
    std::string path;
    Identity id;
    Owed owed;
    if (ParseEntry(line, path, id))
      m_entries[path] = id;
    else if (m_owingForm && ParseOwed(line, owed))
      m_owed.push_back(owed);
    else if (m_owingForm && m_batch.empty() && ParseBatch(line, m_batch))
      continue;  // the one batch a record names
    else if (m_damage.empty())
      m_damage = wxString::Format("its line %zu is no entry of it", number);
  }
  if (!m_earlierForm && !ended && m_damage.empty()) m_damage = "its end is missing: it was cut short";
  return true;
}

void CSentRecord::ReadIfChanged() {
  struct stat st;
  Stamp now;
  if (::lstat(PathBytes(m_path).c_str(), &st) == 0) now = StampOf(st);
  if (m_read && now == m_stamp) return;
  Read();
}

bool CSentRecord::Load(wxString* why) {
  m_lost = false;
  m_lostWhy.clear();
  wxString refused;
  struct stat st;
  const bool read = Read(&refused);
  if (read && m_damage.empty()) return true;
  if (!read && StandingOf(m_path, kRecordLimit) != FileStanding::Foreign) {
    // This user's own record, refused for a moment: it must not be written over.
    if (why) *why = refused;
    return false;
  }
  // Kept, it would be refused (or found damaged) at every session: it goes
  // aside whole, and what could be read of it serves.
  m_lostWhy = read ? m_damage : refused;
  m_lost = true;
  if (::lstat(PathBytes(m_path).c_str(), &st) == 0)
    m_lostAt = st.st_mtim;
  else
    clock_gettime(CLOCK_REALTIME, &m_lostAt);
  SetAsideDamagedFile("Mail", m_path, m_lostWhy, true);
  Restamp();
  return true;
}

bool CSentRecord::Save(wxString* why) {
  // A damaged record that could not be set aside is neither replaced nor
  // removed.
  if (KeptInPlace(m_path, why)) return false;
  if (m_entries.empty() && m_owed.empty() && m_batch.empty()) {
    // Should this not reach the disk, the entries come back naming files
    // that are gone, and go at the next look.
    const int err = UnlinkFile(m_path);
    if (err == 0 || err == ENOENT) {
      Restamp();
      m_earlierForm = false;
      m_owingForm = false;
      m_batchDropped = false;
      m_damage.clear();
      return true;
    }
    // Left in place it would still name those files: it is emptied.
  }
  const std::string text = RecordText(m_entries, m_owed, m_batch);
  if ((int64_t)text.size() > kRecordLimit) {
    if (why)
      *why = wxString::Format("it would be larger than %lld bytes, more than its reader takes",
                              (long long)kRecordLimit);
    return false;
  }
  const bool saved = ReplaceFileDurably(m_path, text, why);
  Restamp();
  if (saved) {
    m_earlierForm = false;
    m_owingForm = !m_owed.empty() || !m_batch.empty();
    m_batchDropped = false;
    m_damage.clear();
  }
  return saved;
}

bool CSentRecord::Append(const std::vector<std::pair<wxString, Identity>>& entries, wxString* why) {
  std::vector<Added> added;
  for (const auto& e : entries) added.push_back(Added{PathBytes(e.first), e.second, std::string()});
  return Append(added, why);
}

void CSentRecord::DropBatch() {
  m_batchDropped = m_batchDropped || !m_batch.empty();
  m_batch.clear();
}

bool CSentRecord::Append(const std::vector<Added>& entries, wxString* why, const std::string& batch) {
  std::map<std::string, Identity> added;
  std::vector<Owed> owed;
  for (const Added& e : entries) {
    if (!e.path.empty()) added[e.path] = e.id;
    if (!e.usage.empty()) owed.push_back(Owed{e.usage, 0, -1});
  }
  if (added.empty() && owed.empty() && batch.empty()) return true;
  // Written whole, with the former lines as they were should it fail.
  auto whole = [&]() {
    const std::map<std::string, Identity> before = m_entries;
    const std::vector<Owed> owedBefore = m_owed;
    const std::string batchBefore = m_batch;
    for (const auto& e : added) m_entries[e.first] = e.second;
    m_owed.insert(m_owed.end(), owed.begin(), owed.end());
    if (!batch.empty()) m_batch = batch;
    if (Save(why)) return true;
    m_entries = before;
    m_owed = owedBefore;
    m_batch = batchBefore;
    return false;
  };
  if (KeptInPlace(m_path, why)) return false;
  // The lines take the place of the end of the record as it was last read or
  // written, and a new end follows them; a record changed since by someone
  // else (or none read, or one of the earlier form or damaged) is written
  // whole instead.
  struct stat st;
  Stamp now;
  if (::lstat(PathBytes(m_path).c_str(), &st) == 0) now = StampOf(st);
  const bool make = now.ino == 0;
  // A record of the form without usage lines that is to owe some now is
  // written whole, under the head of the form that holds them.
  // So is one that names another batch already, which this one replaces.
  bool replace = !m_read || !(now == m_stamp) || m_earlierForm || !m_damage.empty() ||
                 (!make && (!owed.empty() || !batch.empty()) && !m_owingForm) ||
                 (!batch.empty() && !m_batch.empty());
  for (const auto& e : added) replace = replace || m_entries.count(e.first) != 0;
  if (replace) return whole();
  const size_t lines = m_entries.size() + m_owed.size() + (m_batch.empty() ? 0 : 1);
  const std::string oldEnd = make ? std::string() : EndLine(lines);
  const std::string text =
      (make ? std::string(owed.empty() && batch.empty() ? kRecordHead : kOwingHead) + "\n" : std::string()) +
      EntryLines(added) + OwedText(owed) + BatchLine(batch) +
      EndLine(lines + added.size() + owed.size() + (batch.empty() ? 0 : 1));
  int fd = OpenFileToWrite(m_path, make ? O_WRONLY | O_CREAT | O_EXCL : O_RDWR);
  int err = fd < 0 ? errno : 0;
  if (!err && (fstat(fd, &st) != 0 || !(make || StampOf(st) == m_stamp))) err = errno ? errno : ESTALE;
  const off_t at = make ? 0 : st.st_size - (off_t)oldEnd.size();
  if (!err && (int64_t)at + (int64_t)text.size() > kRecordLimit) err = EFBIG;
  if (!err && !make) {
    // The end it was last given must stand there: it is written over.
    std::string there(oldEnd.size(), '\0');
    if (at < 0 || ::pread(fd, &there[0], there.size(), at) != (ssize_t)there.size() || there != oldEnd)
      err = ESTALE;
  }
  bool written = false;
  if (!err) {
    written = true;
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t w = ::pwrite(fd, text.data() + done, text.size() - done, at + (off_t)done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        err = errno ? errno : EIO;
        break;
      }
      done += (size_t)w;
    }
    if (!err && !SyncOpenFile(fd, m_path)) err = errno ? errno : EIO;
  }
  if (err && written) {
    // Whole lines only: what a failed write left goes, and the old end is put back.
    // Should that fail too, the record lacks its end, and the next read says so.
    if (make)
      (void)::unlink(PathBytes(m_path).c_str());
    else if (::pwrite(fd, oldEnd.data(), oldEnd.size(), at) == (ssize_t)oldEnd.size() &&
             ::ftruncate(fd, st.st_size) == 0)
      (void)SyncOpenFile(fd, m_path);
  }
  if (fd >= 0) ::close(fd);
  // A record made here is there for good only once its folder is on disk.
  if (!err && make && !SyncFolder(wxFileName(m_path).GetPath())) err = errno ? errno : EIO;
  // Not what it was last read as after all: written whole.
  if (err == ESTALE) return whole();
  Restamp();
  if (err) {
    if (why)
      *why = err == EFBIG ? wxString::Format("it would be larger than %lld bytes, more than its reader takes",
                                             (long long)kRecordLimit)
                          : wxString::Format("cannot write %s: %s", m_path, strerror(err));
    // What is on disk of them names files the next look finds gone or sent.
    return false;
  }
  for (const auto& e : added) m_entries[e.first] = e.second;
  m_owed.insert(m_owed.end(), owed.begin(), owed.end());
  if (!batch.empty()) m_batch = batch;
  m_earlierForm = false;
  if (make) m_owingForm = !owed.empty() || !batch.empty();
  return true;
}

// ---- Entries ----

bool CSentRecord::Names(const wxString& path) const { return m_entries.count(PathBytes(path)) != 0; }

bool CSentRecord::SentAlready(const wxString& path) const {
  auto it = m_entries.find(PathBytes(path));
  // A file read before that stays as it was is not read again.
  return it != m_entries.end() && IsWhatWent(path, it->second) == 0;
}

std::function<bool(const wxString&)> CSentRecord::SentTest() const {
  return [this](const wxString& path) { return SentAlready(path); };
}

void CSentRecord::Add(const wxString& path, const Identity& id) { m_entries[PathBytes(path)] = id; }

void CSentRecord::Drop(const wxString& path) { m_entries.erase(PathBytes(path)); }

wxString CannotGoWhy(const wxString& path, const struct stat& st) {
  if ((int64_t)st.st_size > mail_limits::kMaxSentMailBytes)
    return wxString::Format("it is %lld bytes, more than an upload can carry of one file (%lld bytes)",
                            (long long)st.st_size, (long long)mail_limits::kMaxSentMailBytes);
  if (::faccessat(AT_FDCWD, PathBytes(path).c_str(), R_OK, AT_EACCESS) != 0 && errno == EACCES)
    return "this user may not read it";
  return wxString();
}

wxString ArchiveCannotTakeWhy(const wxString& folder) {
  struct stat st;
  if (folder.empty() || ::stat(PathBytes(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return wxString::Format("the archive folder %s is missing", folder);
  if (::faccessat(AT_FDCWD, PathBytes(folder).c_str(), W_OK | X_OK, AT_EACCESS) != 0 &&
      (errno == EACCES || errno == EROFS))
    return wxString::Format("this user may not write in the archive folder %s", folder);
  return wxString();
}

int CWaitingFiles::FirstHolding(const wxArrayString& folders, const wxArrayString& masks, bool* goes,
                                wxString* held, wxString* cannot, const wxArrayString* barred) {
  bool looked = false;
  wxString waits, why, bar;
  auto waitsNot = [&](const wxString& path) {
    if (!looked) m_sent.ReadIfChanged();
    looked = true;
    if (m_sent.SentAlready(path)) return true;
    struct stat st;
    if (::lstat(PathBytes(path).c_str(), &st) != 0) return true;  // gone meanwhile
    const wxString never = bar.empty() ? CannotGoWhy(path, st) : bar;
    if (never.empty() && !quiet_period::StillBeingWritten(st)) return false;
    if (waits.empty()) {
      waits = path;
      why = never;
    }
    return true;
  };
  // A folder whose files all wait hides none behind it that would go.
  int firstHeld = -1;
  wxString heldPath, heldWhy;
  for (size_t i = 0; i < folders.size(); ++i) {
    waits.clear();
    why.clear();
    bar = barred && i < barred->size() ? (*barred)[i] : wxString();
    if (HasRegularFile(folders[i], i < masks.size() ? masks[i] : wxString("*"), waitsNot)) {
      if (goes) *goes = true;
      if (held) held->clear();
      if (cannot) cannot->clear();
      return (int)i;
    }
    if (!waits.empty() && firstHeld < 0) {
      firstHeld = (int)i;
      heldPath = waits;
      heldWhy = why;
    }
  }
  if (goes) *goes = false;
  if (held) *held = heldPath;
  if (cannot) *cannot = heldWhy;
  return firstHeld;
}
