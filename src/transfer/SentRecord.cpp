#include "transfer/SentRecord.h"

#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/RestartFolder.h"
#include "transfer/Mail.h"

#include <wx/filename.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The reader's bound, which the writer keeps too: an entry takes about a
// hundred bytes and twice its path's, and only files whose delete failed
// stay in the record.
const int64_t kRecordLimit = kDataFileLimit;

int64_t MtimeNs(const struct stat& st) { return (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec; }

bool Decimal(const std::string& word, int64_t& v) {
  if (word.empty() || word.size() > 19) return false;
  errno = 0;
  char* end = nullptr;
  long long n = strtoll(word.c_str(), &end, 10);
  if (errno != 0 || end != word.c_str() + word.size() || n < 0) return false;
  v = (int64_t)n;
  return true;
}

}  // namespace

CSentRecord::CSentRecord(const wxString& folder)
    : m_path(wxFileName::DirName(folder).GetPathWithSep() + restart_files::kSentRecordName) {}

int CSentRecord::IdentityOf(const wxString& path, Identity& id) {
  int fd = OpenRegularFile(path);
  if (fd < 0) return errno;
  struct stat before, after;
  int err = 0;
  if (fstat(fd, &before) != 0 || !CMail::DigestOf(fd, id.digest) || fstat(fd, &after) != 0)
    err = errno ? errno : EIO;
  else if (before.st_size != after.st_size || MtimeNs(before) != MtimeNs(after))
    err = EAGAIN;
  ::close(fd);
  if (err) return err;
  id.size = (int64_t)after.st_size;
  id.mtimeNs = MtimeNs(after);
  return 0;
}

bool CSentRecord::Read(wxString* why) {
  m_entries.clear();
  std::string text;
  if (!ReadWholeFile(m_path, text, kRecordLimit, why)) return errno == ENOENT;
  // "<length> <time> <digest> <path in hexadecimal>"; a line that is none
  // (cut short by hand) names nothing.
  SplitLines(text, [&](const std::string& line) {
    std::vector<std::string> w;
    for (size_t pos = 0; pos <= line.size();) {
      size_t blank = line.find(' ', pos);
      if (blank == std::string::npos) blank = line.size();
      w.push_back(line.substr(pos, blank - pos));
      pos = blank + 1;
    }
    Identity id;
    std::string path;
    if (w.size() == 4 && Decimal(w[0], id.size) && Decimal(w[1], id.mtimeNs) && w[2].size() == 64 &&
        FromHex(w[2], id.digest) && FromHex(w[3], path)) {
      id.digest = w[2];
      m_entries[path] = id;
    }
  });
  return true;
}

bool CSentRecord::Load(wxString* why) {
  wxString refused;
  if (Read(&refused)) return true;
  if (StandingOf(m_path, kRecordLimit) == FileStanding::Foreign) {
    // Kept, it would be refused at every session.
    SetAsideDamagedFile("Mail", m_path, refused, true);
    m_entries.clear();
    return true;
  }
  if (why) *why = refused;
  return false;
}

bool CSentRecord::Save(wxString* why) {
  if (m_entries.empty()) {
    // Should this not reach the disk, the entries come back naming files
    // that are gone, and go at the next look.
    const int err = UnlinkFile(m_path);
    if (err == 0 || err == ENOENT) return true;
    // Left in place it would still name those files: it is emptied.
  }
  std::string text;
  for (const auto& e : m_entries)
    text += std::to_string((long long)e.second.size) + " " + std::to_string((long long)e.second.mtimeNs) + " " +
            e.second.digest + " " + ToHex(e.first) + "\n";
  if ((int64_t)text.size() > kRecordLimit) {
    if (why)
      *why = wxString::Format("it would be larger than %lld bytes, more than its reader takes",
                              (long long)kRecordLimit);
    return false;
  }
  return ReplaceFileDurably(m_path, text, why);
}

bool CSentRecord::Names(const wxString& path) const { return m_entries.count(PathBytes(path)) != 0; }

bool CSentRecord::SentAlready(const wxString& path) const {
  auto it = m_entries.find(PathBytes(path));
  if (it == m_entries.end()) return false;
  // Its length and time tell most files apart without reading them.
  struct stat st;
  if (::lstat(PathBytes(path).c_str(), &st) != 0 || (int64_t)st.st_size != it->second.size ||
      MtimeNs(st) != it->second.mtimeNs)
    return false;
  Identity now;
  return IdentityOf(path, now) == 0 && now == it->second;
}

std::function<bool(const wxString&)> CSentRecord::SentTest() const {
  return [this](const wxString& path) { return SentAlready(path); };
}

void CSentRecord::Add(const wxString& path, const Identity& id) { m_entries[PathBytes(path)] = id; }

void CSentRecord::Drop(const wxString& path) { m_entries.erase(PathBytes(path)); }
