// Local delivery: the robot's look at a received message, the duplicate check by
// an MD5 message id, the recipients among the logged-in user and its "+"
// addresses, and the copy into a user's, a crew sub-account's or a file-transfer
// account's folder.
#include "transfer/Mail.h"

#include "core/AppContext.h"
#include "core/Bytes.h"
#include "core/MD5.h"
#include "transfer/FileTransferAccounts.h"
#include "localmail/RFC822Parser.h"
#include "transfer/RobotHook.h"

#include <wx/filefn.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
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

// Lines of a mail file, any line end, the line end not part of the line.
class MailLines {
 public:
  explicit MailLines(const wxString& path) {
    wxCharBuffer b = path.fn_str();
    m_fd = ::open(b.data() ? b.data() : "", O_RDONLY | O_CLOEXEC);
  }
  ~MailLines() {
    if (m_fd >= 0) ::close(m_fd);
  }
  bool IsOpened() const { return m_fd >= 0; }
  // False at the end of the file (no line read).
  bool Next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
      if (m_pos == m_len && !Fill()) return any;
      char c = m_buf[m_pos++];
      any = true;
      if (c == '\n') return true;
      if (c == '\r') {
        if (m_pos == m_len) Fill();
        if (m_pos < m_len && m_buf[m_pos] == '\n') ++m_pos;
        return true;
      }
      line.push_back(c);
    }
  }

 private:
  bool Fill() {
    ssize_t r;
    do r = ::read(m_fd, m_buf, sizeof m_buf);
    while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
    m_pos = 0;
    m_len = (size_t)r;
    return true;
  }
  int m_fd = -1;
  char m_buf[65536];
  size_t m_pos = 0, m_len = 0;
};

}  // namespace

wxString CMail::SafeFileName(const wxString& name) {
  wxString n = name;
  int cut = std::max(n.Find('/', true), n.Find('\\', true));
  if (cut != wxNOT_FOUND) n = n.Mid((size_t)cut + 1);
  if (n.empty() || n == "." || n == ".." || n.length() > 200) return wxEmptyString;
  for (wxUniChar c : n)
    if (c.GetValue() < 0x20 || c.GetValue() == 0x7F) return wxEmptyString;
  return n;
}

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
  MailLines in(path);
  if (!in.IsOpened()) return;
  std::string D, R, S, L, next;
  bool have = in.Next(L);
  while (have && !L.empty()) {
    if (StartsNoCase(L, "Subject: ")) {
      S += L;
      for (;;) {
        have = in.Next(next);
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
      have = in.Next(L);
      continue;
    }
    if (L.compare(0, 4, "to: ") == 0 || L.compare(0, 4, "cc: ") == 0) {
      RemoveAll(L, "to:");
      RemoveAll(L, "cc:");
      R += L;
      for (;;) {
        have = in.Next(next);
        if (!have) break;
        next = Lower(next);
        if (next.empty() || (next[0] != ' ' && next[0] != '\t')) break;
        R += next;
      }
      R += ",";
      L = next;
      continue;
    }
    have = in.Next(L);
  }
  if (!R.empty() && R.back() == ',') R.pop_back();

  // The id covers the recipients, the subject and the whole body, fed piece by
  // piece so that a large message is never held whole.
  CMD5 md5;
  md5.Update(reinterpret_cast<const unsigned char*>(D.data()), (unsigned)D.size());
  md5.Update(reinterpret_cast<const unsigned char*>(R.data()), (unsigned)R.size());
  md5.Update(reinterpret_cast<const unsigned char*>(S.data()), (unsigned)S.size());
  while (in.Next(L)) md5.Update(reinterpret_cast<const unsigned char*>(L.data()), (unsigned)L.size());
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
  if (m_MsgIds.find(id) != m_MsgIds.end()) return true;  // already handled in this download
  m_MsgIds[id] = 1;
  if (recipients.empty() || notify != BIGMAIL_NOTIFY_ALL) return Deliver(path, user, name);
  bool all = true;
  for (CMapStringToString::iterator it = recipients.begin(); it != recipients.end(); ++it) {
    // Recipient keys are lower case; the user's folder is spelt as in the
    // password file, so the main part takes the logged-in user's spelling.
    wxString key = it->first;
    if (key.length() >= user.length() && key.Left(user.length()).IsSameAs(user, false))
      key = user + key.Mid(user.length());
    if (!Deliver(path, key, name)) all = false;
  }
  return all;
}

bool CMail::Deliver(const wxString& path, const wxString& recipient, const wxString& name) {
  CFileTransferAccounts transfers;
  wxFileName input = transfers.GetInputPath(recipient);
  if (input.IsOk() && !input.GetPath().empty()) {
    wxString message;
    wxArrayString files;
    if (!transfers.MimeUnpack(path, input.GetPathWithSep(), message, files))
      Log(wxString::Format("ERROR: Failed to extract attachment for %s", path));
    Log(message);
    return true;
  }

  wxString fileName = SafeFileName(name);
  if (fileName.empty()) fileName = SafeFileName(wxFileName(path).GetFullName());
  if (fileName.empty()) fileName = "message";
  wxFileName target = GetUserDir(recipient);
  target.SetFullName(fileName + ".Mail");
  wxString targetPath = target.GetFullPath();
  Log(wxString::Format("Delivering %s", targetPath));

  // The mail client may read the folder at any time: write under a hidden
  // name, then rename, so it only ever sees whole files.
  wxString part = target.GetPathWithSep() + "." + fileName + ".Mail.part";
  bool ok = wxCopyFile(path, part, true) && GetSize64(part) == GetSize64(path) &&
            wxRenameFile(part, targetPath, true);
  if (!ok) {
    DropFile(part);
    Log("ERROR: Mail Delivery failed");
    Log(wxString::Format("Unable to copy file from %s to %s", path, targetPath));
    Log("This is a serious error which indicates that there is some issue with your system or setup.");
    return false;
  }
  LogRcvAccounting(recipient, targetPath);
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
