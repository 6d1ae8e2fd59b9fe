#include "core/Init.h"
#include "core/DataFolderNames.h"
#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/QuietPeriod.h"
#include "core/RefusalLog.h"
#include "core/FolderWalk.h"
#include "core/RestartFolder.h"

#include <wx/dir.h>
#include <wx/utils.h>
#include <wx/log.h>

#include <atomic>
#include <mutex>
#include <set>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <arpa/inet.h>
#include <unistd.h>


namespace {
// A fresh view of a companion file, written back when it goes out of scope.
struct Companion : CIniBase {
  explicit Companion(const wxFileName& f) : CIniBase(f) {}
};
}  // namespace

// ---------------------------------------------------------------- one reading of Net.Ini

CNetIni::CNetIni(const wxFileName& file) : m_ini(new CIniBase(file)) {
  const int err = m_ini->ReadError();
  if (err == 0) return;
  // Whatever stands there and could not be read (the user's own file refused
  // for a moment, a link, a FIFO, a folder, one beyond its bound) tells
  // nothing of the hosts it maps: the defaults in its place are nobody's.
  const wxString path = file.GetFullPath();
  if (StandingOf(path, kIniFileLimit) == FileStanding::None) return;  // gone since: no file, as it always was
  wxString reason;
  switch (err) {
    case ELOOP: reason = "it is a symbolic link, not a regular file"; break;
    case EINVAL:
    case EISDIR: reason = "it is no regular file"; break;
    case EFBIG: reason = wxString::Format("it is larger than %lld bytes", (long long)kIniFileLimit); break;
    default: reason = strerror(err);
  }
  m_unread = wxString::Format("The network settings file %s could not be read (%s): no session or dial runs on "
                              "values that were not read from it. It is read again at the next session",
                              path, reason);
}

bool CNetIni::Unread(wxString* why) const {
  if (why) *why = m_unread;
  return !m_unread.empty();
}

// ---------------------------------------------------------------- Tallora.Ini

CIniReading::CIniReading(const wxFileName& file) {
  // Read as every view of it reads it; a damaged file is set aside here, and
  // the views hold what could be kept of it (which takes its place).
  CIniBase ini(file);
  m_err = ini.ReadError();
  if (ini.Refused().empty())
    m_text = ini.Text();
  else if (ini.SetAsideAs().empty() || !ConfigText(ini, m_text))
    m_err = EBADMSG;  // damaged, and still in place: what it holds is not known
}

CInit::CInit() : CInit(nullptr) {}

CInit::CInit(t_NetIni net, t_IniReading ini)
    : CIniBase(GetAppContext().m_IniPath, ini ? &ini->Text() : nullptr, ini ? ini->Error() : 0),
      m_NetIni(std::move(net)) {
  CAppContext& app = GetAppContext();
  m_MailPath = app.m_DataPath;
  m_IniFile = app.m_IniPath;
  m_NetIniFile = app.m_NetIniPath;
  using data_folder::kPasswordFile;
  using data_folder::kUsersFile;
  // Names that a file not read does not give are not made up: no companion
  // file is read or written then.
  if (IniUnread()) return;
  m_PasswordFile = wxFileName(m_MailPath.GetPath(), GetString(kPasswordFile.section, kPasswordFile.key, "", 256));
  m_UsersFile = wxFileName(m_MailPath.GetPath(), GetString(kUsersFile.section, kUsersFile.key, "", 256));
}

bool CInit::IniUnread(wxString* why) const {
  if (!Unread()) return false;
  if (why)
    *why = RefusedFileText(m_IniFile.GetFullPath(), ReadError(), kIniFileLimit) +
           ": the local users and the folders it names are not known, so no mail is sent, received or delivered "
           "and nothing is written or removed on values that were not read from it. It is read again at the next "
           "session";
  return true;
}

bool CInit::MayActOnIni(const wxString& what) {
  wxString why;
  if (!IniUnread(&why)) return true;
  if (FirstInLogSession("CInit unread " + what))
    AppLogLine("CInit", 0, wxString::Format("ERROR: %s was not done: %s.", what, why));
  return false;
}

CInit::~CInit() {}

t_NetIni CInit::NetIni() {
  if (!m_NetIni) m_NetIni = std::make_shared<const CNetIni>(m_NetIniFile);
  return m_NetIni;
}

void CInit::SetRelay(bool relay) { SetString("SMTP", "Relay", relay ? "1" : "0"); }
void CInit::RelayNetAddr(const wxString& addr) { SetString("SMTP", "RelayNetAddr", addr); }
void CInit::SetDomain(wxString domain) { SetString("All", "Domain0", domain); }
void CInit::SetMailPath() { SetString("All", "MailPath", m_MailPath.GetFullPath()); }
void CInit::smtpport(unsigned port) { SetString("SMTP", "Port", wxString::Format("%d", (int)port)); }
void CInit::pop3port(unsigned port) { SetString("POP3", "Port", wxString::Format("%d", (int)port)); }

t_Agent CInit::GetAgent() {
  t_Agent a;
  a.Agent = GetString("Agent", "Agent", "");
  a.Tier1Dealer = GetString("Agent", "Tier1Dealer", "");
  a.AppName = GetString("Agent", "AppName", "");
  a.CompanyName = GetString("Agent", "CompanyName", "");
  a.Domain = GetString("Agent", "Domain", "");
  a.SupEmail = GetString("Agent", "SupEmail", "");
  a.SupFax = GetString("Agent", "SupFax", "");
  a.SupTel = GetString("Agent", "SupTel", "");
  a.SupUrl = GetString("Agent", "SupUrl", "");
  return a;
}

wxString CInit::GetDomain() { return GetString("All", "Domain0", tallora_defaults::kProviderDomain, 256); }

wxFileName CInit::GetFilePath(const data_folder::IniNamed& named) {
  wxFileName f(m_MailPath.GetPath(), "");
  f.SetFullName(GetString(named.section, named.key, named.def, 256));
  return f;
}

wxFileName CInit::GetDirPath(const data_folder::IniNamed& named) {
  const char* section = named.section;
  const char* key = named.key;
  const char* def = named.def;
  // The restart folder and the outbox are purged with everything below them:
  // a name that is empty, "." or "..", or that holds a separator, would make
  // that the data folder itself or a folder outside it. Such a value is not
  // used; the default name is, and the log says so once a session.
  wxString name = GetString(section, key, def, 256);
  wxString plain = restart_files::PlainFileName(name);
  if (plain.empty() || plain != name) {
    if (FirstInLogSession(wxString::Format("CInit folder %s=%s", key, name)))
      AppLogLine("CInit", 0,
                 wxString::Format("\"%s\" [%s] %s = \"%s\" is not the name of a folder inside the data "
                                  "folder; \"%s\" is used instead.",
                                  m_IniFile.GetFullName(), section, key, name, def));
    name = def;
  }
  wxFileName f = wxFileName::DirName(m_MailPath.GetPath());
  f.AppendDir(name);
  return f;
}

wxFileName CInit::GetSpoolPath() { return m_MailPath; }
wxFileName CInit::GetTmpPath() { return GetDirPath(data_folder::kTmpDir); }
wxFileName CInit::GetInBoxPath() { return GetDirPath(data_folder::kInBox); }
wxFileName CInit::GetAppLogPath() { return GetFilePath(data_folder::kAppLog); }
wxFileName CInit::GetSMTPLogPath() { return GetFilePath(data_folder::kSMTPLog); }
wxFileName CInit::GetPopLogPath() { return GetFilePath(data_folder::kPopLog); }
wxFileName CInit::GetVspLogPath() { return GetFilePath(data_folder::kVspLog); }

bool CInit::IsRestartFiles() {
  wxDir dir(GetTmpPath().GetPath());
  if (!dir.IsOpened()) return false;
  wxString name;
  return dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN);
}

static void PurgeFolder(const wxString& folder, const std::set<wxString>& keep = std::set<wxString>()) {
  if (folder.empty() || !wxDir::Exists(folder)) return;
  wxArrayString files;
  // A link is removed as a link: what it names, wherever that is, stays.
  WalkFolder(folder, [&](const wxString& path, FolderEntry kind) {
    if (kind != FolderEntry::Folder && wxMatchWild("*.*", path.AfterLast(wxFILE_SEP_PATH), false)) files.Add(path);
    return true;
  });
  for (const wxString& f : files) {
    if (keep.find(f) != keep.end()) continue;
    const int err = UnlinkFile(f);
    // What stays is said: a mail left in the outbox still goes.
    if (err != 0 && err != ENOENT)
      AppLogLine("CInit", 0, wxString::Format("ERROR: %s could not be removed (%s); it stays", f, strerror(err)));
  }
}

void CInit::PurgeRestartFiles() { PurgeRestartState(true); }

void CInit::PurgeOutBoxAndRestartFiles() {
  PurgeOutBox();
  // The mails of a batch the server may hold left the outbox with it: what
  // settles that batch has nothing left to settle.
  PurgeRestartState(false);
}

void CInit::PurgeRestartState(bool keepUploadSettle) {
  if (!MayActOnIni("Purging the restart files")) return;
  // Restart state must survive while a transfer uses it.
  if (GetAppContext().isTransferActive()) {
    AppLogLine("CInit", 0, "Restart files not purged: a transfer is running.");
    return;
  }
  // Received mail not yet delivered, and what tells the server which block
  // it may let go, are not restart state: they stay for the next session.
  wxString folder = GetTmpPath().GetPath();
  std::set<wxString> keep = restart_files::ReceivedMailFiles(folder);
  // Nor is what tells which outgoing files left behind were sent already.
  std::set<wxString> kept = keep;
  kept.insert(wxFileName::DirName(folder).GetPathWithSep() + restart_files::kSentRecordName);
  // Nor, while the outbox stays, what settles an upload the server may hold
  // whole: without it the batch's mails would go again.
  std::set<wxString> upload;
  if (keepUploadSettle) upload = restart_files::UploadSettleFiles(folder);
  kept.insert(upload.begin(), upload.end());
  PurgeFolder(folder, kept);
  size_t messages = 0;
  for (const wxString& f : keep)
    if (!f.Contains(restart_files::kUnpackedSuffix)) ++messages;
  if (messages > 0)
    AppLogLine("CInit", 0,
               wxString::Format("Restart files purged; %u received message(s) not yet delivered were kept "
                                "for delivery at the next session.",
                                (unsigned)messages));
  const wxString map = wxFileName::DirName(folder).GetPathWithSep() + restart_files::kBatchName + restart_files::kBatchMapSuffix;
  if (upload.count(map))
    AppLogLine("CInit", 0,
               wxString::Format("Restart files purged; the last upload's map %s was kept: the server may hold that "
                                "upload, and the next session settles it, so that none of its mails goes twice.",
                                map));
}

void CInit::PurgeOutBox() {
  if (!MayActOnIni("Purging the outbox")) return;
  if (GetAppContext().isTransferActive()) {
    AppLogLine("CInit", 0, "Outbox not purged: a transfer is running.");
    return;
  }
  PurgeFolder(GetInBoxPath().GetPath());
}

bool CInit::CreateOutBoundEMail(const wxString& text, int priority) {
  // The counter numbers the mails of this run, 0 first; the hidden temporary
  // names have a serial of their own.
  static std::atomic<unsigned> counter{0};
  static std::atomic<unsigned> tempSerial{0};
  // The outbox that a file not read names is not known.
  if (!MayActOnIni("Writing a command mail into the outbox")) {
    GetAppContext().ShowNotice("Could not create mail file.", "Message");
    return false;
  }
  wxString folder = GetInBoxPath().GetPathWithSep();
  unsigned seed = (unsigned)time(nullptr);
  int random = rand_r(&seed);
  std::string bytes = MailBytes(text) + "\n";

  // The mail is written whole under a hidden name, then linked to its final
  // name: the outbox never shows half a command, and link() never replaces an
  // existing mail, so the counter plus the link tell apart mails of one second.
  wxString temp = folder + wxString::Format(".outbound-%d-%u.tmp", (int)getpid(), tempSerial++);
  int fd = ::open(temp.fn_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    bool ok = ::write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
    ok = (::close(fd) == 0) && ok;
    for (int attempt = 0; ok && attempt < 0x10000; ++attempt) {
      unsigned n = counter++;
      wxString path = folder + wxString::Format("%08X%03X%04XSM.Mail", (unsigned)time(nullptr),
                                                (unsigned)random, n);
      if (::link(temp.fn_str(), path.fn_str()) != 0) {
        if (errno == EEXIST) continue;
        break;
      }
      ::unlink(temp.fn_str());
      // Whole as it takes its name: no session waits for it to be written.
      quiet_period::WrittenWhole(path);
      m_LastOutBound = path;
      if (priority == 1) {
        PurgeRestartFiles();
        GetAppContext().GetTheRegistry()->SetHighPriorityMesg();
      }
      return true;
    }
    ::unlink(temp.fn_str());
  }
  GetAppContext().ShowNotice("Could not create mail file.", "Message");
  return false;
}

// ---------------------------------------------------------------- local users

wxString CInit::GetPassword(const wxString& user) {
  if (IniUnread()) return wxEmptyString;
  Companion pw(m_PasswordFile);
  return pw.GetString("Passwords", user, "...", 255);
}

wxArrayString CInit::GetUserNames(bool* whole) {
  // Which file lists them is not known.
  if (IniUnread()) {
    if (whole) *whole = false;
    return wxArrayString();
  }
  // None named: none listed (the data folder is no password file).
  if (m_PasswordFile.GetFullName().empty()) {
    if (whole) *whole = true;
    return wxArrayString();
  }
  wxArrayString names = GetArrayString("Passwords", m_PasswordFile, whole);
  // No local user, in any letter case.
  for (int i; (i = names.Index("Postmaster", false)) != wxNOT_FOUND;) names.RemoveAt((size_t)i);
  if (names.empty()) return names;
  // A user listed under a name of the data folder's own (put there by hand,
  // or before the name was the data folder's) would have his mail delivered
  // into that file's or folder's path: he is no local user. The log names
  // him once a session.
  const wxArrayString inUse = data_folder::NamesInUse(this);
  for (size_t k = names.size(); k-- > 0;) {
    if (!data_folder::TakesANameInUse(names[k], inUse)) continue;
    if (FirstInLogSession("CInit user " + names[k]))
      AppLogLine("CInit", 0,
                 wxString::Format("ERROR: the local user \"%s\" of %s is refused: a file or folder of the data "
                                  "folder has that name. No mail is received or delivered for him; rename him in "
                                  "%s to use him.",
                                  names[k], m_PasswordFile.GetFullPath(), m_PasswordFile.GetFullName()));
    names.RemoveAt(k);
  }
  return names;
}

namespace {
// What our reader reads in the data file `path`: its entries, as they stand,
// however damaged (a line it cannot read is passed over). None when it
// cannot be read.
std::vector<IniEntry> EntriesOf(const wxString& path) {
  std::string bytes;
  std::vector<size_t> unreadable;
  if (!ReadDataFile(path, bytes, "CInit", kIniFileLimit)) return {};
  return ReadIniText(bytes, false, unreadable);
}

// A value as far as its first control character: damage past a name.
wxString UpToControl(const wxString& value) {
  wxString out;
  for (wxUniChar c : value) {
    if (c < 0x20 || c == 0x7F) break;
    out += c;
  }
  return out.Strip(wxString::both);
}
}  // namespace

wxArrayString CInit::UsersLostToDamage(const wxArrayString& users, wxString* copy) {
  wxArrayString lost;
  if (IniUnread()) return lost;
  std::set<wxString> now;
  for (const wxString& u : users) now.insert(u.Lower());
  now.insert("postmaster");
  const wxString folder = m_MailPath.GetPath();
  // Each copy, and the password file whose users it stands for: a copy of the
  // password file for itself; a copy of "Tallora.Ini" for the password file
  // it named, and that file's own copies, when that is another than the one
  // in use.
  std::vector<std::pair<wxString, wxString>> sources;  // the file read, and the copy it stands for
  for (const wxString& c : SetAsideCopies(folder, m_PasswordFile.GetFullName())) sources.emplace_back(c, c);
  for (const wxString& c : SetAsideCopies(folder, m_IniFile.GetFullName())) {
    for (const IniEntry& e : EntriesOf(c)) {
      if (e.section.CmpNoCase(data_folder::kPasswordFile.section) != 0 ||
          e.name.CmpNoCase(data_folder::kPasswordFile.key) != 0)
        continue;
      const wxString named = restart_files::PlainFileName(UpToControl(e.value));
      if (named.empty() || named == m_PasswordFile.GetFullName()) continue;
      sources.emplace_back(wxFileName(folder, named).GetFullPath(), c);
      for (const wxString& cc : SetAsideCopies(folder, named)) sources.emplace_back(cc, c);
    }
  }
  for (const auto& source : sources) {
    for (const IniEntry& e : EntriesOf(source.first)) {
      const wxString name = UpToControl(e.name);
      if (e.section.CmpNoCase("Passwords") != 0 || name.empty() || !now.insert(name.Lower()).second) continue;
      lost.Add(name);
      if (copy && copy->empty()) *copy = source.second;
    }
  }
  return lost;
}

void CInit::UpdatePasswordEnt(const wxString& user, const wxString& password) {
  if (!MayActOnIni("Saving the password of the local user \"" + user + "\"")) return;
  Companion pw(m_PasswordFile);
  pw.SetString("Passwords", user, password);
}

void CInit::DelPasswordEnt(const wxString& user) {
  if (!MayActOnIni("Removing the local user \"" + user + "\"")) return;
  Companion pw(m_PasswordFile);
  pw.DeleteEntry("Passwords/" + user, true);
}

void CInit::UpdateUserCount(int count) {
  if (!MayActOnIni("Saving the list of local users")) return;
  Companion users(m_UsersFile);
  users.SetString("User", "Count", wxString::Format("%d", count));
}

void CInit::UpdateUser(int index, const wxString& name) {
  if (!MayActOnIni("Saving the list of local users")) return;
  Companion users(m_UsersFile);
  users.SetString("User", wxString::Format("User%d", index), name);
}

void CInit::UpdateUsers(wxArrayString& names) {
  // One write of the users file for the whole list.
  if (!MayActOnIni("Saving the list of local users")) return;
  Companion users(m_UsersFile);
  users.SetString("User", "Count", wxString::Format("%d", (int)names.size()));
  for (size_t i = 0; i < names.size(); ++i) users.SetString("User", wxString::Format("User%d", (int)i), names[i]);
}

void CInit::AddUser(const wxString& user, const wxString& password) {
  UpdatePasswordEnt(user, password);
  SyncUsersFile();
}

void CInit::SyncUsersFile() {
  // The users file follows the password file: from reading the names to
  // writing them no other writer of the users file comes between, so the last
  // one to write has read every user added before it.
  std::lock_guard<std::recursive_mutex> lock(FileUpdateLock(m_UsersFile.GetFullPath()));
  bool whole;
  wxArrayString names = GetUserNames(&whole);
  // A password file that could not be read lists nobody: written from it,
  // the users file would lose every user.
  if (!whole) return;
  UpdateUsers(names);
}

void CInit::ReplaceUser(const wxString& oldUser, const wxString& newUser, const wxString& password) {
  if (!MayActOnIni("Saving the local user \"" + newUser + "\"")) return;
  {
    // Read, compare and write under the file's lock, in one write: a reader
    // never finds the user missing, and nothing is written when nothing changes.
    std::lock_guard<std::recursive_mutex> lock(FileUpdateLock(m_PasswordFile.GetFullPath()));
    Companion pw(m_PasswordFile);
    wxString oldEntry, newEntry;  // as spelled in the file
    for (const wxString& u : pw.ListSection("Passwords")) {
      if (!oldUser.empty() && u.CmpNoCase(oldUser) == 0) oldEntry = u;
      if (!newUser.empty() && u.CmpNoCase(newUser) == 0) newEntry = u;
    }
    // The old entry goes when its name differs, in spelling too: the file
    // matches names without regard to case, and the entry takes the one given.
    if (!oldEntry.empty() && oldEntry != newUser) pw.DeleteEntry("Passwords/" + oldEntry, newUser.empty());
    if (!newUser.empty() && (newEntry != newUser || pw.GetString("Passwords", newUser, "", 0) != password))
      pw.SetString("Passwords", newUser, password);
  }
  SyncUsersFile();
}

// ---------------------------------------------------------------- Net.Ini names

namespace {
// The names of a section, in file order, the empty one left out.
wxArrayString NamesOf(CIniBase& ini, const char* section) {
  wxArrayString out;
  for (const wxString& n : ini.ListSection(section))
    if (!n.empty()) out.Add(n);
  return out;
}
}  // namespace

wxArrayString CInit::GetArrayString(const char* section, const wxFileName& file, bool* whole) {
  Companion ini(file);
  if (whole) *whole = !ini.Unread();
  return NamesOf(ini, section);
}

wxArrayString CInit::NetIniNames(const char* section) {
  return NetIni()->Look([&](CIniBase& net) { return NamesOf(net, section); });
}

wxArrayString CInit::GetHosts() { return NetIniNames("HOSTS"); }
wxArrayString CInit::GetPorts() { return NetIniNames("PORTS"); }
wxArrayString CInit::GetBriskoProxyHosts() { return NetIniNames("BRISKO"); }

wxString CInit::GetHost(const wxString& name) {
  wxString h = name.empty() ? wxString()
                            : NetIni()->Look([&](CIniBase& net) { return net.GetString("HOSTS", name, name, 256); });
  return h.empty() ? wxString(tallora_defaults::kDefaultMailHost) : h;
}

wxString CInit::GetBriskoPorxyHostIP(const wxString& name) {
  wxString h = name.empty() ? wxString()
                            : NetIni()->Look([&](CIniBase& net) { return net.GetString("BRISKO", name, name, 256); });
  return h.empty() ? wxString(tallora_defaults::kDefaultProxyHost) : h;
}

wxString CInit::GetBriskoProxyHost(const wxString& host) {
  for (const wxString& name : GetBriskoProxyHosts())
    if (GetBriskoPorxyHostIP(name) == host) return name;
  return wxEmptyString;
}

// ---------------------------------------------------------------- connection types

bool CInit::GetISPS(CMapStringToInt& nameToNumber, CMapIntToString& numberToName) {
  nameToNumber.clear();
  numberToName.clear();
  return NetIni()->Look([&](CIniBase& net) {
    if (!net.HasGroup("ISPS")) return false;
    for (const wxString& key : net.ListSection("ISPS")) {
      long number = 0;
      if (!key.ToLong(&number)) number = 0;
      wxString name = net.GetString("ISPS", key, "");
      nameToNumber[name] = (int)number;
      numberToName[(int)number] = name;
    }
    return !nameToNumber.empty();
  });
}

int CInit::GetISPType(const wxString& name) {
  CMapStringToInt byName;
  CMapIntToString byNumber;
  if (!GetISPS(byName, byNumber)) return -1;
  CMapStringToInt::iterator it = byName.find(name);
  return it == byName.end() ? 0 : it->second;
}

wxString CInit::GetISPType(int number) {
  CMapStringToInt byName;
  CMapIntToString byNumber;
  if (!GetISPS(byName, byNumber)) return wxEmptyString;
  CMapIntToString::iterator it = byNumber.find(number);
  return it == byNumber.end() ? wxString() : it->second;
}

wxString CInit::GetISPType() { return GetISPType(GetAppContext().GetTheRegistry()->m_DUN.type); }

wxString CInit::NetIniValue(const wxString& type, const wxString& key, bool* found) {
  const wxString path = wxString::Format("/%s/%s", type, key);
  return NetIni()->Look([&](CIniBase& net) {
    if (found) *found = net.HasEntry(path);
    return net.Read(path, wxString());
  });
}

bool CInit::GetISPVals(int type, wxString& user, wxString& password, wxString& dialno, bool& override) {
  wxString name = GetISPType(type);
  if (name.empty()) return false;
  bool found;
  wxString v = NetIniValue(name, "username", &found);
  if (found) user = v;
  v = NetIniValue(name, "password", &found);
  if (found) password = v;
  v = NetIniValue(name, "dialno", &found);
  if (found) dialno = v;
  override = NetIniValue(name, "override").CmpNoCase("no") != 0;
  // A copy: dials read this on worker threads while the settings may change.
  const t_Settings reg = GetAppContext().GetTheRegistry()->GetCopy();
  user.Replace("$identity", reg.m_Gateway.username);
  password.Replace("$password", reg.m_Gateway.password);
  return true;
}

static wxString LocalIPv4() {
  char host[256] = {0};
  if (gethostname(host, sizeof host - 1) != 0) return wxEmptyString;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return wxEmptyString;
  char buf[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, buf, sizeof buf);
  freeaddrinfo(res);
  return buf;
}

bool CInit::GetISPIPDialVals(int type, wxString& chat, wxString& dischat, wxString& ipdialno, int& port) {
  wxString name = GetISPType(type);
  if (name.empty()) return false;
  bool found;
  wxString v = NetIniValue(name, "ipdialno", &found);
  if (found) ipdialno = v;
  if (ipdialno.empty()) return false;
  chat = NetIniValue(name, "ipdialchat");
  dischat = NetIniValue(name, "ipdischat");
  long p = 0;
  if (!NetIniValue(name, "ipdialport").ToLong(&p)) p = 0;
  port = (int)p;
  wxString dialno = NetIniValue(name, "dialno");
  const t_Settings reg = GetAppContext().GetTheRegistry()->GetCopy();
  if (reg.m_DUN.dialoveride) dialno = reg.m_DUN.phonenum;
  chat.Replace("$identity", reg.m_Gateway.username);
  chat.Replace("$password", reg.m_Gateway.password);
  chat.Replace("$dialno", dialno);
  if (chat.Contains("$localip")) chat.Replace("$localip", LocalIPv4());
  return true;
}

bool CInit::GetISPIPDialVals(wxString& chat, wxString& dischat, wxString& ipdialno, int& port) {
  return GetISPIPDialVals(GetAppContext().GetTheRegistry()->GetCopy().m_DUN.type, chat, dischat, ipdialno, port);
}

bool CInit::IsIPDial(int type) {
  wxString a, b, c;
  int p = 0;
  return GetISPIPDialVals(type, a, b, c, p);
}

bool CInit::IsIPDial() { return IsIPDial(GetAppContext().GetTheRegistry()->GetCopy().m_DUN.type); }

int CInit::GetISPProto(int type) {
  wxString name = GetISPType(type);
  if (name.empty()) return 0;
  wxString proto = NetIniValue(name, "ipproto");
  if (proto == "ccp") return PROTO_CCP;
  if (proto == "at") return PROTO_AT;
  if (proto == "network") return PROTO_NETWORK;
  return PROTO_DUN;
}

bool CInit::IsNetwork(int type) { return GetISPProto(type) == PROTO_NETWORK; }

static int TimeoutValue(const wxString& text) {
  if (text.empty()) return -1;
  long v = 0;
  return text.ToLong(&v) ? (int)v : 0;
}

bool CInit::GetISPTimeOuts(int type, int& connect, int& xfer) {
  wxString name = GetISPType(type);
  if (name.empty()) return false;
  connect = TimeoutValue(NetIniValue(name, "ipconto"));
  xfer = TimeoutValue(NetIniValue(name, "ipxferto"));
  return true;
}

int CInit::GetISPIPBufSz() {
  wxString name = GetISPType();
  if (name.empty()) return 1024;
  wxString v = NetIniValue(name, "ipbufsz");
  if (v.empty()) return 1024;
  long n = 0;
  return v.ToLong(&n) ? (int)n : 0;
}

wxString CInit::GetISPItem(const wxString& key) {
  return NetIni()->Look([&](CIniBase& net) { return net.GetString("ISP", key, "...", 255); });
}

wxString CInit::GetISPNum(unsigned n) { return GetISPItem(wxString::Format("Num%u", n)); }
wxString CInit::GetISPPasswd(unsigned n) { return GetISPItem(wxString::Format("ID%u", n)); }
wxString CInit::GetISPUser(unsigned n) { return GetISPItem(wxString::Format("Name%u", n)); }
