/*
 * Names the files that hold transfer restart state in a user's folder, reads and writes the
 * journal of a user's pending messages and downloaded blocks, and works out which files in a
 * folder must survive a cleanup. ReadJournals gathers every journal of a folder, and
 * ReceivedMailFiles turns them into the set of paths to keep. Whenever a journal is set aside or
 * unreadable, it keeps everything that might be pending. UploadSettleFiles does the same for the
 * outgoing batch, asking the hook set by SetMapSettlesAlone whether the map alone settles it; that
 * hook is shared state guarded by its own mutex.
 */
#include "core/RestartFolder.h"

#include "core/AppContext.h"
#include "core/Bytes.h"
#include "core/FileIO.h"

#include <wx/dir.h>
#include <wx/filename.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

namespace restart_files {

const char kBlockSuffix[] = ".server.x.bz2";
const char kUnpackedSuffix[] = ".server.x";
const char kJournalSuffix[] = ".server.x.lst";
const char kIdsSuffix[] = ".server.x.ids";
const char kAckSuffix[] = ".server.x.ack";
const char kDeliveredSuffix[] = ".server.x.got";
const char kIntentSuffix[] = ".server.x.int";
const char kBatchName[] = "client.x";
const char kBatchPackedSuffix[] = ".bz2";
const char kBatchMapSuffix[] = ".map";
const char kBatchAckedSuffix[] = ".acked";
const char kSentRecordName[] = "client.x.sent";
const char kRefusedFolder[] = "refused";

namespace {
const char kSendCopyPrefix[] = ".send-", kSendCopySuffix[] = ".bz2";
}  // namespace

// Example: n = 7 gives ".send-7.bz2", which IsSendCopyName accepts.
wxString SendCopyName(unsigned n) { return wxString::Format("%s%u%s", kSendCopyPrefix, n, kSendCopySuffix); }

bool IsSendCopyName(const wxString& name) {
  wxString number;
  // StartsWith leaves what follows the prefix in number, and EndsWith then trims the suffix from
  // it, so only a non-empty run of digits between them passes: ".send-.bz2" and ".send-7a.bz2"
  // both fail.
  return name.StartsWith(kSendCopyPrefix, &number) && number.EndsWith(kSendCopySuffix, &number) && !number.empty() &&
         number.find_first_not_of("0123456789") == wxString::npos;
}

namespace {

// At most 18 digits, so v stays below 10^18 and cannot overflow a long long; a sign, a blank or an
// empty word is refused.
bool Decimal(const std::string& word, long long& v) {
  if (word.empty() || word.size() > 18) return false;
  v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return true;
}

}  // namespace

// Lines other than "M name" and "B sum length", and malformed B lines, are skipped, so the result
// is false only when the file itself could not be read; the journal is emptied first either way.
bool ReadJournal(const wxString& path, Journal& journal) {
  journal = Journal();
  std::string text;
  if (!ReadDataFile(path, text, "Restart", kJournalLimit)) return false;
  SplitLines(text, [&](const std::string& line) {
    if (line.size() > 2 && line[0] == 'M' && line[1] == ' ') {
      // Only the last path part of a message name is kept, and a name that PlainFileName refuses
      // is dropped.
      wxString name = PlainFileName(BytesToWx(line.substr(2)));
      if (!name.empty()) journal.names.push_back(name);
    } else if (line.size() > 2 && line[0] == 'B' && line[1] == ' ') {
      std::string rest = line.substr(2);
      size_t blank = rest.find(' ');
      long long sum = 0, len = 0;
      // Example: "B 4021 65536" gives the pair (4021, 65536); the sum is cut to unsigned.
      if (blank != std::string::npos && Decimal(rest.substr(0, blank), sum) &&
          Decimal(rest.substr(blank + 1), len))
        journal.blocks.push_back(std::make_pair((unsigned)sum, (int64_t)len));
    }
  });
  return true;
}

// Blocks come before names, and block order is kept, since ReceivedMailFiles checks the last
// block. Names that passed PlainFileName hold no control character, so they cannot break a line.
std::string JournalText(const Journal& journal) {
  std::string text;
  for (const auto& b : journal.blocks)
    text += "B " + std::to_string(b.first) + " " + std::to_string((long long)b.second) + "\n";
  for (const wxString& n : journal.names) text += "M " + WxToBytes(n) + "\n";
  return text;
}

wxString PlainFileName(const wxString& name) {
  wxString n = name;
  // Example: "in/box\\a.eml" is cut after the last slash of either kind and keeps "a.eml"; "dir/"
  // leaves nothing and is refused.
  int cut = std::max(n.Find('/', true), n.Find('\\', true));
  if (cut != wxNOT_FOUND) n = n.Mid((size_t)cut + 1);
  if (n.empty() || n == "." || n == ".." || n.length() > kMaxNameLength) return wxEmptyString;
  for (wxUniChar c : n)
    if (c.GetValue() < 0x20 || c.GetValue() == 0x7F) return wxEmptyString;
  return n;
}

bool IsReservedName(const wxString& name) {
  // The robot's settings snapshots use "snapshot.*" there as scratch files.
  return name.StartsWith(kBatchName) || name.Contains(kUnpackedSuffix) || name.StartsWith("Net.Ini") ||
         name.StartsWith("snapshot.") || name == kRefusedFolder;
}

bool MayBeMessage(const wxString& name) {
  return !name.empty() && name[0] != '.' && !IsReservedName(name);
}

bool IsSetAsideJournal(const wxString& name, wxString* user) {
  const wxString mark = wxString(kJournalSuffix) + kDamagedSuffix;
  const int at = name.Find(mark);
  // The mark must follow a user name, so a mark at the very start does not match.
  if (at == wxNOT_FOUND || at == 0) return false;
  const wxString rest = name.Mid((size_t)at + mark.length());
  if (!rest.empty()) {
    // After the mark comes nothing, or "-" followed by at least one digit, such as "-2"; anything
    // else is no set-aside journal.
    if (rest.length() < 2 || rest[0] != '-') return false;
    for (size_t i = 1; i < rest.length(); ++i)
      if (rest[i] < '0' || rest[i] > '9') return false;
  }
  if (user) *user = name.Left((size_t)at);
  return true;
}

std::string DataFolderBytes() { return PathBytes(GetAppContext().m_DataPath.GetPathWithSep()); }

std::string InDataFolder(const std::string& path) { return InDataFolder(path, DataFolderBytes()); }

std::string InDataFolder(const std::string& path, const std::string& data) {
  // The test data.size() > 1 keeps a folder of "/" from stripping every absolute path; a path
  // equal to the folder itself is returned whole.
  if (data.size() > 1 && path.size() > data.size() && path.compare(0, data.size(), data) == 0)
    return path.substr(data.size());
  return path;
}

std::string FromDataFolder(const std::string& name) {
  // Empty and absolute names are left as they are; relative ones are joined to the data folder.
  if (name.empty() || name[0] == '/') return name;
  return PathBytes(GetAppContext().m_DataPath.GetPathWithSep()) + name;
}

std::vector<wxString> FolderNames(const wxString& folder) {
  std::vector<wxString> names;
  wxDir dir(folder);
  if (!dir.IsOpened()) return names;
  wxString name;
  // Files and folders both: links (broken ones too) are listed as they stand.
  for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN); more;
       more = dir.GetNext(&name))
    names.push_back(name);
  return names;
}

bool ReadJournals(const wxString& folder, std::map<wxString, Journal>& journals) {
  journals.clear();
  const wxString sep = wxFileName::DirName(folder).GetPathWithSep();
  bool complete = true;
  for (const wxString& name : FolderNames(folder)) {
    // Any set-aside journal marks the result incomplete, as the pending names it held cannot be
    // read.
    if (IsSetAsideJournal(name)) complete = false;
    if (!name.EndsWith(kJournalSuffix)) continue;
    Journal journal;
    if (ReadJournal(sep + name, journal))
      journals[name] = journal;
    else if (errno != ENOENT)
      complete = false;
  }
  return complete;
}

std::set<wxString> ReceivedMailFiles(const wxString& folder) {
  std::set<wxString> keep;
  wxDir dir(folder);
  if (!dir.IsOpened()) return keep;
  const wxString sep = wxFileName::DirName(folder).GetPathWithSep();
  std::map<wxString, Journal> journals;
  const bool complete = ReadJournals(folder, journals);
  for (const wxString& name : FolderNames(folder)) {
    // Restart bookkeeping files are kept whether or not their journals could be read.
    if (name.EndsWith(kJournalSuffix) || name.EndsWith(kIdsSuffix) || name.EndsWith(kAckSuffix) ||
        name.EndsWith(kDeliveredSuffix) || name.EndsWith(kIntentSuffix) || IsSetAsideJournal(name))
      keep.insert(sep + name);
    // Nothing tells which of them are pending: none goes.
    if (!complete && (MayBeMessage(name) || name.EndsWith(kBlockSuffix))) keep.insert(sep + name);
  }
  for (const auto& j : journals) {
    const Journal& journal = j.second;
    for (const wxString& n : journal.names) keep.insert(sep + n);
    // A block split into the journal but not yet let go settles it at the
    // next session; a partial block of the same user is restart state.
    wxString user = j.first.Left(j.first.length() - strlen(kJournalSuffix));
    wxString block = sep + user + kBlockSuffix;
    struct stat st;
    // The block is kept only when its size on disk equals the length in the journal's last block
    // entry.
    if (!journal.blocks.empty() && ::stat(PathBytes(block).c_str(), &st) == 0 &&
        (int64_t)st.st_size == journal.blocks.back().second)
      keep.insert(block);
  }
  return keep;
}

namespace {
// A function-local static: the transfer engine sets the hook from a static
// initialiser of another file, which may run before this file's statics.
std::function<bool(const wxString&)>& MapSettles() {
  static std::function<bool(const wxString&)> settles;
  return settles;
}
std::mutex& MapSettlesMtx() {
  static std::mutex m;
  return m;
}
}  // namespace

void SetMapSettlesAlone(std::function<bool(const wxString& mapPath)> settles) {
  std::lock_guard<std::mutex> lock(MapSettlesMtx());
  MapSettles() = std::move(settles);
}

std::set<wxString> UploadSettleFiles(const wxString& folder) {
  std::set<wxString> keep;
  const wxString batch = wxFileName::DirName(folder).GetPathWithSep() + kBatchName;
  const wxString map = batch + kBatchMapSuffix;
  // lstat counts a link as present even when its target is gone.
  auto stands = [](const wxString& path) {
    struct stat st;
    return ::lstat(PathBytes(path).c_str(), &st) == 0;
  };
  // The acked marker is kept on its own, even when there is no map.
  if (stands(batch + kBatchAckedSuffix)) keep.insert(batch + kBatchAckedSuffix);
  if (!stands(map)) return keep;
  keep.insert(map);
  std::function<bool(const wxString&)> settles;
  {
    std::lock_guard<std::mutex> lock(MapSettlesMtx());
    // The hook is copied under the lock and called after the lock is released. A slow hook then
    // holds nothing, and a hook that sets the hook again cannot deadlock.
    settles = MapSettles();
  }
  // When the hook says the map settles the upload by itself, the batch copies are left out of the
  // set.
  if (settles && settles(map)) return keep;
  for (const wxString& copy : {batch, batch + kBatchPackedSuffix})
    if (stands(copy)) keep.insert(copy);
  return keep;
}

}  // namespace restart_files
