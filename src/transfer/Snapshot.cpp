// Settings snapshots: export, import, the snapshot mail and the unpacking of a
// snapshot that the robot sends back.
#include "transfer/MailBot.h"
#include "core/DataFolderNames.h"
#include "transfer/MIME.h"
#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/MailDate.h"
#include "core/MailText.h"
#include "core/Registry.h"
#include "localmail/SpoolDir.h"

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {
// Every call fetches the registry from the application context again, so the current instance is
// used.
CRegistry* Reg() { return GetAppContext().GetTheRegistry(); }

std::string U8(const wxString& s) { return MailBytes(s); }

// "%a, %d %b %Y %H:%M:%S +0000" with English names, whatever the locale.
wxString RfcDateNow() { return MailDateNowUtc() + " +0000"; }

// ---- a small MIME reader for the attachments of one mail

struct Part {
  // Headers keep the order in which they appear in the mail, duplicates included, and Header
  // returns the first match.
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case name, value
  std::string body;
};

std::string Lower(std::string s) {
  // The cast to unsigned char keeps tolower defined for bytes above 0x7F. Only ASCII letters
  // change, so the length stays the same.
  for (char& c : s) c = (char)tolower((unsigned char)c);
  return s;
}

// Returns "" when the string is only whitespace. For example, "  a b \r" gives "a b".
std::string TrimWs(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Header lines (with folded continuations) up to the first empty line; returns
// the index of the first body line.
size_t ParseHeaders(const std::vector<std::string>& lines, size_t from, Part& part) {
  size_t i = from;
  // Stops at the first empty line or at the end of the lines. A CRLF line is not empty here unless
  // SplitLines strips the "\r".
  for (; i < lines.size() && !lines[i].empty(); ++i) {
    const std::string& l = lines[i];
    // A line that starts with a space or tab is appended to the previous header with one space.
    // Before any header exists, it falls through to the colon check.
    if ((l[0] == ' ' || l[0] == '\t') && !part.headers.empty()) {
      part.headers.back().second += " " + TrimWs(l);
      continue;
    }
    size_t colon = l.find(':');
    // Lines without a colon are skipped, not treated as the end of the headers.
    if (colon == std::string::npos) continue;
    part.headers.push_back({Lower(TrimWs(l.substr(0, colon))), TrimWs(l.substr(colon + 1))});
  }
  // Skips past the blank line. With no blank line the result is lines.size(), so the body is
  // empty.
  return i < lines.size() ? i + 1 : i;
}

// The name must be given in lower case, because stored names are lowered. A missing header and an
// empty value both give "".
std::string Header(const Part& p, const char* name) {
  for (const auto& h : p.headers)
    if (h.first == name) return h.second;
  return "";
}

// A parameter (boundary, name, filename) of a header value, quotes removed.
std::string Param(const std::string& value, const char* name) {
  // The search runs on a lowered copy, but the value is cut from the original string. Positions
  // match because Lower keeps the length.
  std::string low = Lower(value);
  std::string key = std::string(name) + "=";
  size_t pos = 0;
  while ((pos = low.find(key, pos)) != std::string::npos) {
    // A match counts only at the start or after ';', space or tab. So "xboundary=" is passed over
    // and the search goes on.
    if (pos == 0 || low[pos - 1] == ';' || low[pos - 1] == ' ' || low[pos - 1] == '\t') break;
    pos += key.size();
  }
  if (pos == std::string::npos) return "";
  size_t v = pos + key.size();
  // For `multipart/mixed; boundary="abc"`, v points at the quote and "abc" is returned. A quote
  // that never closes takes the rest of the value.
  if (v < value.size() && value[v] == '"') {
    size_t end = value.find('"', v + 1);
    return value.substr(v + 1, end == std::string::npos ? std::string::npos : end - v - 1);
  }
  size_t end = value.find_first_of("; \t", v);
  return value.substr(v, end == std::string::npos ? std::string::npos : end - v);
}

// A file name from the mail never leaves its folder.
std::string SafeName(const std::string& raw, int index) {
  // For example, "../x/y" becomes "y". "..", "." or a name made only of control characters becomes
  // "attachment" followed by the part's index, such as "attachment2".
  std::string n = raw;
  size_t slash = n.find_last_of("/\\");
  if (slash != std::string::npos) n = n.substr(slash + 1);
  n = TrimWs(n);
  std::string clean;
  for (char c : n)
    if ((unsigned char)c >= 0x20) clean += c;
  if (clean.empty() || clean == "." || clean == "..") clean = "attachment" + std::to_string(index);
  return clean;
}
}  // namespace

// Twice the snapshot bound leaves room for the base64 growth of about four thirds, plus the
// headers and the text part.
const int64_t CMailBot::kMaxSnapshotMailBytes = 2 * CRegistry::kMaxSnapshotBytes;

wxArrayString CMailBot::UnpackAttachments(const wxString& mailPath, const wxString& folder, int64_t limit,
                                          wxString* why) {
  // Returns the stored file names in part order. An empty list with an empty why means the mail
  // was read but held no named attachment.
  wxArrayString names;
  std::string text;
  // Nothing is unpacked from a mail that cannot be read whole within the bound.
  if (!ReadWholeFile(mailPath, text, limit, why)) return names;
  std::vector<std::string> lines = SplitLines(text);
  Part top;
  size_t body = ParseHeaders(lines, 0, top);
  std::string boundary = Param(Header(top, "content-type"), "boundary");
  // A mail that is not multipart has no boundary, so nothing is unpacked.
  if (boundary.empty()) return names;
  std::string open = "--" + boundary, close = "--" + boundary + "--";

  // Collect the parts between boundary lines.
  std::vector<std::vector<std::string>> parts;
  // Lines before the first boundary (the preamble) are dropped, because no part is open yet.
  bool inPart = false;
  for (size_t i = body; i < lines.size(); ++i) {
    std::string l = lines[i];
    while (!l.empty() && (l.back() == ' ' || l.back() == '\t')) l.pop_back();
    // Trailing blanks are ignored only for this comparison; the part keeps the original line.
    // Anything after the closing line is ignored. Without a closing line, the last part runs to
    // the end of the mail.
    if (l == close) break;
    if (l == open) {
      parts.emplace_back();
      inPart = true;
      continue;
    }
    if (inPart) parts.back().push_back(lines[i]);
  }

  // The index counts every part, the text part included. So the fallback name reflects the part's
  // position in the mail.
  int index = 0;
  for (const std::vector<std::string>& pl : parts) {
    ++index;
    Part p;
    size_t b = ParseHeaders(pl, 0, p);
    // The filename of Content-Disposition is preferred over the name of Content-Type.
    std::string name = Param(Header(p, "content-disposition"), "filename");
    if (name.empty()) name = Param(Header(p, "content-type"), "name");
    if (name.empty()) continue;  // the text part
    std::string data;
    // Every line gets "\n", the last one too. The plain branch below takes that last one off
    // again.
    for (size_t i = b; i < pl.size(); ++i) data += pl[i] + "\n";
    std::string encoding = Lower(Header(p, "content-transfer-encoding"));
    std::string bytes;
    // This is a substring test, so any header value containing base64, in any case, is decoded.
    if (encoding.find("base64") != std::string::npos) {
      unsigned char* out = nullptr;
      long outlen = 0;
      if (CMIME::decode_base64((unsigned char*)&data[0], (long)data.size(), &out, &outlen, -1) != 0) continue;
      bytes.assign((const char*)out, outlen);
      free(out);
    } else {
      // The line end before the boundary belongs to the boundary.
      if (!data.empty()) data.pop_back();
      bytes = data;
    }
    // Two parts with the same safe name write the same file, the later part's bytes remain, and
    // the name is listed twice.
    std::string safe = SafeName(name, index);
    wxString target = wxFileName(folder, BytesToWx(safe)).GetFullPath();
    int fd = OpenFileToWrite(target, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) continue;
    // A short write or a failed close removes the file, so only fully written files are listed.
    bool ok = ::write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
      wxRemoveFile(target);
      continue;
    }
    names.Add(BytesToWx(safe));
  }
  return names;
}

void CMailBot::ImportSnapshotMail(const wxString& path) {
  // The attachments go into a folder of their own: a snapshot never lands on
  // the restart files, whatever its attachments are called.
  wxFileName tmp = Init().GetTmpPath();
  if (!wxDirExists(tmp.GetPath())) wxFileName::Mkdir(tmp.GetPath(), 0700, wxPATH_MKDIR_FULL);
  std::string templ = WxToBytes(tmp.GetPathWithSep()) + "snapshot.XXXXXX";
  // mkdtemp rewrites its template in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    AppLogLine("CMailBot", 0, "Could not make a folder for the settings snapshot in " + tmp.GetPath());
    return;
  }
  wxString folder = BytesToWx(std::string(buf.data()));
  wxString why;
  wxArrayString names = UnpackAttachments(path, folder, kMaxSnapshotMailBytes, &why);
  // Only the first listed attachment is imported; any others are ignored.
  if (!names.empty()) {
    wxString file = wxFileName(folder, names[0]).GetFullPath();
    if (wxFileExists(file)) DoImport(file);
  } else if (!why.empty()) {
    AppLogLine("CMailBot", 0, "Settings snapshot mail not read: " + why + "; nothing imported.");
  } else {
    AppLogLine("CMailBot", 0, "Settings snapshot mail without an attachment: nothing imported.");
  }
  // Reached on every path after the folder was made, so the unpacked files never outlive the
  // import.
  wxFileName::Rmdir(folder, wxPATH_RMDIR_RECURSIVE);
}

void CMailBot::DoExport(const wxString& path) {
  // The result goes only to the log. Callers cannot tell whether the export succeeded.
  if (Reg()->Export(path))
    wxLogMessage("%s", wxString::Format("Exported settings to %s", path));
  else
    wxLogMessage("%s", wxString::Format("ERROR: Export of settings to %s failed", path));
}

void CMailBot::DoImport(const wxString& path) {
  CRegistry* reg = Reg();
  // This copy is the base that ReadSnapshot works against. Its username is also the old name
  // handed to UpdateMainIdentity.
  const t_Settings now = reg->GetCopy();
  std::string text;
  if (!ReadDataFile(path, text, "CMailBot", CRegistry::kMaxSnapshotBytes)) {
    // errno is read straight after the failed read, before any other call can change it.
    const wxString why = RefusedFileText(path, errno, CRegistry::kMaxSnapshotBytes);
    wxLogMessage("%s", wxString::Format("ERROR: Import of settings from %s failed: %s", path, why));
    return;
  }
  // Only the keys a snapshot may change are read from it, each as the field
  // where a user would type it takes it; the identity passes the Gateway
  // page's checks, its name stored as that page stores it.
  CRegistry::Snapshot snap = CRegistry::ReadSnapshot(text, now);
  const char* G = CRegistry::s_profileGateway;
  t_GatewayInfo& id = snap.values.m_Gateway;
  // The username is normalised only when the snapshot sets it and nothing has failed yet. The
  // identity check then sees the stored form.
  if (snap.fault.empty() && snap.Sets(G, "username")) id.username = MainUserName(id.username);
  if (snap.fault.empty()) {
    wxString fault = MainIdentityFault(id.username, id.password, id.realname, now.m_Gateway.username);
    if (!fault.empty()) snap.fault = "[Gateway] username, password, realname: " + fault;
  }
  // Any fault stops the import before ApplySnapshot, so no setting changes.
  if (!snap.fault.empty()) {
    wxLogMessage("%s", wxString::Format("ERROR: The settings snapshot %s was not imported, and the settings "
                                        "stay as they were: %s",
                                        path, snap.fault));
    return;
  }
  // Kept keys are reported, but the import still goes on.
  if (!snap.kept.empty())
    wxLogMessage("%s", wxString::Format("A mailed settings snapshot does not change where the program "
                                        "connects or dials, when the link comes up or how long it stays up, "
                                        "where mail and positions go, whom it trusts, which programs it runs, "
                                        "the settings password and what it locks, or the send whitelist (it may "
                                        "change the main user's name, password and real name); these keep their "
                                        "values: %s",
                                        wxJoin(snap.kept, ';', '\0')));
  // When the apply fails, the identity update below is not made.
  if (!reg->ApplySnapshot(snap)) {
    wxLogMessage("%s", wxString::Format("ERROR: Import of settings from %s failed", path));
    return;
  }
  wxLogMessage("%s", wxString::Format("Imported settings from %s\nAn application restart may be "
                                      "required for new settings to take effect",
                                      path));
  // Runs only after a successful apply, with the name from before the import, so the main identity
  // moves from the old name to the new one.
  GetAppContext().UpdateMainIdentity(now.m_Gateway.username, id.username, id.password, id.realname);
}

void CMailBot::SnapTo(const wxString& subject, const wxFileName& file) {
  CMIME mime;
  // m_Header must already be set by FormatHeader, as SnapToRecipient does before calling this.
  wxString text = m_Header + "\n";
  text += BytesToWx("Subject: " + U8(subject) + "\n");
  text += "Date: " + RfcDateNow() + "\n";
  text += mime.mimehead();
  text += "\n\nThis is a multi-part message in MIME format.\n\n";
  // The real name is typed text: UTF-8, and the part says so when not ASCII.
  const std::string note =
      "\n\n" + U8(subject) + " for \"" + Utf8(Reg()->m_Gateway.realname) + "\"\n\n";
  text += mime.mimetextbndry(note);
  text += BytesToWx(note);
  text += mime.mime64bndry(BytesToWx(U8(file.GetFullName())));
  try {
    text += mime.mime64encode(file.GetFullPath());
  } catch (int code) {
    GetAppContext().ShowNotice(code == -1 ? "Export: could not open attachment"
                                          : "Export: out of memory could not send post",
                               "Message");
    return;
  }
  text += mime.mimefooter();
  Queue(text, 0);
}

namespace {
// The order matters: header, temp folder, removal of a stale snapshot, export, mail, removal.
// Removing first means a failed export leaves no earlier snapshot to attach.
void SnapToRecipient(CMailBot& bot, CInit& init, const char* recipient, const char* subject) {
  bot.FormatHeader(Reg()->m_Gateway.username, true, recipient);
  wxFileName tmp = init.GetTmpPath();
  if (!wxDirExists(tmp.GetPath())) wxFileName::Mkdir(tmp.GetPath(), 0700, wxPATH_MKDIR_FULL);
  wxFileName path(tmp.GetPath(), data_folder::kSnapshotFile);
  if (wxFileExists(path.GetFullPath())) wxRemoveFile(path.GetFullPath());
  bot.DoExport(path.GetFullPath());
  bot.SnapTo(subject, path);
  // The snapshot is already encoded into the queued text, so the file is no longer needed.
  if (wxFileExists(path.GetFullPath())) wxRemoveFile(path.GetFullPath());
}
}  // namespace

// Both entry points differ only in recipient and subject.
void CMailBot::SnapToSupport() { SnapToRecipient(*this, Init(), "support", "Tallora Settings"); }
void CMailBot::SnapToMailbot() { SnapToRecipient(*this, Init(), "mailbot", "snapshot"); }
