// Local delivery: the robot's look at a received message, the duplicate check by
// an MD5 message id, the recipients among the logged-in user and its "+"
// addresses, and the copy into a user's, a crew sub-account's or a file-transfer
// account's folder; the mail kept for the next session; and the record of
// delivered mail that both transfer modes share.
#include "transfer/Mail.h"

#include "core/AppContext.h"
#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/MD5.h"
#include "core/RestartFolder.h"
#include "transfer/FileTransferAccounts.h"
#include "localmail/RFC822Parser.h"
#include "transfer/RobotHook.h"

#include <wx/dir.h>
#include <wx/filefn.h>

#include <fcntl.h>
#include <sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return s;
}

bool StartsNoCase(const std::string& s, const char* prefix) {
  size_t n = strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = (char)(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

void RemoveAll(std::string& s, const char* what) {
  size_t n = strlen(what);
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p)) s.erase(p, n);
}

// Whether `other` is a regular file that holds exactly the bytes of `path`.
// It is opened without following a link or waiting on a FIFO, and read only
// when its size is that of `path`.
bool SameBytes(const wxString& path, const wxString& other) {
  int b = OpenRegularFile(other);
  if (b < 0) return false;
  int a = OpenRegularFile(path);
  struct stat sa, sb;
  bool same = a >= 0 && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_size == sb.st_size;
  std::vector<char> x(65536), y(65536);
  while (same) {
    ssize_t n = ReadSome(a, x.data(), x.size());
    if (n <= 0) {
      same = n == 0;
      break;
    }
    ssize_t got = 0;
    while (got < n) {
      ssize_t r = ReadSome(b, y.data() + got, (size_t)(n - got));
      if (r <= 0) break;
      got += r;
    }
    same = got == n && memcmp(x.data(), y.data(), (size_t)n) == 0;
  }
  if (a >= 0) ::close(a);
  ::close(b);
  return same;
}

std::string RecordKey(const std::string& digest, const std::string& name) { return digest + " " + name; }

// One line of the record: "<seconds since 1970> <digest> <announced name>".
// Announced names hold no blank or line break (the file list and the block's
// index split on them).
std::string RecordLine(int64_t when, const std::string& key) {
  return std::to_string((long long)when) + " " + key + "\n";
}

// Whether a refusal of the file reader means that what stands at a path is
// no file this program wrote: a link, a FIFO or a device, or far too large.
bool NotOurFile(int err) { return err == ELOOP || err == EINVAL || err == EFBIG; }

}  // namespace

wxString CMail::SafeFileName(const wxString& name) { return restart_files::PlainFileName(name); }

t_BigMailNotificationEnum CMail::BigMailHook(const wxString& path) {
  IMailRobotHook* hook = GetMailRobotHook();
  if (!hook) return BIGMAIL_NOTIFY_ALL;
  int r = hook->BigMailHook(path);
  if (r == BIGMAIL_NOTIFY_PRIMARY) return BIGMAIL_NOTIFY_PRIMARY;
  if (r == BIGMAIL_NOTIFY_NONE) return BIGMAIL_NOTIFY_NONE;
  return BIGMAIL_NOTIFY_ALL;
}

void CMail::ParseMailHeader(const wxString& path, const wxString& user,
                            CMapStringToString& recipients, wxString& id) {
  recipients.clear();
  CMailLineReader in(path);
  if (!in.IsOpened()) return;
  std::string D, R, S, L, next;
  bool have = in.ReadLine(L);
  while (have && !L.empty()) {
    if (StartsNoCase(L, "Subject: ")) {
      S += L;
      for (;;) {
        have = in.ReadLine(next);
        if (!have || next.empty() || (next[0] != ' ' && next[0] != '\t')) break;
        S += next;
      }
      S.erase(0, 9);
      L = next;
      continue;
    }
    L = Lower(L);
    if (L.compare(0, 14, "delivered-to: ") == 0) {
      D = L.substr(14);
      have = in.ReadLine(L);
      continue;
    }
    if (L.compare(0, 4, "to: ") == 0 || L.compare(0, 4, "cc: ") == 0) {
      RemoveAll(L, "to:");
      RemoveAll(L, "cc:");
      R += L;
      for (;;) {
        have = in.ReadLine(next);
        if (!have) break;
        next = Lower(next);
        if (next.empty() || (next[0] != ' ' && next[0] != '\t')) break;
        R += next;
      }
      R += ",";
      L = next;
      continue;
    }
    have = in.ReadLine(L);
  }
  if (!R.empty() && R.back() == ',') R.pop_back();

  // The id covers the recipients, the subject and the whole body, fed piece by
  // piece so that a large message is never held whole.
  CMD5 md5;
  md5.Update(reinterpret_cast<const unsigned char*>(D.data()), (unsigned)D.size());
  md5.Update(reinterpret_cast<const unsigned char*>(R.data()), (unsigned)R.size());
  md5.Update(reinterpret_cast<const unsigned char*>(S.data()), (unsigned)S.size());
  while (in.ReadLine(L)) md5.Update(reinterpret_cast<const unsigned char*>(L.data()), (unsigned)L.size());
  md5.Finalize();
  id = md5.HexDigest();

  if (!D.empty()) R = D;
  std::string u = Lower(WxToBytes(user));
  CRFC822Parser parser;
  ArrayOfRFC822address& list = parser.Parse(BytesToWx(R));
  for (size_t i = 0; i < list.size(); ++i) {
    std::string local = list[i].localpart;
    if (u.empty() || local.size() < u.size()) continue;
    if (Lower(local.substr(0, u.size())) != u) continue;
    if (local.size() != u.size() && local[u.size()] != '+') continue;
    recipients[BytesToWx(local)] = BytesToWx(list[i].domain);
  }
}

bool CMail::DoLocalDelivery(const wxString& path, const wxString& user, const wxString& name,
                            t_BigMailNotificationEnum notify) {
  wxString id;
  return DeliverMessage(path, user, name, notify, id);
}

bool CMail::DeliverMessage(const wxString& path, const wxString& user, const wxString& name,
                           t_BigMailNotificationEnum notify, wxString& id) {
  m_Landed.clear();
  CMapStringToString recipients;
  id.clear();
  ParseMailHeader(path, user, recipients, id);
  {
    // Mails alike in recipients, subject and body but from another sender, of
    // another date or with another message id are not repeats of each other.
    CMD5 md5;
    md5.Update(MailBytes(GetFrom(path)) + "\n" + MailBytes(GetDate(path)) + "\n" +
               MailBytes(GetHdrItem("Message-ID: ", path)));
    md5.Finalize();
    id += "-" + md5.HexDigest();
  }
  if (m_MsgIds.find(id) != m_MsgIds.end()) return true;  // already handled in this download
  m_MsgIds[id] = 1;
  auto deliverOnce = [&](const wxString& target) {
    wxString key = id + " " + target;
    if (m_DeliveredTo.find(key) != m_DeliveredTo.end()) return true;
    if (!Deliver(path, target, name)) return false;
    m_DeliveredTo[key] = 1;
    return true;
  };
  if (recipients.empty() || notify != BIGMAIL_NOTIFY_ALL) return deliverOnce(user);
  bool all = true;
  for (CMapStringToString::iterator it = recipients.begin(); it != recipients.end(); ++it) {
    // Recipient keys are lower case; the user's folder is spelt as in the
    // password file, so the main part takes the logged-in user's spelling.
    wxString key = it->first;
    if (key.length() >= user.length() && key.Left(user.length()).IsSameAs(user, false))
      key = user + key.Mid(user.length());
    if (!deliverOnce(key)) all = false;
  }
  return all;
}

bool CMail::Deliver(const wxString& path, const wxString& recipient, const wxString& name) {
  CFileTransferAccounts transfers;
  wxFileName input = transfers.GetInputPath(recipient);
  if (input.IsOk() && !input.GetPath().empty()) {
    wxString message;
    wxArrayString files;
    bool unpacked = transfers.MimeUnpack(path, input.GetPathWithSep(), message, files);
    if (!unpacked) Log(wxString::Format("ERROR: Failed to extract attachment for %s", path));
    Log(message);
    if (unpacked) {
      // A repeat writes the same files over them.
      for (const wxString& f : files) m_Landed.push_back(input.GetPathWithSep() + f);
      return true;
    }
    // Dropping the mail would lose it: it goes to the user's spool instead.
    Log(wxString::Format("The mail goes to the spool of %s instead", recipient.BeforeFirst('+')));
  }

  wxString fileName = SafeFileName(name);
  if (fileName.empty()) fileName = SafeFileName(wxFileName(path).GetFullName());
  if (fileName.empty()) fileName = "message";
  wxFileName target = GetUserDir(recipient);
  target.SetFullName(fileName + ".Mail");
  wxString targetPath = target.GetFullPath();
  Log(wxString::Format("Delivering %s", targetPath));

  const int kNames = 100000;
  auto nameOf = [&](int n) {
    return n == 0 ? targetPath : target.GetPathWithSep() + wxString::Format("%s-%d.Mail", fileName, n);
  };
  auto held = [&](int n) {
    struct stat st;
    return ::lstat(PathBytes(nameOf(n)).c_str(), &st) == 0;
  };
  // A name held by many mails is searched by halves for the first free one
  // after a held one, by the names alone (nothing is opened), so the cost
  // grows with the logarithm of their count; the link below takes the name,
  // and a name taken meanwhile moves on to the next.
  int first = 0, lastHeld = -1;
  if (held(0)) {
    int lo = 0, hi = 1;  // lo is held; hi is free unless it is the last name
    while (hi < kNames && held(hi)) {
      lo = hi;
      hi = std::min(2 * hi, kNames);
    }
    while (hi - lo > 1) {
      int mid = lo + (hi - lo) / 2;
      if (held(mid)) lo = mid;
      else hi = mid;
    }
    first = hi;
    lastHeld = lo;
  }
  // A session stopped between a spool copy and the entry that records the
  // mail left that copy under the name it took: the name itself, or the last
  // held one of its run. When an earlier session put these very bytes there,
  // the mail is delivered already. At most these two files are read, each
  // only when it is a regular file of the mail's size.
  std::vector<int> candidates;
  if (lastHeld >= 0) candidates.push_back(0);
  if (lastHeld > 0) candidates.push_back(lastHeld);
  for (int n : candidates) {
    wxString there = nameOf(n);
    if (m_MadeHere.count(there) || !SameBytes(path, there)) continue;
    Log(wxString::Format("%s holds this mail already; it was not delivered again", there));
    // That copy may not be on disk yet either: it is flushed with the others
    // before the entry that records the mail.
    m_Landed.push_back(there);
    return true;
  }

  // The mail client may read the folder at any time: write under a hidden
  // name, then link it to a free name, so the client only ever sees whole
  // files and a mail it has not read yet is never replaced.
  wxString part = target.GetPathWithSep() + "." + fileName + ".Mail.part";
  // A leftover of a killed run goes first, whatever it is: the copy is made
  // in a new regular file, never into something that could block or lead
  // elsewhere.
  DropFile(part);
  wxString copyWhy;
  int out = OpenFileToWrite(part, O_WRONLY | O_CREAT | O_EXCL);
  bool ok = out >= 0 && CopyDataFile(path, out, part, "Mail", kMailFileLimit, copyWhy);
  if (out >= 0 && ::close(out) != 0) ok = false;
  ok = ok && GetSize64(part) == GetSize64(path);
  if (!copyWhy.empty()) Log(copyWhy);
  wxString delivered;
  for (int n = first; ok && delivered.empty() && n < kNames; ++n) {
    wxString candidate = nameOf(n);
    if (::link(PathBytes(part).c_str(), PathBytes(candidate).c_str()) == 0) {
      delivered = candidate;
    } else if (errno != EEXIST) {
      // A file system without links: a rename onto a name still free.
      if (!wxFileExists(candidate) && wxRenameFile(part, candidate, false)) delivered = candidate;
      else if (!wxFileExists(candidate)) ok = false;
    }
  }
  DropFile(part);
  if (!ok || delivered.empty()) {
    Log("ERROR: Mail Delivery failed");
    Log(wxString::Format("Unable to copy file from %s to %s", path, targetPath));
    Log("This is a serious error which indicates that there is some issue with your system or setup.");
    return false;
  }
  m_MadeHere.insert(delivered);
  m_Landed.push_back(delivered);
  if (delivered != targetPath)
    Log(wxString::Format("%s holds another mail; this one was delivered as %s", targetPath, delivered));
  LogRcvAccounting(recipient, delivered);
  return true;
}

bool CMail::FlushLanded() {
  std::set<wxString> folders;
  bool ok = true;
  int err = 0;
  for (const wxString& f : m_Landed) {
    if (!SyncFile(f) && ok) {
      ok = false;
      err = errno;
    }
    folders.insert(wxFileName(f).GetPath());
  }
  for (const wxString& d : folders)
    if (!SyncFolder(d) && ok) {
      ok = false;
      err = errno;
    }
  m_Landed.clear();
  errno = err;
  return ok;
}

wxFileName CMail::GetUserDir(const wxString& user) {
  wxFileName dir = GetAppContext().m_DataPath;
  wxString lower = user.Lower();
  if (m_SubAccounts.isValidUser(lower)) {
    // A sub-account's main part is spelt as the local user; the sub part as stored.
    wxString main = user.BeforeFirst('+');
    wxString sub = lower.AfterFirst('+');
    return CSubAccounts::GetUserDir(dir, main + "+" + sub);
  }
  wxString name = user.BeforeFirst('+');
  wxString safe = SafeFileName(name);
  if (safe.empty()) safe = m_User.empty() ? wxString("Postmaster") : m_User;
  dir.AppendDir(safe);
  if (!wxDirExists(dir.GetPath())) wxMkdir(dir.GetPath(), 0777);
  return dir;
}

// ------------------------------------------------------------ kept mail

wxString CMail::JournalPath() const { return TmpDir() + m_User + restart_files::kJournalSuffix; }
wxString CMail::IdsPath() const { return TmpDir() + m_User + restart_files::kIdsSuffix; }

int CMail::OpenForAppend(const wxString& path, wxString* why, mode_t mode) {
  int fd = OpenFileToWrite(path, O_WRONLY | O_CREAT | O_APPEND, mode);
  // What stands there is nothing this program wrote: it goes aside, and a new
  // file begins.
  if (fd < 0 && NotOurFile(errno) && !SetAsideDamagedFile("Mail", path, RefusedFileText(path, errno)).empty())
    fd = OpenFileToWrite(path, O_WRONLY | O_CREAT | O_APPEND, mode);
  if (fd < 0) {
    const int err = errno;
    if (why) *why = RefusedFileText(path, err);
    errno = err;
  }
  return fd;
}

int CMail::OpenIdsForAppend() const { return OpenForAppend(IdsPath(), nullptr); }

std::set<wxString> CMail::TakenMessageNames() {
  // The restart folder is shared by every user: a message kept for any of
  // them keeps its file.
  std::set<wxString> taken;
  wxArrayString journals;
  wxDir::GetAllFiles(m_TmpPath.GetPath(), &journals, wxString("*") + restart_files::kJournalSuffix,
                     wxDIR_FILES | wxDIR_HIDDEN);
  for (const wxString& journal : journals) {
    restart_files::Journal j;
    restart_files::ReadJournal(journal, j);
    for (const wxString& n : j.names)
      if (wxFileExists(TmpDir() + n)) taken.insert(n);
  }
  return taken;
}

wxString CMail::FreshMessageName(const wxString& wanted, std::set<wxString>& taken) {
  // A name from outside never leaves the restart folder and never takes one
  // of its state files; an unusable one gets a name of this run that no
  // earlier block used, so that its spool copy stands beside theirs.
  static std::atomic<unsigned> serial{0};
  wxString name = SafeFileName(wanted);
  if (name.empty() || restart_files::IsReservedName(name))
    name = wxString::Format("msg%08X%04X", (unsigned)time(nullptr), serial++);
  wxString base = name;
  for (int k = 1; taken.count(name); ++k) name = wxString::Format("%s~%d", base, k);
  taken.insert(name);
  return name;
}

bool CMail::AddToJournal(const std::vector<wxString>& names, const std::pair<unsigned, int64_t>* block,
                         wxString& error) {
  restart_files::Journal journal;
  if (!restart_files::ReadJournal(JournalPath(), journal) && errno != ENOENT) {
    const int err = errno;
    const wxString why = RefusedFileText(JournalPath(), err, restart_files::kJournalLimit);
    // What stands there is nothing this program wrote: it goes aside, and a
    // new journal begins. A journal of ours that cannot be read is never
    // written over: the messages it keeps would be lost, so these stay on the
    // server, unacknowledged, until it can be read again.
    if (!NotOurFile(err) || err == EFBIG || SetAsideDamagedFile("Mail", JournalPath(), why).empty()) {
      error = why + "; the messages received stay on the server";
      return false;
    }
    journal = restart_files::Journal();
  }
  // Entries whose file has gone were delivered by an interrupted pass.
  std::vector<wxString> pending;
  for (const wxString& n : journal.names)
    if (wxFileExists(TmpDir() + n)) pending.push_back(n);
  journal.names = pending;
  if (block) journal.blocks.push_back(*block);
  for (const wxString& n : names) journal.names.push_back(n);
  const std::string text = restart_files::JournalText(journal);
  // A journal its reader refuses would keep these messages from ever being
  // delivered: they stay on the server instead.
  if ((int64_t)text.size() > restart_files::kJournalLimit) {
    error = wxString::Format("%s would be larger than %lld bytes; the messages received stay on the server",
                             JournalPath(), (long long)restart_files::kJournalLimit);
    return false;
  }
  if (!ReplaceFileDurably(JournalPath(), text)) {
    error = wxString::Format("Could not write %s", JournalPath());
    return false;
  }
  // The messages and the journal are on disk before the server may forget them.
  if (!SyncToDisk(m_TmpPath.GetPath())) {
    error = wxString::Format("Could not flush %s to disk: %s", m_TmpPath.GetPath(), strerror(errno));
    return false;
  }
  return true;
}

std::string CMail::CopiesMadeLines(const wxString& id) const {
  std::string made;
  if (id.empty()) return made;
  wxString prefix = id + " ";
  for (CMapStringToInt::const_iterator it = m_DeliveredTo.begin(); it != m_DeliveredTo.end(); ++it)
    if (it->first.StartsWith(prefix)) made += "T " + WxToBytes(it->first) + "\n";
  return made;
}

void CMail::DeliverPending() {
  // The server holds no block for this user: the last one split is settled,
  // and its sum must not be offered for another block.
  if (m_nPendingDownload == 0) DropFile(AckPath());
  restart_files::Journal journal;
  if (!wxFileExists(JournalPath()) || !restart_files::ReadJournal(JournalPath(), journal)) return;
  wxString P = BlockPath();
  if (!journal.blocks.empty() && wxFileExists(P)) {
    unsigned sum = 0;
    if (GetSize64(P) == journal.blocks.back().second && do_csum2(P, &sum) &&
        sum == journal.blocks.back().first) {
      if (m_nPendingDownload == 0) {
        // Its "ACK" went out and a power loss undid the deletion: the server
        // has let it go, so its sum must not be offered for another block.
        wxString unpacked = P;
        unpacked.RemoveLast(4);
        DropFile(P);
        DropFile(unpacked);
      } else {
        // The block was split but not let go when the last session stopped.
        Log("Finishing a block received by an earlier session");
        LetBlockGo(sum);
      }
    }
  }
  m_MsgIds.clear();
  DeliverJournal(journal);
}

// ------------------------------------------------------------ a block split here

wxString CMail::BlockPath() const {
  return wxString::Format("%s%s%s", TmpDir(), m_User, restart_files::kBlockSuffix);
}
wxString CMail::AckPath() const { return TmpDir() + m_User + restart_files::kAckSuffix; }

unsigned CMail::XackValue() {
  // Each user's pending block is its own: the sum of the last block that this
  // user split and the server has not yet let go, when known.
  std::string text;
  wxString why;
  if (ReadWholeFile(AckPath(), text, 64, &why)) {
    std::vector<std::string> words = Words(text);
    long long v = -1;
    if (!words.empty() && ParseDecimal(words[0], v) && v >= 0 && v <= 0xFFFF) return (unsigned)v;
  } else if (errno != ENOENT) {
    Log(why);
  }
  // No block of this user waits to be settled: a value no folded sum can take,
  // as before the first block, so that no pending block is let go unread.
  return 99999;
}

bool CMail::LetBlockGo(unsigned sum) {
  // Its sum is what "xack" reports while the server still holds the block.
  if (!ReplaceFileDurably(AckPath(), std::to_string(sum))) return false;
  CRegistry* reg = GetAppContext().GetTheRegistry();
  {
    wxCriticalSectionLocker lock(g_CRegistry_CS);
    reg->m_MailPro.xack = sum;
  }
  reg->WriteMailPro();
  wxString unpacked = BlockPath();
  unpacked.RemoveLast(4);
  DropFile(BlockPath());
  DropFile(unpacked);
  return true;
}

// ------------------------------------------------------------ record of delivered mail

bool CMail::FileDigest(const wxString& path, std::string& hex) {
  int fd = OpenRegularFile(path);
  if (fd < 0) return false;
  SHA2_CTX ctx;
  SHA256Init(&ctx);
  std::vector<char> buf(65536);
  ssize_t r;
  while ((r = ReadSome(fd, buf.data(), buf.size())) > 0)
    SHA256Update(&ctx, reinterpret_cast<uint8_t*>(buf.data()), (size_t)r);
  int err = errno;
  ::close(fd);
  errno = err;
  if (r < 0) return false;
  char out[SHA256_DIGEST_STRING_LENGTH];
  SHA256End(&ctx, out);
  hex = out;
  return true;
}

wxString CMail::RecordPath() const { return TmpDir() + m_User + restart_files::kDeliveredSuffix; }

void CMail::LoadRecord() {
  m_Record.clear();
  wxString path = RecordPath();
  std::lock_guard<std::recursive_mutex> lock(FileUpdateLock(path));
  std::string text;
  wxString why;
  // A block of a million messages adds as many entries before the next load
  // trims them: the record is bounded as the journal of such a block is.
  if (!ReadWholeFile(path, text, restart_files::kJournalLimit, &why)) {
    int err = errno;
    if (err == ENOENT) return;
    if (NotOurFile(err)) {
      // Nothing this program wrote: it goes aside, and a new record begins.
      SetAsideDamagedFile("Mail", path, why);
    } else {
      Log(wxString::Format("%s; a message the server sends again may be delivered twice", why));
    }
    return;
  }
  const int64_t now = (int64_t)time(nullptr);
  const int64_t oldest = now - (int64_t)kRecordDays * 24 * 3600;
  size_t lines = 0;
  bool tidy = text.empty() || text.back() == '\n';
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) break;  // torn by a crash while it was written
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++lines;
    size_t blank = line.find(' ');
    if (blank == std::string::npos || blank == 0 || blank + 1 >= line.size()) {
      tidy = false;
      continue;
    }
    errno = 0;
    char* end = nullptr;
    long long when = strtoll(line.c_str(), &end, 10);
    std::string key = line.substr(blank + 1);
    if (errno != 0 || end != line.c_str() + blank || key.find(' ') == std::string::npos) {
      tidy = false;
      continue;
    }
    if (when < oldest) continue;
    int64_t& last = m_Record[key];
    last = std::max(last, (int64_t)when);
  }
  if (m_Record.size() > kRecordEntries) {
    // The newest stay: a file comes again soon after its "ACK" was lost.
    std::vector<std::pair<int64_t, std::string>> byAge;
    for (const auto& e : m_Record) byAge.push_back(std::make_pair(e.second, e.first));
    std::sort(byAge.begin(), byAge.end());
    for (size_t i = 0; i + kRecordEntries < byAge.size(); ++i) m_Record.erase(byAge[i].second);
  }
  if (tidy && lines == m_Record.size()) return;
  std::string kept;
  for (const auto& e : m_Record) kept += RecordLine(e.second, e.first);
  if (!ReplaceFileDurably(path, kept, &why)) Log(wxString::Format("Could not write %s: %s", path, why));
}

bool CMail::InRecord(const Handled& h) const { return m_Record.count(RecordKey(h.digest, h.name)) != 0; }

bool CMail::AddToRecord(const std::vector<Handled>& handled, wxString& error, bool flush) {
  if (handled.empty()) return true;
  wxString path = RecordPath();
  std::lock_guard<std::recursive_mutex> lock(FileUpdateLock(path));
  const int64_t now = (int64_t)time(nullptr);
  std::string lines;
  for (const Handled& h : handled) {
    std::string key = RecordKey(h.digest, h.name);
    m_Record[key] = now;
    lines += RecordLine(now, key);
  }
  wxString why;
  int fd = OpenForAppend(path, &why);
  // A record begun here (empty so far) has its name flushed with the folder.
  struct stat st;
  bool made = fd >= 0 && fstat(fd, &st) == 0 && st.st_size == 0;
  if (fd < 0) {
    error = wxString::Format("Could not write %s: %s", path, why);
    return false;
  }
  bool ok = WriteAll(fd, lines.data(), lines.size()) && (!flush || SyncOpenFile(fd, path));
  int err = errno;
  ::close(fd);
  if (ok && flush && made && !SyncFolder(m_TmpPath.GetPath())) {
    ok = false;
    err = errno;
  }
  if (!ok) error = wxString::Format("Could not write %s: %s", path, strerror(err));
  return ok;
}

void CMail::RecordNow(const Handled& h) {
  wxString error;
  if (!AddToRecord(std::vector<Handled>{h}, error, false))
    Log(error + "; should the server send this message again, it could be delivered again");
}

void CMail::DeliverJournal() {
  restart_files::Journal journal;
  if (restart_files::ReadJournal(JournalPath(), journal)) DeliverJournal(journal);
}

void CMail::DeliverJournal(const restart_files::Journal& journal) {
  // Ids of messages of these blocks already handled by an interrupted pass, so
  // that a repeat of one of them is still dropped.
  std::string text;
  wxString idsWhy;
  // One line for each message of the journal it serves, so bounded alike.
  if (ReadWholeFile(IdsPath(), text, restart_files::kJournalLimit, &idsWhy)) {
    SplitLines(text, [&](const std::string& line) {
      if (line.compare(0, 2, "T ") == 0)
        m_DeliveredTo[BytesToWx(line.substr(2))] = 1;  // a copy made of a kept message
      else if (!line.empty())
        m_MsgIds[BytesToWx(line)] = 1;
    });
  } else if (NotOurFile(errno)) {
    // Nothing this program wrote: it goes aside, and a new ids file begins.
    SetAsideDamagedFile("Mail", IdsPath(), idsWhy);
  } else if (errno != ENOENT) {
    Log(idsWhy);
  }
  int idsFd = OpenForAppend(IdsPath(), &idsWhy);
  if (idsFd < 0) Log(idsWhy);

  restart_files::Journal remaining;
  bool stopped = false;
  std::vector<wxString> delivered;  // kept until their spool copies are on disk
  for (const wxString& name : journal.names) {
    wxString path = TmpDir() + name;
    if (!wxFileExists(path)) continue;
    if (stopped || m_bAbort) {
      // A cancel leaves the rest for the next session.
      stopped = true;
      remaining.names.push_back(name);
      continue;
    }
    t_BigMailNotificationEnum r = BigMailHook(path);
    if (r == BIGMAIL_NOTIFY_NONE) {
      DropFile(path);
      continue;
    }
    wxString id;
    size_t known = m_MsgIds.size();
    if (DeliverMessage(path, m_User, name, r, id)) {
      // A repeat dropped as a duplicate records nothing: its id may be that of
      // a message whose copy failed and that is still to be delivered.
      if (idsFd >= 0 && m_MsgIds.size() > known) {
        std::string l = WxToBytes(id) + "\n";
        WriteAll(idsFd, l.data(), l.size());
      }
      delivered.push_back(name);
    } else {
      // A copy that failed keeps the message; the next session tries again,
      // only for the recipients that have no copy yet.
      if (idsFd >= 0) {
        std::string made = CopiesMadeLines(id);
        WriteAll(idsFd, made.data(), made.size());
      }
      remaining.names.push_back(name);
    }
  }
  if (idsFd >= 0) ::close(idsFd);
  // The server has let these messages go: each leaves the restart folder only
  // once its spool copies (and the ids file) are on disk. Kept when the flush
  // fails, the ids file drops them as repeats at the next pass.
  if (!delivered.empty()) {
    bool flushed = SyncToDisk(GetAppContext().m_DataPath.GetPath());
    int err = errno;
    if (!flushed)
      Log(wxString::Format("Could not flush %s to disk: %s; the delivered messages stay in %s until the "
                           "next session",
                           GetAppContext().m_DataPath.GetPath(), strerror(err), m_TmpPath.GetPath()));
    for (const wxString& name : delivered) {
      if (flushed) DropFile(TmpDir() + name);
      else remaining.names.push_back(name);
    }
  }
  if (remaining.names.empty()) {
    DropFile(JournalPath());
    DropFile(IdsPath());
  } else {
    ReplaceFileDurably(JournalPath(), restart_files::JournalText(remaining));
  }
}
