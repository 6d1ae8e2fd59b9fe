// Local delivery: the robot's look at a received message, the duplicate check by
// an MD5 message id, the recipients among the logged-in user and its "+"
// addresses, and the copy into a user's, a crew sub-account's or a file-transfer
// account's folder; the mail kept for the next session; and the record of
// delivered mail that both transfer modes share.
#include "transfer/Mail.h"

#include "core/AppContext.h"
#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/RefusalLog.h"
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

// The record: lines "S <n>", the number of its user's sessions counted so
// far (the greatest counts; each session appends its own), and one line an
// entry, "<session> <digest> <announced name>", the session the message
// last came in (the greatest counts). Announced names hold no blank or line
// break (the file list and the block's index split on them).
std::string RecordLine(int64_t session, const std::string& key) {
  return std::to_string((long long)session) + " " + key + "\n";
}
std::string RecordSessionLine(int64_t session) { return "S " + std::to_string((long long)session) + "\n"; }
// An earlier release stamped the record's entries, and the intents' settled
// copies, with the time they came (seconds since 1970, past this since
// 2001); no count of sessions reaches it. Such an entry is read as come in
// the session that reads it: its age is not known, and a month without a
// session must not drop it.
constexpr int64_t kTimeStamps = 1000000000;
// Lines of the record that no longer count, which it may hold whatever the
// number of those that do before it is written whole again.
constexpr size_t kRecordStaleLines = 1000;

// Sets aside a restart file of the transfer that its writer refuses and that
// is no file of this user's (NotTheUsersFile): another user's too, which kept
// in place would refuse the transfer's work at every session.
wxString SetAside(const wxString& path, const wxString& why) { return SetAsideDamagedFile("Mail", path, why, true); }

// Settles a restart file that its reader failed on (SettleUnreadFile): what
// is no file of this user's goes aside, and a new file begins; this user's
// own file that one open refused or a read failed on is a passing failure,
// and stays for the next session to read. True when the reader may start
// empty.
bool StartsEmpty(const wxString& path, int err, const wxString& why) {
  switch (SettleUnreadFile("Mail", path, err, why, restart_files::kJournalLimit, true)) {
    case UnreadFile::Missing:
    case UnreadFile::SetAside:
      return true;
    case UnreadFile::Stuck:
    case UnreadFile::Kept:
      break;
  }
  return false;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= line.size()) {
    size_t blank = line.find(' ', pos);
    if (blank == std::string::npos) blank = line.size();
    out.push_back(line.substr(pos, blank - pos));
    pos = blank + 1;
  }
  return out;
}

}  // namespace

wxString CMail::SafeFileName(const wxString& name) { return restart_files::PlainFileName(name); }

wxString CMail::MailFileName(const wxString& name) {
  wxString plain = SafeFileName(name);
  size_t dots = 0;
  while (dots < plain.length() && plain[dots] == '.') ++dots;
  return plain.Mid(dots);
}

t_BigMailNotificationEnum CMail::BigMailHook(const wxString& path, bool& keep) {
  keep = false;
  IMailRobotHook* hook = GetMailRobotHook();
  if (!hook) return BIGMAIL_NOTIFY_ALL;
  int r = hook->BigMailHook(path);
  if (r == kRobotKeepForNextSession) {
    keep = true;
    NoteShortfall(wxString::Format("a robot notice stays in %s for the next session (the held-mail list could not "
                                   "be read)",
                                   m_TmpPath.GetPath()));
    return BIGMAIL_NOTIFY_NONE;
  }
  if (r == BIGMAIL_NOTIFY_PRIMARY) return BIGMAIL_NOTIFY_PRIMARY;
  if (r == BIGMAIL_NOTIFY_NONE) return BIGMAIL_NOTIFY_NONE;
  return BIGMAIL_NOTIFY_ALL;
}

void CMail::ParseMailHeader(const wxString& path, const wxString& user,
                            CMapStringToString& recipients, wxString& id) {
  recipients.clear();
  CMailHeaderReader in(path, kMailFileLimit, CMailLineReader::kMaxLine);
  if (!in.IsOpened()) return;
  // Fields as a mail reader reads them ("To :" is a To field, a lone CR is
  // text of its line); the values as they were always taken, so that the id
  // of a mail stays what it was.
  std::string D, R, S, name, value;
  // Received mail is read as a mail reader reads it, address by address, and
  // each address field on its own: one address the reader cannot take never
  // drops the others.
  const std::string u = Lower(WxToBytes(user));
  CMapStringToString inToCc;
  auto take = [&u](const std::string& field, CMapStringToString& into) {
    for (const rfc822address& a : ReceivedMailboxes(field)) {
      const std::string& local = a.localpart;
      if (u.empty() || local.size() < u.size()) continue;
      if (Lower(local.substr(0, u.size())) != u) continue;
      if (local.size() != u.size() && local[u.size()] != '+') continue;
      into[BytesToWx(local)] = BytesToWx(a.domain);
    }
  };
  auto afterBlank = [](const std::string& v) { return !v.empty() && (v[0] == ' ' || v[0] == '\t') ? v.substr(1) : v; };
  while (in.Next(name, value)) {
    if (CMailHeaderReader::NameIs(name, "Subject")) {
      S += afterBlank(value);
    } else if (CMailHeaderReader::NameIs(name, "Delivered-To")) {
      D = Lower(afterBlank(value));
    } else if (CMailHeaderReader::NameIs(name, "To") || CMailHeaderReader::NameIs(name, "Cc")) {
      R += Lower(value) + ",";
      take(Lower(value), inToCc);
    }
  }
  if (!R.empty() && R.back() == ',') R.pop_back();

  // The id covers the recipients, the subject and the whole body, fed piece by
  // piece so that a large message is never held whole.
  CMD5 md5;
  md5.Update(reinterpret_cast<const unsigned char*>(D.data()), (unsigned)D.size());
  md5.Update(reinterpret_cast<const unsigned char*>(R.data()), (unsigned)R.size());
  md5.Update(reinterpret_cast<const unsigned char*>(S.data()), (unsigned)S.size());
  // The body's lines without their ends, a lone CR counted as one.
  std::string L;
  while (in.Body().ReadLine(L)) {
    L.erase(std::remove(L.begin(), L.end(), '\r'), L.end());
    md5.Update(reinterpret_cast<const unsigned char*>(L.data()), (unsigned)L.size());
  }
  md5.Finalize();
  id = md5.HexDigest();

  if (D.empty())
    recipients = inToCc;
  else
    take(D, recipients);
}

bool CMail::DoLocalDelivery(const wxString& path, const wxString& user, const wxString& name,
                            t_BigMailNotificationEnum notify) {
  wxString id;
  return DeliverMessage(path, user, name, notify, id);
}

bool CMail::DeliverMessage(const wxString& path, const wxString& user, const wxString& name,
                           t_BigMailNotificationEnum notify, wxString& id) {
  m_Landed.clear();
  m_bHeld = false;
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
  const std::string idBytes = WxToBytes(id);
  auto first = m_MsgIds.find(idBytes);
  if (first != m_MsgIds.end()) {
    // Already handled in this download: the repeat is let go with the rest,
    // and the log says which mail it was.
    wxString why = !first->second.empty()
                       ? wxString::Format("the same mail came before in this download as %s", first->second)
                       : wxString("an earlier pass over this download, which stopped before its end, handled it");
    Log(wxString::Format("%s (\"%s\" from %s) is not delivered again: %s", name, GetSubject(path), GetFrom(path),
                         why));
    return true;
  }
  m_MsgIds[idBytes] = name;
  std::vector<wxString> targets;
  if (recipients.empty() || notify != BIGMAIL_NOTIFY_ALL) {
    targets.push_back(user);
  } else {
    for (CMapStringToString::iterator it = recipients.begin(); it != recipients.end(); ++it) {
      // Recipient keys are lower case; the user's folder is spelt as in the
      // password file, so the main part takes the logged-in user's spelling.
      wxString key = it->first;
      if (key.length() >= user.length() && key.Left(user.length()).IsSameAs(user, false))
        key = user + key.Mid(user.length());
      targets.push_back(key);
    }
  }
  std::sort(targets.begin(), targets.end());
  // A sub-account list read only in part cannot tell whether a tag is a
  // crew member's account that the damage lost: that copy is held back, and
  // the mail with it, rather than given to the main user.
  wxString heldFor;
  for (auto it = targets.begin(); it != targets.end();) {
    if (m_SubAccounts.Knows(*it) || LandingOf(*it).unpack) {
      ++it;
      continue;
    }
    heldFor += (heldFor.empty() ? "" : ", ") + *it;
    it = targets.erase(it);
  }
  // Several names may lead to one folder (a tag that is no account goes to
  // the user's): the folder gets one copy, made, counted and logged under
  // the first of them, the user's own name before its tags. An earlier pass
  // recorded the folders its copies went to (RecordedFor): a folder it
  // served has the mail already, whichever name leads there now, and one a
  // name leads to only since (a tag that became an account) has not.
  m_MailFolders.clear();
  const auto recorded = m_DeliveredTo.find(id);
  if (recorded != m_DeliveredTo.end())
    for (const wxString& target : targets) {
      const Landing at = LandingOf(target);
      for (const wxString& folder : recorded->second)
        if (RecordedFor(folder, target, at)) {
          m_MailFolders[at.place] = Reached{true, at.mark};
          break;
        }
    }
  bool all = true;
  m_DeliveringId = id;
  for (const wxString& target : targets)
    if (!Deliver(path, target, name)) all = false;
  m_DeliveringId.clear();
  for (const auto& folder : m_MailFolders)
    if (folder.second.made) m_DeliveredTo[id].insert(folder.second.mark);
  m_MailFolders.clear();
  // The session's last lines count the mails that are not delivered (each
  // once, however many of its copies failed), and those held.
  if (!all) m_Undelivered.insert(id);
  m_bHeld = !heldFor.empty();
  // Named once, in the session that first holds it, however often a
  // session hands it out; each session counts what it holds (Shortfalls).
  if (m_bHeld && m_Held.insert(id).second && !m_HeldBefore.count(id)) {
    const std::vector<wxString> header = GetHdrItems({"Subject: ", "From: "}, path);
    Log(wxString::Format("%s (\"%s\" from %s) is held for %s, and kept in %s for a later session: %s", name,
                         header[0], header[1], heldFor, m_TmpPath.GetPath(), m_SubAccounts.DamageText()));
  }
  return all && !m_bHeld;
}

void CMail::Mark(Landing& at, char kind) {
  at.real = PathBytes(RealFolder(at.folder.GetPath()));
  at.name = restart_files::InDataFolder(PathBytes(at.folder.GetPath()));
  at.place = BytesToWx(std::string(1, kind) + " " + at.real);
  at.mark = BytesToWx(std::string(1, kind) + "2 " + ToHex(at.name) + " " + ToHex(at.real));
}

bool CMail::RecordedFor(const wxString& recorded, const wxString& target, const Landing& at) const {
  const std::string r = WxToBytes(recorded);
  const char kind = at.unpack ? 'U' : 'S';
  if (r.size() > 3 && r[0] == kind && r[1] == '2' && r[2] == ' ') {
    std::vector<std::string> f = Fields(r.substr(3));
    std::string name, real;
    if (f.size() != 2 || !FromHex(f[0], name) || !FromHex(f[1], real)) return false;
    return (!name.empty() && name == at.name) || (!real.empty() && real == at.real);
  }
  if (r.size() > 2 && r[0] == kind && r[1] == ' ' && r[2] == '/') {
    // A real path: inside the data folder as it stands now (by the path it
    // is given, or its real one), it names the folder by its name there.
    const std::string real = r.substr(2);
    if (real == at.real) return true;
    std::string name = restart_files::InDataFolder(real);
    if (name == real) {
      const std::string data = PathBytes(RealFolder(GetAppContext().m_DataPath.GetPath())) + "/";
      if (real.size() > data.size() && real.compare(0, data.size(), data) == 0) name = real.substr(data.size());
    }
    return name != real && name == at.name;
  }
  // A recipient's name: the user's own names the user's folder; a tag may
  // have led elsewhere then.
  return recorded.Find('+') == wxNOT_FOUND && recorded == target;
}

void CMail::NoteDelivered(const wxString& entry) {
  const int blank = entry.Find(' ');
  if (blank <= 0 || (size_t)blank + 1 >= entry.length()) return;
  m_DeliveredTo[entry.Left((size_t)blank)].insert(entry.Mid((size_t)blank + 1));
}

CMail::Landing CMail::SpoolLanding(const wxString& recipient) {
  Landing at;
  at.folder = GetUserDir(recipient);
  Mark(at, 'S');
  return at;
}

CMail::Landing CMail::LandingOf(const wxString& recipient) {
  CFileTransferAccounts transfers;
  wxFileName input = transfers.GetInputPath(recipient);
  if (!input.IsOk() || input.GetPath().empty()) return SpoolLanding(recipient);
  Landing at;
  at.folder = input;
  at.unpack = true;
  Mark(at, 'U');
  return at;
}

bool CMail::Deliver(const wxString& path, const wxString& recipient, const wxString& name) {
  // While DeliverMessage hands a mail out, a folder it reached under another
  // name, or failed to, is not tried again.
  const bool handingOut = !m_DeliveringId.empty();
  auto servedBefore = [&](const Landing& at, bool& made) {
    auto seen = m_MailFolders.find(at.place);
    if (!handingOut || seen == m_MailFolders.end()) return false;
    made = seen->second.made;
    return true;
  };
  Landing at = LandingOf(recipient);
  bool made = false;
  if (servedBefore(at, made)) return made;
  // Where the copy goes instead, it stands for this folder too.
  Landing insteadOf;
  if (at.unpack) {
    CFileTransferAccounts transfers;
    wxString message;
    wxArrayString files;
    made = transfers.MimeUnpack(path, at.folder.GetPathWithSep(), message, files);
    if (!made) Log(wxString::Format("ERROR: Failed to extract attachment for %s", path));
    Log(message);
    if (made) {
      // A repeat writes the same files over them.
      for (const wxString& f : files) m_Landed.push_back(at.folder.GetPathWithSep() + f);
    } else {
      // Dropping the mail would lose it: it goes to the user's spool instead.
      Log(wxString::Format("The mail goes to the spool of %s instead", recipient.BeforeFirst('+')));
      insteadOf = at;
      at = SpoolLanding(recipient);
      if (!servedBefore(at, made)) made = CopyIntoSpool(path, recipient, name, at);
    }
  } else {
    made = CopyIntoSpool(path, recipient, name, at);
  }
  if (handingOut) {
    m_MailFolders[at.place] = Reached{made, at.mark};
    if (!insteadOf.place.empty()) m_MailFolders[insteadOf.place] = Reached{made, insteadOf.mark};
  }
  return made;
}

bool CMail::CopyIntoSpool(const wxString& path, const wxString& recipient, const wxString& name, const Landing& at) {
  const wxFileName& folder = at.folder;
  // Never a dot name, whatever an earlier session named the message.
  wxString fileName = MailFileName(name);
  if (fileName.empty()) fileName = MailFileName(wxFileName(path).GetFullName());
  if (fileName.empty()) fileName = "message";
  wxFileName target = folder;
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
  // The mail client may read the folder at any time: write under a hidden
  // name, then give it a free name, so the client only ever sees whole files
  // and a mail it has not read yet is never replaced.
  wxString part = target.GetPathWithSep() + "." + fileName + ".Mail.part";
  // A leftover of a killed run goes first, whatever it is: the copy is made
  // in a new regular file, never into something that could block or lead
  // elsewhere. Left by a run killed while it linked, it is another name of
  // a spool copy, which would keep that mail's bytes on disk once the user
  // deleted it.
  DropFile(part);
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

  // Each hidden copy is named in the intents before it is made and again once
  // it is whole, before it can take a name: should the run stop from here on,
  // the next session learns from the hidden copy whether it did.
  // Named inside the data folder, the hidden copy is found again after a
  // move of the data folder, as the folder it goes to is (its mark), which
  // the next session marks as served should the copy take its name.
  const std::string hiddenHex = ToHex(restart_files::InDataFolder(PathBytes(part)));
  const bool noted = !m_DeliveringId.empty() &&
                     AddIntent("I " + WxToBytes(m_DeliveringId) + " " + ToHex(WxToBytes(at.mark)) + " " + hiddenHex);
  wxString copyWhy;
  int out = OpenFileToWrite(part, O_WRONLY | O_CREAT | O_EXCL);
  bool ok = out >= 0 && CopyDataFile(path, out, part, "Mail", kMailFileLimit, copyWhy);
  if (out >= 0 && ::close(out) != 0) ok = false;
  ok = ok && GetSize64(part) == GetSize64(path);
  if (!copyWhy.empty()) Log(copyWhy);
  const bool whole = ok && noted && AddIntent("R " + hiddenHex);
  wxString delivered;
  int why = 0;
  for (int n = first; ok && delivered.empty() && n < kNames; ++n) {
    wxString candidate = nameOf(n);
    // The hidden name goes in the same step (or, where only a link can
    // serve, right after it). Only this process makes names in a spool.
    if (RenameNoReplace(part, candidate, true)) {
      delivered = candidate;
    } else if (errno != EEXIST) {
      why = errno;
      ok = false;
    }
  }
  if (delivered.empty() && whole && !AddIntent("X " + hiddenHex)) {
    // Kept, the hidden copy tells the next session that this copy never
    // took its name.
  } else {
    DropFile(part);
  }
  if (!ok || delivered.empty()) {
    if (why != 0 && why != EEXIST) Log(wxString::Format("%s: %s", part, strerror(why)));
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
    // Looked up once a session, as the sub-accounts are read (the checks of
    // the name read the settings); again when the folder went meanwhile.
    auto known = m_SubAccountDirs.find(lower);
    if (known != m_SubAccountDirs.end() && wxDirExists(known->second.GetPath())) return known->second;
    // A sub-account's main part is spelt as the local user; the sub part as stored.
    wxString main = user.BeforeFirst('+');
    wxString sub = lower.AfterFirst('+');
    wxFileName found = CSubAccounts::GetUserDir(dir, main + "+" + sub);
    if (found.IsOk()) m_SubAccountDirs[lower] = found;
    return found;
  }
  wxString name = user.BeforeFirst('+');
  wxString safe = SafeFileName(name);
  if (safe.empty()) safe = m_User.empty() ? wxString("Postmaster") : m_User;
  dir.AppendDir(safe);
  if (!wxDirExists(dir.GetPath())) wxMkdir(dir.GetPath(), 0700);
  return dir;
}

// ------------------------------------------------------------ kept mail

wxString CMail::JournalPath() const { return TmpDir() + m_User + restart_files::kJournalSuffix; }
wxString CMail::IdsPath() const { return TmpDir() + m_User + restart_files::kIdsSuffix; }

int CMail::OpenForAppend(const wxString& path, wxString* why, mode_t mode) {
  int fd = OpenFileToWrite(path, O_WRONLY | O_CREAT | O_APPEND, mode);
  // Why the file is refused: taken at once, as the calls below change errno.
  int err = fd < 0 ? errno : 0;
  // What stands there is nothing this program wrote: it goes aside, and a new
  // file begins.
  if (fd < 0 && NotTheUsersFile(path) &&
      !SetAside(path, RefusedFileText(path, err, kDataFileLimit, "written")).empty()) {
    fd = OpenFileToWrite(path, O_WRONLY | O_CREAT | O_APPEND, mode);
    err = fd < 0 ? errno : 0;
  }
  // A private file made earlier with wider rights is made private too.
  if (fd >= 0 && !(mode & 077)) KeepOwnerOnly(fd);
  if (fd < 0) {
    if (why) *why = RefusedFileText(path, err, kDataFileLimit, "written");
    errno = err;
  }
  return fd;
}

int CMail::OpenIdsForAppend() const { return OpenForAppend(IdsPath(), nullptr); }

CMail::TakenNames CMail::TakenMessageNames() {
  // The restart folder is shared by every user: a message kept for any of
  // them keeps its file. Another file there is a leftover of a stopped run,
  // which a new message may take, only while every journal can be read:
  // what a journal that cannot be read now, or one set aside, names is
  // known to none, and keeps its file too.
  TakenNames taken;
  std::map<wxString, restart_files::Journal> journals;
  if (!restart_files::ReadJournals(m_TmpPath.GetPath(), journals)) {
    for (const wxString& n : restart_files::FolderNames(m_TmpPath.GetPath())) taken.names.insert(n);
    return taken;
  }
  for (const auto& j : journals)
    for (const wxString& n : j.second.names)
      if (wxFileExists(TmpDir() + n)) taken.names.insert(n);
  return taken;
}

wxString CMail::FreshMessageName(const wxString& wanted, TakenNames& taken) {
  // A name from outside never leaves the restart folder and never takes one
  // of its state files or the hidden names of its writers; an unusable one
  // gets a name of this run that no earlier block used, so that its spool
  // copy stands beside theirs.
  static std::atomic<unsigned> serial{0};
  wxString name = MailFileName(wanted);
  if (name.empty() || restart_files::IsReservedName(name))
    name = wxString::Format("msg%08X%04X", (unsigned)time(nullptr), serial++);
  // Names only join the set: a suffix tried for this name before was taken
  // then and still is, so the search goes on where the last one ended. The
  // suffix never makes the name longer than the journal takes: a name it
  // drops would leave its message undelivered once the server let it go.
  if (taken.names.count(name)) {
    const wxString base = name;
    int& k = taken.next[base];
    do {
      const wxString suffix = wxString::Format("~%d", ++k);
      name = base.Left(restart_files::kMaxNameLength - suffix.length()) + suffix;
    } while (taken.names.count(name));
  }
  taken.names.insert(name);
  return name;
}

bool CMail::AddToJournal(const std::vector<wxString>& names, const std::pair<unsigned, int64_t>* block,
                         wxString& error) {
  restart_files::Journal journal;
  if (!ReadUserJournal(journal, &error)) return false;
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

bool CMail::ReadUserJournal(restart_files::Journal& journal, wxString* error) {
  if (restart_files::ReadJournal(JournalPath(), journal)) return true;
  const int err = errno;
  journal = restart_files::Journal();
  if (err == ENOENT) return true;
  const wxString why = RefusedFileText(JournalPath(), err, restart_files::kJournalLimit);
  // What stands there is no journal of this user's (this program writes
  // none its reader refuses): kept, it would keep every message received
  // from now on on the server, session after session. It goes aside, and a
  // new journal begins; what it named stays where it is, and no new message
  // takes its names (TakenMessageNames).
  if (StartsEmpty(JournalPath(), err, why)) return true;
  // This user's own journal that cannot be read now (one open refused, a
  // read failed) is never written over nor set aside: the messages it keeps
  // would be lost. New ones stay on the server, unacknowledged, until a
  // later session reads it.
  if (error) *error = why + "; the messages received stay on the server";
  errno = err;
  return false;
}

std::string CMail::CopiesMadeLines(const wxString& id) const {
  std::string made;
  if (id.empty()) return made;
  auto folders = m_DeliveredTo.find(id);
  if (folders != m_DeliveredTo.end())
    for (const wxString& folder : folders->second) made += "T " + WxToBytes(id + " " + folder) + "\n";
  if (m_bHeld) made += "H " + WxToBytes(id) + "\n";
  return made;
}

bool CMail::DeliverPending(wxString& why) {
  // What an earlier session of m_User did with its spool copies comes first:
  // what follows may deliver the same mails again. Without them, or without
  // the record of delivered mail, a mail delivered before could land again:
  // nothing of m_User's is delivered or fetched until they can be read. The
  // record counts this session of m_User's first: its entries age by it, and
  // the copies the intents settle are stamped with it.
  if (!LoadRecord(&why, true) || !SettleIntents(&why)) return false;
  // The server holds no block for this user: the last one split is settled,
  // and its sum must not be offered for another block.
  if (m_nPendingDownload == 0) DropFile(AckPath());
  // A journal refused by its reader goes aside here, before anything is
  // received: else no new message could join it. One that cannot be read now
  // keeps its messages, and new mail stays on the server.
  restart_files::Journal journal;
  if (!ReadUserJournal(journal, &why)) return false;
  ReviewSetAsideJournals();
  if (!wxFileExists(JournalPath())) return true;
  // A journal set aside may have given messages back.
  if (!ReadUserJournal(journal, &why)) return false;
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
  return DeliverJournal(journal, &why);
}

void CMail::DeliverAcknowledged() {
  if (!m_bDeliverAfterLink) {
    DeliverJournal();
    return;
  }
  if (std::find(m_DeliverLater.begin(), m_DeliverLater.end(), m_User) == m_DeliverLater.end())
    m_DeliverLater.push_back(m_User);
}

void CMail::DeliverReceived() {
  // What the session's mails asked the robot to open is opened once they
  // have all been looked at, on this thread, however the delivery ends.
  struct OpenWhenDelivered {
    CMail& mail;
    ~OpenWhenDelivered() {
      if (!mail.m_bReceivedOwed) return;
      mail.m_bReceivedOwed = false;
      if (IMailRobotHook* hook = GetMailRobotHook()) hook->SessionReceived();
    }
  } openWhenDelivered{*this};
  std::vector<wxString> users;
  users.swap(m_DeliverLater);
  struct AfterLink {
    bool& on;
    explicit AfterLink(bool& b) : on(b) { on = true; }
    ~AfterLink() { on = false; }
  } afterLink(m_bDeliveringAfterLink);
  for (const wxString& user : users) {
    m_User = user;
    // Each user's restart files as they stand now, not as the receive left
    // them: the copies an earlier pass made are settled again (the mail
    // client may have fetched some since), then the journal is read.
    restart_files::Journal journal;
    wxString why;
    bool read = SettleIntents(&why) && ReadUserJournal(journal, &why);
    if (read && !wxFileExists(JournalPath())) continue;
    if (read) {
      m_MsgIds.clear();
      read = DeliverJournal(journal, &why);
    }
    if (!read) {
      // A passing failure: the next session delivers what the journal holds.
      NoteShortfall(wxString::Format("the mail received for %s stays in %s (%s)", m_User, m_TmpPath.GetPath(), why));
      continue;
    }
    // The program's end leaves the rest for the next session, which delivers it first.
    if (!DeliveryStopped() || !wxFileExists(JournalPath())) continue;
    Log(wxString::Format("%s; the mail received for %s stays in %s, and the next session delivers it",
                         CancelText(CANCEL_PROGRAM_END), m_User, m_TmpPath.GetPath()));
    NoteShortfall(wxString::Format("the mail received for %s stays in %s until the next session", m_User,
                                   m_TmpPath.GetPath()));
  }
}

bool CMail::DeliveryStopped() const {
  return m_bDeliveringAfterLink ? m_bProgramEnding.load() : m_bAbort.load();
}

void CMail::DeliverReceivedQuietly() noexcept {
  try {
    DeliverReceived();
  } catch (...) {
  }
}

void CMail::ReviewSetAsideJournals() {
  const wxString folder = m_TmpPath.GetPath();
  // The names the journals that can be read list.
  auto namedNow = [&folder] {
    std::map<wxString, restart_files::Journal> journals;
    restart_files::ReadJournals(folder, journals);
    std::set<wxString> named;
    for (const auto& j : journals) named.insert(j.second.names.begin(), j.second.names.end());
    return named;
  };
  std::vector<wxString> asides;
  for (const wxString& name : restart_files::FolderNames(folder)) {
    wxString user;
    if (restart_files::IsSetAsideJournal(name, &user) && user == m_User) asides.push_back(name);
  }
  if (asides.empty()) return;
  std::sort(asides.begin(), asides.end());
  std::vector<wxString> unread;
  for (const wxString& name : asides) {
    const wxString path = TmpDir() + name;
    restart_files::Journal journal;
    // Only this user's own journal is read: never through a link, never
    // another user's file.
    if (StandingOf(path, restart_files::kJournalLimit) != FileStanding::Own ||
        !restart_files::ReadJournal(path, journal)) {
      unread.push_back(path);
      continue;
    }
    // What another journal names is that journal's (a later message may have
    // taken a name this one held), and what is gone was delivered.
    std::set<wxString> named = namedNow();
    std::vector<wxString> back;
    for (const wxString& n : journal.names)
      if (!named.count(n) && restart_files::MayBeMessage(n) && wxFileExists(TmpDir() + n)) {
        back.push_back(n);
        named.insert(n);
      }
    wxString error;
    if (!back.empty() && !AddToJournal(back, nullptr, error)) {
      Log(error);
      unread.push_back(path);
      continue;
    }
    if (!back.empty())
      Log(wxString::Format("%u message(s) that %s names are delivered now", (unsigned)back.size(), path));
    DropFile(path);
  }
  if (unread.empty()) return;
  // What they named is known to none: the messages of the folder that no
  // journal names are named here, and kept (TakenMessageNames, the purge).
  const std::set<wxString> named = namedNow();
  std::vector<wxString> stranded;
  for (const wxString& n : restart_files::FolderNames(folder))
    if (restart_files::MayBeMessage(n) && !named.count(n) && wxFileExists(TmpDir() + n)) stranded.push_back(n);
  std::sort(stranded.begin(), stranded.end());
  wxString list;
  const size_t kListed = 20;
  for (size_t i = 0; i < stranded.size() && i < kListed; ++i) list += (i ? ", " : "") + stranded[i];
  if (stranded.size() > kListed) list += wxString::Format(" and %u more", (unsigned)(stranded.size() - kListed));
  wxString journalsText;
  for (const wxString& u : unread) journalsText += (journalsText.empty() ? "" : ", ") + u;
  Log(wxString::Format("ERROR: %s, set aside as damaged, cannot be read: the mail of %s that it named is not "
                       "delivered. %s",
                       journalsText, m_User,
                       stranded.empty() ? wxString("No file of the restart folder is left that no journal names.")
                                        : wxString::Format("The files of %s that no journal names are kept: %s. "
                                                           "They stay there until it can be read or is removed.",
                                                           folder, list)));
  if (!stranded.empty())
    NoteShortfall(wxString::Format("received mail that %s named may stay undelivered in %s: %s", journalsText,
                                   folder, list));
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
  const bool ok = DigestOf(fd, hex);
  int err = errno;
  ::close(fd);
  errno = err;
  return ok;
}

bool CMail::DigestOf(int fd, std::string& hex) {
  SHA2_CTX ctx;
  SHA256Init(&ctx);
  std::vector<char> buf(65536);
  ssize_t r;
  while ((r = ReadSome(fd, buf.data(), buf.size())) > 0)
    SHA256Update(&ctx, reinterpret_cast<uint8_t*>(buf.data()), (size_t)r);
  if (r < 0) return false;
  char out[SHA256_DIGEST_STRING_LENGTH];
  SHA256End(&ctx, out);
  hex = out;
  return true;
}

wxString CMail::RecordPath() const { return TmpDir() + m_User + restart_files::kDeliveredSuffix; }

bool CMail::ReadRestartFile(const wxString& path, std::string& text, wxString* error) {
  // One line for each message a journal held, bounded alike; a refusal is
  // named in the log.
  if (ReadDataFile(path, text, "Mail", restart_files::kJournalLimit)) return true;
  const int err = errno;
  text.clear();
  const wxString why = RefusedFileText(path, err, restart_files::kJournalLimit);
  // Nothing this user's goes aside (one that cannot be set aside is kept and
  // never written over), and a new file begins.
  if (StartsEmpty(path, err, why) || NotTheUsersFile(path, restart_files::kJournalLimit)) return true;
  // This user's own file that cannot be read now stays as it is.
  if (error) *error = why;
  return false;
}

bool CMail::LoadRecord(wxString* error, bool newSession) {
  m_Record.clear();
  wxString path = RecordPath();
  std::lock_guard<std::recursive_mutex> lock(FileUpdateLock(path));
  std::string text;
  wxString why;
  // A block of a million messages adds as many entries before the next load
  // trims them: the record is bounded as the journal of such a block is.
  if (!ReadRestartFile(path, text, error)) return false;
  int64_t session = 0;
  size_t lines = 0;
  bool tidy = text.empty() || text.back() == '\n';
  std::vector<std::string> timed;  // the keys of the entries an earlier release stamped with a time
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) break;  // torn by a crash while it was written
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++lines;
    long long n = 0;
    if (line.compare(0, 2, "S ") == 0) {
      if (ParseDecimal(line.substr(2), n) && n >= 0 && n < kTimeStamps) {
        session = std::max(session, (int64_t)n);
      } else {
        tidy = false;
      }
      continue;
    }
    size_t blank = line.find(' ');
    std::string key = blank == std::string::npos ? std::string() : line.substr(blank + 1);
    if (blank == std::string::npos || !ParseDecimal(line.substr(0, blank), n) || n < 0 ||
        key.find(' ') == std::string::npos) {
      tidy = false;
      continue;
    }
    if (n >= kTimeStamps) {
      timed.push_back(key);
      continue;
    }
    int64_t& last = m_Record[key];
    last = std::max(last, (int64_t)n);
    session = std::max(session, (int64_t)n);
  }
  if (newSession) ++session;
  for (const std::string& key : timed) m_Record[key] = session;
  // What has not come for kRecordSessions sessions the server holds no more.
  for (auto it = m_Record.begin(); it != m_Record.end();)
    it = session - it->second >= kRecordSessions ? m_Record.erase(it) : std::next(it);
  if (m_Record.size() > kRecordEntries) {
    // The newest stay: a file comes again soon after its "ACK" was lost.
    std::vector<std::pair<int64_t, std::string>> byAge;
    for (const auto& e : m_Record) byAge.push_back(std::make_pair(e.second, e.first));
    std::sort(byAge.begin(), byAge.end());
    for (size_t i = 0; i + kRecordEntries < byAge.size(); ++i) m_Record.erase(byAge[i].second);
  }
  m_RecordSession = session;
  m_RecordUser = m_User;
  m_RecordKnown = true;
  // A user who never had mail has no record; once there is one, it goes on
  // counting, empty too: the intents' settled copies age by it.
  if (m_Record.empty() && text.empty() && !wxFileExists(IntentPath())) return true;
  // The record is written whole only when it must be mended (a line torn by
  // a crash, an earlier release's times) or when the lines that no longer
  // count (entries past the bounds, older counts, repeats) outnumber those
  // that do: each line appended is then written again once at most. A new
  // session is counted with one line appended, left to the page cache: lost,
  // the next session counts the same number again, and entries live a
  // session longer.
  const size_t live = m_Record.size() + 1, stale = lines > live ? lines - live : 0;
  if (tidy && timed.empty() && stale <= std::max<size_t>(live, kRecordStaleLines)) {
    if (!newSession) return true;
    const std::string line = RecordSessionLine(session);
    const int fd = OpenForAppend(path, &why);
    const bool ok = fd >= 0 && WriteAll(fd, line.data(), line.size());
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (!ok) Log(fd < 0 ? why : wxString::Format("Could not write %s: %s", path, strerror(err)));
    return true;
  }
  std::string kept = RecordSessionLine(session);
  for (const auto& e : m_Record) kept += RecordLine(e.second, e.first);
  if (!ReplaceFileDurably(path, kept, &why)) Log(wxString::Format("Could not write %s: %s", path, why));
  return true;
}

bool CMail::KnowRecordSession(wxString* why) {
  if (m_RecordKnown && m_RecordUser == m_User) return true;
  return LoadRecord(why);
}

bool CMail::InRecord(const Handled& h) const { return m_Record.count(RecordKey(h.digest, h.name)) != 0; }

bool CMail::AddToRecord(const std::vector<Handled>& handled, wxString& error, bool flush) {
  if (handled.empty()) return true;
  wxString path = RecordPath();
  std::lock_guard<std::recursive_mutex> lock(FileUpdateLock(path));
  wxString unread;
  if (!KnowRecordSession(&unread)) {
    error = unread;
    return false;
  }
  std::string lines;
  for (const Handled& h : handled) {
    std::string key = RecordKey(h.digest, h.name);
    m_Record[key] = m_RecordSession;
    lines += RecordLine(m_RecordSession, key);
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

bool CMail::RecordNow(const Handled& h) {
  wxString error;
  if (AddToRecord(std::vector<Handled>{h}, error, false)) return true;
  Log(error + "; should the server send this message again, it could be delivered again");
  return false;
}

// ------------------------------------------------------------ intents of spool copies

wxString CMail::IntentPath() const { return TmpDir() + m_User + restart_files::kIntentSuffix; }

bool CMail::AddIntent(const std::string& line) {
  wxString why;
  int fd = OpenForAppend(IntentPath(), &why);
  std::string text = line + "\n";
  // Left to the page cache: a killed run loses nothing written. What a
  // failed write left of its line goes, so that the file holds whole lines:
  // ClearIntents reads back the lines added.
  struct stat st;
  const bool sized = fd >= 0 && ::fstat(fd, &st) == 0;
  bool ok = sized && WriteAll(fd, text.data(), text.size());
  int err = errno;
  if (sized && !ok) (void)::ftruncate(fd, st.st_size);
  if (fd >= 0) ::close(fd);
  if (!ok) {
    if (fd >= 0) why = wxString::Format("Could not write %s: %s", IntentPath(), strerror(err));
    Log(why + "; should this session stop now, a mail the mail client fetched could be delivered again");
    return false;
  }
  m_IntentsAdded = true;
  return true;
}

bool CMail::SettleIntents(wxString* error) {
  m_SettledIntents.clear();
  m_IntentsAdded = false;
  m_KeptInJournal.clear();
  const wxString path = IntentPath();
  std::string text;
  wxString why;
  // Unread, a mail the mail client fetched could be delivered again.
  if (!ReadRestartFile(path, text, error)) return false;
  // The copies settled live as long as the record's entries: by its sessions.
  if (!KnowRecordSession(error)) return false;
  const int64_t now = m_RecordSession;
  std::map<std::string, int64_t> made;  // "<id> <place>" -> the session it was settled in
  // The last copy made under each hidden name: "I" before it is made, "R"
  // once it is whole and may take its name, "X" when it was given up.
  struct Copy {
    std::string key;
    bool whole, given_up;
  };
  std::map<std::string, Copy> last;
  std::vector<std::string> order;  // hidden names in the order first met
  // Only a hidden copy of a spool of the data folder, as Deliver names it, is
  // looked at or removed, whatever the file says.
  const std::string data = PathBytes(GetAppContext().m_DataPath.GetPathWithSep());
  auto hiddenCopy = [&](const std::string& p) {
    static const std::string tail = ".Mail.part";
    size_t slash = p.rfind('/');
    if (p.size() <= data.size() || p.compare(0, data.size(), data) != 0) return false;
    for (size_t from = data.size(); from <= p.size();) {
      size_t end = p.find('/', from);
      if (end == std::string::npos) end = p.size();
      const std::string part = p.substr(from, end - from);
      if (part.empty() || part == "." || part == "..") return false;
      from = end + 1;
    }
    return p[slash + 1] == '.' && p.size() - slash - 1 > tail.size() + 1 &&
           p.compare(p.size() - tail.size(), tail.size(), tail) == 0;
  };
  // A hidden copy is named inside the data folder (an earlier release gave
  // its full path, which names it while the data folder stands there).
  auto hiddenName = [&](const std::string& hex, std::string& p) {
    if (!FromHex(hex, p) || p.empty()) return false;
    p = restart_files::FromDataFolder(p);
    return true;
  };
  SplitLines(text, [&](const std::string& line) {
    std::vector<std::string> f = Fields(line);
    std::string recipient, part;
    if (f.size() == 4 && f[0] == "D" && FromHex(f[3], recipient)) {
      long long when = 0;
      if (!ParseDecimal(f[1], when)) return;
      if (when >= kTimeStamps) when = now;
      if (now - when >= kRecordSessions) return;
      int64_t& w = made[f[2] + " " + recipient];
      w = std::max(w, (int64_t)when);
    } else if (f.size() == 4 && f[0] == "I" && FromHex(f[2], recipient) && hiddenName(f[3], part) &&
               hiddenCopy(part)) {
      auto it = last.find(part);
      if (it == last.end()) order.push_back(part);
      // A new copy under the same hidden name is begun only once the one
      // before has taken its name or was given up.
      else if (it->second.whole && !it->second.given_up) made[it->second.key] = now;
      last[part] = Copy{f[1] + " " + recipient, false, false};
    } else if (f.size() == 2 && (f[0] == "R" || f[0] == "X") && hiddenName(f[1], part)) {
      auto it = last.find(part);
      if (it == last.end()) return;
      if (f[0] == "R") it->second.whole = true;
      else it->second.given_up = true;
    }
  });
  std::vector<std::string> drop;  // hidden copies that go once the settle is on disk
  for (const std::string& part : order) {
    const Copy& c = last[part];
    struct stat st;
    if (::lstat(part.c_str(), &st) != 0) {
      // Gone with the step that named the copy: delivered, whether the mail
      // client has fetched it since or not.
      if (errno == ENOENT && c.whole && !c.given_up) made[c.key] = now;
      continue;
    }
    // Linked where the hidden name could not go in the same step: a second
    // name means the copy took its own.
    if (c.whole && !c.given_up && S_ISREG(st.st_mode) && st.st_nlink > 1) made[c.key] = now;
    drop.push_back(part);
  }
  if (made.size() > kRecordEntries) {
    std::vector<std::pair<int64_t, std::string>> byAge;
    for (const auto& e : made) byAge.push_back(std::make_pair(e.second, e.first));
    std::sort(byAge.begin(), byAge.end());
    for (size_t i = 0; i + kRecordEntries < byAge.size(); ++i) made.erase(byAge[i].second);
  }
  std::string settled;
  for (const auto& e : made) {
    size_t blank = e.first.find(' ');
    settled += "D " + std::to_string((long long)e.second) + " " + e.first.substr(0, blank) + " " +
               ToHex(e.first.substr(blank + 1)) + "\n";
    NoteDelivered(BytesToWx(e.first));
  }
  if (settled != text) {
    // The settle is on disk before any hidden copy goes: a hidden copy gone
    // would otherwise read as a copy delivered.
    bool written = settled.empty() ? (DropFile(path), !wxFileExists(path)) : ReplaceFileDurably(path, settled, &why);
    if (!written) {
      Log(wxString::Format("Could not write %s: %s", path, why));
      return true;
    }
  }
  m_SettledIntents = settled;
  for (const std::string& part : drop) {
    Log(wxString::Format("Removing %s, left by a session that stopped before it was delivered",
                         BytesToWx(part)));
    DropFile(BytesToWx(part));
  }
  return true;
}

void CMail::ClearIntents(const std::set<wxString>& keptNow) {
  if (!m_IntentsAdded) return;
  std::set<wxString> kept = keptNow;
  kept.insert(m_KeptInJournal.begin(), m_KeptInJournal.end());
  // What settled an earlier session's copies goes with the mail, once its
  // handling here is on disk as well; a kept mail keeps it.
  std::string settled, added;
  SplitLines(m_SettledIntents, [&](const std::string& line) {
    std::vector<std::string> f = Fields(line);
    if (f.size() == 4 && (m_MsgIds.find(f[2]) == m_MsgIds.end() || kept.count(BytesToWx(f[2]))))
      settled += line + "\n";
  });
  // A kept mail's own lines stay in the order they were written, which the
  // settle reads them in.
  if (!kept.empty() && !KeptIntentLines(kept, added)) return;
  const std::string text = settled + added;
  const wxString path = IntentPath();
  wxString why;
  bool written = text.empty() ? (DropFile(path), !wxFileExists(path)) : ReplaceFileDurably(path, text, &why);
  if (!written) {
    Log(wxString::Format("Could not write %s: %s", path, why));
    return;
  }
  m_SettledIntents = settled;
  // Left, they are looked at again once the mail is handled.
  m_IntentsAdded = !added.empty();
}

bool CMail::KeptIntentLines(const std::set<wxString>& kept, std::string& lines) {
  // The file holds the settled lines, then those added since, whole (see
  // AddIntent): it is read back rather than each line kept in memory for
  // every mail of a block.
  const wxString path = IntentPath();
  std::string text;
  wxString why;
  if (!ReadWholeFile(path, text, restart_files::kJournalLimit, &why)) {
    Log(why + "; it is kept as it is");
    return false;
  }
  if (text.compare(0, m_SettledIntents.size(), m_SettledIntents) != 0) {
    Log(wxString::Format("%s was changed during the session; it is kept as it is", path));
    return false;
  }
  // The hidden copies (by their names in hex) whose last "I" line is a kept mail's.
  std::set<std::string> parts;
  SplitLines(text.substr(m_SettledIntents.size()), [&](const std::string& line) {
    std::vector<std::string> f = Fields(line);
    if (f.size() == 4 && f[0] == "I") {
      if (!kept.count(BytesToWx(f[1]))) {
        parts.erase(f[3]);
        return;
      }
      parts.insert(f[3]);
    } else if (f.size() != 2 || (f[0] != "R" && f[0] != "X") || !parts.count(f[1])) {
      return;
    }
    lines += line + "\n";
  });
  return true;
}

bool CMail::FlushCopies(const std::vector<wxString>& files) {
  std::set<wxString> folders;
  for (const wxString& f : files) folders.insert(wxFileName(f).GetPath());
  std::set<dev_t> flushed;
  bool ok = true;
  int err = 0;
  for (const wxString& d : folders) {
    struct stat st;
    bool done;
    if (::stat(PathBytes(d).c_str(), &st) == 0 && flushed.insert(st.st_dev).second)
      done = SyncToDisk(d);  // the file system's one flush, and the folder's entries
    else
      done = SyncFolder(d);
    if (!done && ok) {
      ok = false;
      err = errno;
    }
  }
  errno = err;
  return ok;
}

void CMail::DeliverJournal() {
  restart_files::Journal journal;
  if (ReadUserJournal(journal, nullptr) && wxFileExists(JournalPath())) DeliverJournal(journal);
}

bool CMail::DeliverJournal(const restart_files::Journal& journal, wxString* why) {
  // Ids of messages of these blocks already handled by an interrupted pass, so
  // that a repeat of one of them is still dropped.
  std::string text;
  wxString idsWhy;
  // This user's own ids file that cannot be read now: without it a message
  // an interrupted pass delivered would land again. The journal waits for a
  // session that reads it.
  if (!ReadRestartFile(IdsPath(), text, why)) {
    Log(wxString::Format("The messages received for %s stay in %s until %s can be read", m_User,
                         m_TmpPath.GetPath(), IdsPath()));
    return false;
  }
  // The lines that tell of kept messages, each written once: a message held
  // session after session adds nothing more.
  std::set<std::string> marks;
  SplitLines(text, [&](const std::string& line) {
    if (line.compare(0, 2, "T ") == 0) {
      NoteDelivered(BytesToWx(line.substr(2)));  // a copy made of a kept message
      marks.insert(line);
    } else if (line.compare(0, 2, "H ") == 0) {
      m_HeldBefore.insert(BytesToWx(line.substr(2)));  // held, and named, by an earlier pass
      marks.insert(line);
    } else if (!line.empty()) {
      m_MsgIds[line] = wxString();
    }
  });
  auto newMarks = [&marks](const std::string& lines) {
    std::string added;
    SplitLines(lines, [&](const std::string& line) {
      if (marks.insert(line).second) added += line + "\n";
    });
    return added;
  };
  int idsFd = OpenForAppend(IdsPath(), &idsWhy);
  if (idsFd < 0) Log(idsWhy);

  restart_files::Journal remaining;
  bool stopped = false;
  std::vector<wxString> delivered;  // kept until their spool copies are on disk
  // A group of messages shares one flush of its spool copies, which reach
  // the disk before the ids that mark their messages handled: a power loss
  // never keeps a mark without its copy.
  const size_t kGroup = 256;
  std::vector<wxString> groupNames, groupCopies;
  std::vector<bool> groupDelivered;
  std::string groupMarks;
  // The message ids of the messages that stay (their copies not on disk, or
  // not all made): they keep their intents, so that should the mail client
  // fetch their copies before the next pass, they tell that pass which were
  // made.
  std::vector<wxString> groupIds;
  std::set<wxString> kept;
  std::vector<wxString> deliveredIds;
  auto endGroup = [&] {
    bool flushed = groupCopies.empty() || FlushCopies(groupCopies);
    if (!flushed) {
      // Unmarked, they stay in the journal; the next pass finds their copies.
      Log(wxString::Format("Could not flush the spool copies to disk: %s; %zu messages stay in %s until the "
                           "next session",
                           strerror(errno), groupNames.size(), m_TmpPath.GetPath()));
    } else if (idsFd >= 0 && !groupMarks.empty()) {
      WriteAll(idsFd, groupMarks.data(), groupMarks.size());
    }
    for (size_t i = 0; i < groupNames.size(); ++i) {
      if (flushed && groupDelivered[i]) {
        delivered.push_back(groupNames[i]);
        if (!groupIds[i].empty()) deliveredIds.push_back(groupIds[i]);
      } else {
        remaining.names.push_back(groupNames[i]);
        if (!groupIds[i].empty()) kept.insert(groupIds[i]);
      }
    }
    groupNames.clear();
    groupIds.clear();
    groupCopies.clear();
    groupDelivered.clear();
    groupMarks.clear();
  };
  for (const wxString& name : journal.names) {
    wxString path = TmpDir() + name;
    if (!wxFileExists(path)) continue;
    if (stopped || DeliveryStopped()) {
      // A cancel leaves the rest for the next session.
      stopped = true;
      remaining.names.push_back(name);
      continue;
    }
    bool keep;
    t_BigMailNotificationEnum r = BigMailHook(path, keep);
    if (keep) {
      remaining.names.push_back(name);
      continue;
    }
    if (r == BIGMAIL_NOTIFY_NONE) {
      DropFile(path);
      continue;
    }
    wxString id;
    size_t known = m_MsgIds.size();
    bool made = DeliverMessage(path, m_User, name, r, id);
    if (made) {
      // A repeat dropped as a duplicate records nothing: its id may be that of
      // a message whose copy failed and that is still to be delivered.
      if (m_MsgIds.size() > known) groupMarks += WxToBytes(id) + "\n";
    } else {
      // A copy that failed keeps the message; the next session tries again,
      // only for the recipients that have no copy yet.
      groupMarks += newMarks(CopiesMadeLines(id));
    }
    groupCopies.insert(groupCopies.end(), m_Landed.begin(), m_Landed.end());
    m_Landed.clear();
    groupNames.push_back(name);
    groupIds.push_back(id);
    groupDelivered.push_back(made);
    if (groupNames.size() >= kGroup) endGroup();
  }
  endGroup();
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
    // Then every message this pass handled stays: those whose first name
    // m_MsgIds holds (an earlier pass's ids have none).
    if (!flushed)
      for (const auto& handled : m_MsgIds)
        if (!handled.second.empty()) kept.insert(BytesToWx(handled.first));
  }
  if (remaining.names.empty()) {
    DropFile(JournalPath());
    DropFile(IdsPath());
  } else {
    ReplaceFileDurably(JournalPath(), restart_files::JournalText(remaining));
  }
  // A message that stays keeps its intents for the rest of the session,
  // whatever a later batch clears.
  for (const wxString& id : deliveredIds) m_KeptInJournal.erase(id);
  m_KeptInJournal.insert(kept.begin(), kept.end());
  ClearIntents();
  return true;
}
