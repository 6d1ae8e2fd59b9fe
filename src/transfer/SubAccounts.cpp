#include "transfer/SubAccounts.h"
#include "core/DataFolderNames.h"

#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/Archive.h"
#include "core/Bytes.h"
#include "core/MailText.h"
#include "core/Init.h"
#include "core/MailDate.h"
#include "core/FolderWalk.h"
#include "core/SubAccountCount.h"
#include "localmail/DataFile.h"
#include "localmail/SMTPServer.h"
#include "localmail/SpoolDir.h"

#include <wx/wfstream.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The settings record counts crew sub-accounts through the core hook; the
// store registers the counter wherever it is linked in.
struct CrewCounterRegistrar {
  CrewCounterRegistrar() {
    SetCrewSubAccountCounter([](const t_IniReading& ini) {
      CSubAccounts accounts;
      accounts.Read();
      // A list not read, or read only in part, tells no count.
      return accounts.Unread() || accounts.Damaged() ? -1 : (int)accounts.GetNumAccounts(ini);
    });
  }
} s_crewCounterRegistrar;

// "Date:" of the messages written into sub-account spools: UTC, English names.
wxString UtcMailDate() { return MailDateNowUtc() + " -0000"; }

// Lines of a text file, the last one taken whether or not a line break ends
// it. The file is read as the data folder's are: a regular file, never through
// a link or waiting on a FIFO, and bounded.
bool ReadLines(const wxString& path, std::vector<std::string>& lines) {
  std::string text;
  if (!ReadDataFile(path, text, "SubAccounts")) return false;
  lines = SplitLines(text);
  return true;
}

// A folder itself, not a link to one.
bool IsRealDir(const wxString& path) {
  struct stat st;
  return ::lstat(path.fn_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void ReplaceAll(std::string& s, const std::string& what, const std::string& with) {
  for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + with.size()))
    s.replace(p, what.size(), with);
}
}  // namespace

CSubAccounts::CSubAccounts() {}
CSubAccounts::~CSubAccounts() {}

wxFileName CSubAccounts::GetSubAccFilePath() {
  return wxFileName(GetAppContext().m_DataPath.GetPath(), data_folder::kSubAccounts);
}

wxArrayString CSubAccounts::GetKeys() const {
  wxArrayString keys;
  for (const auto& kv : m_Accounts) keys.Add(kv.first);
  keys.Sort();
  return keys;
}

void CSubAccounts::ReadPairs(wxArchive& ar) {
  wxUint32 count = 0;
  if (!ar.ReadUint32(count)) return;
  m_Given = (long)count;
  for (wxUint32 i = 0; i < count && !ar.Eof(); ++i) {
    wxString key, password;
    if (!ar.ReadString(key)) break;
    if (!ar.ReadString(password)) {
      m_NamesOnly.Add(key.Lower());
      break;
    }
    // Keys are lower case, as every look-up takes them.
    m_Accounts[key.Lower()] = password;
    ++m_PairsRead;
  }
}

namespace {
// The copy of the list set aside last (the latest change of its entry: the
// second name it was given), or "".
wxString LatestCopy(const wxFileName& list) {
  wxString latest;
  struct timespec when = {0, 0};
  for (const wxString& copy : SetAsideCopies(list.GetPath(), list.GetFullName())) {
    struct stat st;
    if (::lstat(PathBytes(copy).c_str(), &st) != 0) continue;
    if (latest.empty() || st.st_ctim.tv_sec > when.tv_sec ||
        (st.st_ctim.tv_sec == when.tv_sec && st.st_ctim.tv_nsec >= when.tv_nsec)) {
      latest = copy;
      when = st.st_ctim;
    }
  }
  return latest;
}
}  // namespace

bool CSubAccounts::Read() {
  m_Accounts.clear();
  m_Damage.clear();
  m_Given = -1;
  m_PairsRead = 0;
  m_NamesOnly.clear();
  const wxFileName list = GetSubAccFilePath();
  CArchiveFileReader file(list, "SubAccounts");
  // Refused for a moment, the list is not known: nothing is written from
  // this reading, and the next one may read it.
  m_bUnread = file.Unread();
  if (file.IsOk()) {
    ReadPairs(file.Archive());
    if (file.Archive().GetErrorCode() == 0) return file.Archive().IsArchiveOk();
    // Cut short or spoilt: what was read whole is kept, and the list is
    // known that far.
    m_Damage = SetAsideDamagedFile("SubAccounts", list.GetFullPath(), file.Archive().GetErrorText());
    if (m_Damage.empty()) m_Damage = list.GetFullPath();
    return false;
  }
  // Set aside now (what stood there was no file of the user's), or by an
  // earlier reading with no list saved in its place since: the accounts
  // that its copy holds whole are known, and no others.
  if (!file.Aside().empty()) m_Damage = file.Aside();
  else if (!file.Exists()) m_Damage = LatestCopy(list);
  std::string bytes;
  if (!m_Damage.empty() && ReadWholeFile(m_Damage, bytes)) {
    CBytesInputStream in(bytes);
    wxArchive ar(in, 0, wxEmptyString);
    ReadPairs(ar);
  }
  return false;
}

wxString CSubAccounts::DamageText() {
  const wxString list = GetSubAccFilePath().GetFullPath();
  const wxString where = m_Damage == list ? wxString::Format("%s is damaged", list)
                                          : wxString::Format("%s was damaged and set aside as %s", list, m_Damage);
  return wxString::Format("the sub-account list %s, and no whole list stands in its place: only the %u account%s "
                          "read whole from it %s known. Put a whole list back as %s (or save the sub-accounts "
                          "again), or remove %s to let such mail go to the main users",
                          where, (unsigned)m_Accounts.size(), m_Accounts.size() == 1 ? "" : "s",
                          m_Accounts.size() == 1 ? "is" : "are", list, m_Damage);
}

wxArrayString CSubAccounts::LostAccounts(long& unnamed) const {
  // An entry takes ten bytes at the least (two strings, each a tag and a
  // length): a list its writer writes, within its reader's bound, gives no
  // more entries than that bound holds.
  const long most = (long)(kDataFileLimit / 10);
  unnamed = m_Given < 0 || m_Given > most ? -1
                                          : std::max(0L, m_Given - (long)m_PairsRead - (long)m_NamesOnly.size());
  return m_NamesOnly;
}

bool CSubAccounts::Knows(const wxString& name) {
  return m_Damage.empty() || name.Find('+') == wxNOT_FOUND || isValidUser(name);
}

bool CSubAccounts::Write() {
  wxFileName file = GetSubAccFilePath();
  if (m_bUnread) {
    AppLogLine("SubAccounts", 0,
               wxString::Format("ERROR: %s not written: it could not be read, and what it holds would be lost.",
                                file.GetFullPath()));
    return false;
  }
  CArchiveFileWriter out(file);
  if (!out.IsOk()) {
    AppLogLine("SubAccounts", 0, wxString::Format("ERROR: cannot write %s.", file.GetFullPath()));
    return false;
  }
  DeleteHomeDirectories();
  wxArchive& ar = out.Archive();
  wxArrayString keys = GetKeys();
  ar.WriteUint32((wxUint32)keys.size());
  for (const wxString& k : keys) {
    ar.WriteString(k);
    ar.WriteString(m_Accounts[k]);
  }
  if (!out.Commit("SubAccounts", "write failed")) return false;
  // Saved whole: the list is known again, whatever copy of a damaged one stays.
  m_Damage.clear();
  return true;
}

bool CSubAccounts::isValidUser(const wxString& key) {
  // An account's name in any letter case is that account.
  auto it = m_Accounts.find(key.Lower());
  return it != m_Accounts.end() && !it->second.empty();
}

bool CSubAccounts::Lookup(const wxString& key, wxString& password) {
  if (!isValidUser(key)) return false;
  password = m_Accounts[key.Lower()];
  return true;
}

unsigned long CSubAccounts::GetNumAccounts(const t_IniReading& ini) {
  ZapInvalidIdents(ini);
  return (unsigned long)m_Accounts.size();
}

void CSubAccounts::ZapInvalidIdents(const t_IniReading& ini) {
  // Keys are stored in lower case, the password file keeps the user's spelling:
  // the main part counts when it names a local user in any letter case.
  std::set<wxString> users;
  {
    CInit init(nullptr, ini);
    bool whole = true;
    for (const wxString& u : init.GetUserNames(&whole)) users.insert(u.Lower());
    // A list of users that could not be read names nobody: no account is
    // dropped for it.
    if (!whole) return;
  }
  for (const wxString& key : GetKeys()) {
    int plus = key.Find('+');
    wxString main = plus == wxNOT_FOUND ? wxString() : key.Left(plus);
    if (plus == wxNOT_FOUND || main.empty() || users.count(main.Lower()) == 0) m_Accounts.erase(key);
  }
}

bool CSubAccounts::IsValidIdent(const wxString& name, wxString& main) {
  main = name.BeforeFirst('+');
  if (main.empty()) return false;
  CInit init;
  for (const wxString& u : init.GetUserNames())
    if (u.CmpNoCase(main) == 0) return true;
  return false;
}

wxString CSubAccounts::LocalMailbox(const wxString& local, bool* known) {
  if (known) *known = true;
  wxString n = local, main;
  if (isValidUser(n) || CSMTPServer::isValidUserName(n)) return n;
  wxString alias = CSMTPServer::GetAliasName(n);
  if (!alias.empty()) return alias;
  if (!IsValidIdent(n, main)) return "";
  if (known) *known = Knows(n);
  return main;
}

bool CSubAccounts::OfMain(const wxString& key, const wxString& main) {
  return key.Find('+') != wxNOT_FOUND && key.BeforeFirst('+').CmpNoCase(main) == 0;
}

wxString CSubAccounts::MakeRealUser(const wxString& main, const wxString& sub) {
  return (main + "+" + sub).Lower();
}

wxFileName CSubAccounts::GetUserDir(const wxFileName& root, const wxString& user) {
  wxFileName dir;
  if (!SpoolUserDir(root, user, dir)) return wxFileName();
  return dir;
}

wxString CSubAccounts::GetUserDir(const wxString& root, const wxString& user) {
  wxFileName dir = GetUserDir(wxFileName::DirName(root), user);
  return dir.IsOk() ? dir.GetPathWithSep() : wxString();
}

wxFileName CSubAccounts::GetUserDir(wxString user) {
  return GetUserDir(wxFileName::DirName(GetAppContext().m_DataPath.GetPath()), user);
}

wxString CSubAccounts::MakeRandFileName(const wxString& folder) {
  static std::atomic<unsigned> counter{0};
  unsigned n = counter.fetch_add(1) + 1;
  return wxFileName::DirName(folder).GetPathWithSep() +
         wxString::Format("%08X%03X%06X.Mail", (unsigned)time(nullptr), 0u, n);
}

bool CSubAccounts::WriteMsg(const wxString& main, const wxString& domain, const wxString& sub,
                            const wxString& subject, const wxString& body) {
  wxString account = sub.Find('+') != wxNOT_FOUND ? sub : main + "+" + sub;
  wxFileName dir = GetUserDir(account);
  if (!dir.IsOk()) return false;
  wxString path = MakeRandFileName(dir.GetPath());
  // Typed text (the subject, the body) is UTF-8 and declared as such.
  using namespace mail_text;
  const std::string bodyBytes = Utf8(body);
  std::string text = Utf8("Date: " + UtcMailDate() + "\n" + "From: " + main + "@" + domain + "\n" + "To: " +
                          account + "@" + domain + "\n") +
                     Header("Subject", OneHeaderLine(subject)) + "\n" + "X-Mailer: Tallora\n" +
                     BodyHeader(bodyBytes) + "\n" + bodyBytes + "\n";
  wxString why;
  if (!WriteFileWhole(path, text, &why)) {
    AppLogLine("SubAccounts", 0, wxString::Format("ERROR: message for %s not written: %s.", account, why));
    return false;
  }
  return true;
}

bool CSubAccounts::WriteMsgFromFile(const wxString& main, const wxString& domain, const wxString& sub,
                                    const wxString& subject, const wxString& path) {
  if (path.empty()) return false;
  std::vector<std::string> lines;
  if (!ReadLines(path, lines)) return false;
  std::string body;
  for (const std::string& l : lines) body += l + "\n";
  return WriteMsg(main, domain, sub, subject, TextFromBytes(body));
}

void CSubAccounts::BroadcastMsg(const wxString& main, const wxString& domain, const wxString& subject,
                                const wxString& body) {
  for (const wxString& key : GetKeys())
    if (OfMain(key, main)) WriteMsg(main, domain, key, subject, body);
}

bool CSubAccounts::Add(const wxString& main, const wxString& sub, const wxString& password) {
  // Both parts become folder names of the spool; the sub-account also a key
  // and an address part of its own.
  if (!IsSafeSpoolName(main) || !IsValidLocalUserName(sub) || main.Find('+') != wxNOT_FOUND) {
    AppLogLine("SubAccounts", 0,
               wxString::Format("Sub-account \"%s+%s\" refused: not a valid name.", main, sub));
    return false;
  }
  wxString key = MakeRealUser(main, sub);
  if (isValidUser(key)) return false;
  m_Accounts[key] = password;
  // A sub-account added again keeps its folder: the removal queued when it
  // was deleted is dropped.
  for (size_t i = m_HomeKeys.size(); i-- > 0;)
    if (m_HomeKeys[i] == key) {
      m_HomeKeys.RemoveAt(i);
      m_HomesToDelete.RemoveAt(i);
    }
  return true;
}

void CSubAccounts::QueueHome(const wxString& key) {
  wxString sub = key.AfterFirst('+');
  if (key.Find('+') == wxNOT_FOUND || !IsSafeSpoolName(key.BeforeFirst('+')) || !IsSafeSpoolName(sub))
    return;  // never the main user's own spool
  wxFileName dir = GetUserDir(key);
  if (!dir.IsOk()) return;
  m_HomesToDelete.Add(dir.GetPath());
  m_HomeKeys.Add(key);
}

bool CSubAccounts::DeleteUser(const wxString& main, const wxString& sub, bool removeHome) {
  wxString key = MakeRealUser(main, sub);
  if (removeHome) QueueHome(key);
  return m_Accounts.erase(key) > 0;
}

void CSubAccounts::DellAllUsers(const wxString& main, bool removeHome) {
  for (const wxString& key : GetKeys()) {
    if (!OfMain(key, main)) continue;
    if (removeHome) QueueHome(key);
    m_Accounts.erase(key);
  }
}

void CSubAccounts::GetMap(const wxString& main, CMapStringToString& map) {
  map.clear();
  for (const auto& kv : m_Accounts)
    if (OfMain(kv.first, main)) map[kv.first.AfterFirst('+')] = kv.second;
}

bool CSubAccounts::ImportFromCSV(const wxString& main, const wxString& path) {
  wxArrayString problems;
  return ImportFromCSV(main, path, problems);
}

bool CSubAccounts::ImportFromCSV(const wxString& main, const wxString& path, wxArrayString& problems) {
  std::vector<std::string> lines;
  if (!ReadLines(path, lines)) {
    problems.Add(wxString::Format("%s cannot be read.", path));
    return false;
  }
  size_t number = 0;
  for (std::string line : lines) {
    ++number;
    ReplaceAll(line, "\",", "@@@@");
    ReplaceAll(line, ",\"", "@@@@");
    std::string clean;
    for (char c : line)
      if (c != ' ' && c != '"' && c != '\n' && c != '\r') clean += c;
    if (clean.empty()) continue;
    std::string name, password;
    size_t sep = clean.find("@@@@");
    if (sep != std::string::npos) {
      name = clean.substr(0, sep);
      password = clean.substr(sep + 4);
    } else if ((sep = clean.find(',')) != std::string::npos) {
      name = clean.substr(0, sep);
      password = clean.substr(sep + 1);
    }
    size_t cut = password.find("@@@@");
    if (cut != std::string::npos) password.resize(cut);
    cut = password.find(',');
    if (cut != std::string::npos) password.resize(cut);
    if (name.empty() || password.empty()) {
      problems.Add(wxString::Format("line %zu: a name and a password separated by a comma are expected.", number));
      continue;
    }
    wxString wname = TextFromBytes(name), wpassword = TextFromBytes(password);
    if (isValidUser(MakeRealUser(main, wname))) {
      problems.Add(wxString::Format("line %zu: \"%s\" already exists; the import stopped there.", number, wname));
      return false;
    }
    if (!Add(main, wname, wpassword))
      problems.Add(wxString::Format("line %zu: \"%s\" cannot be a sub account name.", number, wname));
  }
  return true;
}

void CSubAccounts::DeleteHomeDirectories() {
  for (const wxString& home : m_HomesToDelete) {
    if (!IsRealDir(home)) continue;
    // Symbolic links are removed as links, never followed out of the spool.
    wxArrayString folders;
    WalkFolder(home, [&](const wxString& path, FolderEntry kind) {
      if (kind == FolderEntry::Folder)
        folders.Add(path);
      else
        ::unlink(path.fn_str());
      return true;
    });
    // Deepest folders first, so each is empty when its turn comes.
    for (size_t i = folders.size(); i-- > 0;)
      if (IsRealDir(folders[i])) ::rmdir(folders[i].fn_str());
    ::rmdir(home.fn_str());
  }
}
