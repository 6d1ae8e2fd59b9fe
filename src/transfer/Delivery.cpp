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
