// Local delivery: the robot's look at a received message, the duplicate check by
// an MD5 message id, the recipients among the logged-in user and its "+"
// addresses, and the copy into a user's, a crew sub-account's or a file-transfer
// account's folder.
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
    if (unpacked) return true;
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

  // The mail client may read the folder at any time: write under a hidden
  // name, then link it to a free name, so the client only ever sees whole
  // files and a mail it has not read yet is never replaced.
  wxString part = target.GetPathWithSep() + "." + fileName + ".Mail.part";
  // A leftover of a killed run goes first, whatever it is: the copy is made
  // in a new regular file, never into something that could block or lead
  // elsewhere.
  DropFile(part);
  bool ok = wxCopyFile(path, part, true) && GetSize64(part) == GetSize64(path);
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
  int first = 0;
  if (ok && held(0)) {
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
  }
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
  if (delivered != targetPath)
    Log(wxString::Format("%s holds another mail; this one was delivered as %s", targetPath, delivered));
  LogRcvAccounting(recipient, delivered);
  return true;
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

int CMail::OpenIdsForAppend() const {
  return ::open(PathBytes(IdsPath()).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
}

bool CMail::WriteTextFile(const wxString& path, const std::string& text) {
  // Whole or not at all: write aside, flush, then rename over the old file.
  wxString tmp = path + ".new";
  int fd = ::open(PathBytes(tmp).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text.data(), text.size());
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (!ok || !wxRenameFile(tmp, path, true)) {
    DropFile(tmp);
    return false;
  }
  return true;
}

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
  restart_files::ReadJournal(JournalPath(), journal);
  // Entries whose file has gone were delivered by an interrupted pass.
  std::vector<wxString> pending;
  for (const wxString& n : journal.names)
    if (wxFileExists(TmpDir() + n)) pending.push_back(n);
  journal.names = pending;
  if (block) journal.blocks.push_back(*block);
  for (const wxString& n : names) journal.names.push_back(n);
  if (!WriteTextFile(JournalPath(), restart_files::JournalText(journal))) {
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
  if (!wxFileExists(JournalPath())) return;
  m_MsgIds.clear();
  DeliverJournal();
}

void CMail::DeliverJournal() {
  restart_files::Journal journal;
  if (!restart_files::ReadJournal(JournalPath(), journal)) return;

  // Ids of messages of these blocks already handled by an interrupted pass, so
  // that a repeat of one of them is still dropped.
  {
    CMailLineReader ids(IdsPath());
    std::string line;
    while (ids.IsOpened() && ids.ReadLine(line)) {
      if (line.compare(0, 2, "T ") == 0)
        m_DeliveredTo[BytesToWx(line.substr(2))] = 1;  // a copy made of a kept message
      else if (!line.empty())
        m_MsgIds[BytesToWx(line)] = 1;
    }
  }
  int idsFd = OpenIdsForAppend();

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
    WriteTextFile(JournalPath(), restart_files::JournalText(remaining));
  }
}
