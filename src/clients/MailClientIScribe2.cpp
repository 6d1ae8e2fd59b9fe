#include "clients/MailClientIScribe2.h"
#include "core/DataFolderNames.h"

#include "clients/LaunchMail.h"
#include "clients/Process.h"
#include "core/AppContext.h"
#include "core/FileIO.h"
#include "core/Init.h"
#include "core/Platform.h"
#include "core/Registry.h"
#include "core/XmlMarkup.h"
#include "localmail/SpoolDir.h"

#include <tinyxml.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/log.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

const char CMailClientBaseIScribe2::kToolbarScriptFormat[] =
    "function OnSatButton(Application, Window, Thing, CallbackId)\n{\nSystem(\"%s\", \"\");\n}\n\n"
    "function AddSatBtn(Application, Toolbar)\n{\nGToolbarAddItem(Toolbar, 35, \"Tallora\", -1, "
    "\"OnSatButton\", 2000);\n}\n\nfunction Main(App)\n{\nAddCallback(\"OnApplicationToolbar\", "
    "\"AddSatBtn\");\nreturn 1;\n}";
const char CMailClientBaseIScribe2::kProcessName[] = "Scribe";

namespace {

const char* const kOptionsName = data_folder::kMailClientOptions;
const char kTemplateName[] = "ScribeOptions.xml.dist";
// What the options file (a few kilobytes) may hold, read or written: far
// beyond any real one, small enough for the parser's memory.
const int64_t kOptionsFileLimit = 1 << 20;

wxString Attr(TiXmlElement* e, const char* name) {
  const char* v = e->Attribute(name);
  return v ? wxString::FromUTF8(v) : wxString();
}

void SetAttr(TiXmlElement* e, const char* name, const wxString& value) {
  e->SetAttribute(name, (const char*)value.utf8_str());
}

// A folder that a hot-folder attribute names: made (one level) when missing.
void MakeFolder(const wxString& path) {
  if (!path.empty() && !wxDirExists(path)) wxMkdir(path, 0700);
}

// The elements the configurator edits; each is the first child of its name.
struct OptionsElements {
  TiXmlElement *options = nullptr, *accounts = nullptr, *account = nullptr, *identity = nullptr,
               *send = nullptr, *receive = nullptr, *stores = nullptr, *store = nullptr,
               *plugins = nullptr;

  // The name of the first missing element, or empty when all are there.
  wxString Resolve(TiXmlDocument& doc) {
    options = doc.FirstChildElement("Options");
    if (!options) return "Options";
    accounts = options->FirstChildElement("Accounts");
    if (!accounts) return "Accounts";
    account = accounts->FirstChildElement("Account-0");
    if (!account) return "Account-0";
    identity = account->FirstChildElement("Identity");
    if (!identity) return "Identity";
    send = account->FirstChildElement("Send");
    if (!send) return "Send";
    receive = account->FirstChildElement("Receive");
    if (!receive) return "Receive";
    stores = options->FirstChildElement("MailStores");
    if (!stores) return "MailStores";
    store = stores->FirstChildElement("MailStore");
    if (!store) return "MailStore";
    plugins = options->FirstChildElement("Plugins");  // optional
    return wxEmptyString;
  }
};

// The options file is read, changed and written whole by each set-up (start-up,
// the settings, the password): one at a time, or one would write over what
// another changed, or read the file while it is replaced.
std::recursive_mutex& OptionsLock() {
  static std::recursive_mutex lock;
  return lock;
}

const char kBlanks[] = " \t\n\r\v\f";

// The file's text with every blank inside text that holds more than blanks
// written as a character reference. The parser condenses blanks in text by
// default and that setting is one for the whole program (the router's replies
// are read under it), so it stays as it is: a blank given as a reference is
// kept as it stands, and the client's text comes back exactly. Blanks between
// elements are left, so indentation stays out of the document as before.
std::string KeepTextBlanks(const std::string& raw) {
  // Line ends as the parser's own file loading gives them.
  std::string xml;
  xml.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\r') {
      xml += raw[i];
    } else {
      xml += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    }
  }
  std::string out;
  out.reserve(xml.size() + xml.size() / 8);
  const size_t n = xml.size();
  size_t i = 0;
  // A byte-order mark is no text: the parser takes it as the document's
  // encoding, and blanks after it stand between the document's parts.
  if (xml.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    out += xml.substr(0, 3);
    i = 3;
  }
  while (i < n) {
    size_t end;
    if (xml[i] == '<') {
      // Markup passes unchanged: comments, CDATA, declarations, tags.
      end = XmlMarkupEnd(xml, i);
      if (end == std::string::npos) end = n;
      out.append(xml, i, end - i);
    } else {
      end = xml.find('<', i);
      if (end == std::string::npos) end = n;
      std::string text = xml.substr(i, end - i);
      if (text.find_first_not_of(kBlanks) == std::string::npos) {
        out += text;
      } else {
        for (char c : text) {
          char ref[8];
          snprintf(ref, sizeof ref, "&#x%02X;", (unsigned)(unsigned char)c);
          out += c != '\0' && strchr(kBlanks, c) ? std::string(ref) : std::string(1, c);
        }
      }
    }
    i = end;
  }
  return out;
}

// The document as the parser's own printer lays it out (one element a line,
// four blanks a level), except inside an element that holds text: there the
// children are written as they are, with no line break or indent added, as
// those would become part of the text at the next reading.
// Stops once `out` is longer than `limit`: the indent grows with the depth,
// so the layout of a document can be many times its size.
void PrintXml(const TiXmlNode* node, int depth, bool asIs, std::string& out, size_t limit) {
  if (out.size() > limit) return;
  std::string indent = asIs ? std::string() : std::string(4 * depth, ' ');
  if (const TiXmlElement* e = node->ToElement()) {
    out += indent + "<" + e->ValueStr();
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) {
      out += ' ';
      a->Print(nullptr, 0, &out);
    }
    if (!e->FirstChild()) {
      out += " />";
      return;
    }
    out += '>';
    bool holdsText = asIs;
    for (const TiXmlNode* c = e->FirstChild(); c && !holdsText; c = c->NextSibling())
      holdsText = c->ToText() != nullptr;
    for (const TiXmlNode* c = e->FirstChild(); c; c = c->NextSibling()) {
      if (!holdsText) out += '\n';
      PrintXml(c, depth + 1, holdsText, out, limit);
    }
    if (!holdsText) out += '\n' + indent;
    out += "</" + e->ValueStr() + ">";
  } else if (const TiXmlText* t = node->ToText()) {
    if (t->CDATA()) {
      out += "<![CDATA[" + t->ValueStr() + "]]>";
    } else {
      std::string text;
      TiXmlBase::EncodeString(t->ValueStr(), &text);
      out += text;
    }
  } else if (const TiXmlDeclaration* d = node->ToDeclaration()) {
    d->Print(nullptr, 0, &out);
  } else if (node->ToComment()) {
    out += indent + "<!--" + node->ValueStr() + "-->";
  } else if (node->ToUnknown()) {
    out += indent + "<" + node->ValueStr() + ">";
  }
}

// The document as the options file holds it; false when that would be larger
// than the file may be (the next reading would refuse it).
bool LaidOut(const TiXmlDocument& doc, std::string& bytes) {
  bytes.clear();
  for (const TiXmlNode* node = doc.FirstChild(); node; node = node->NextSibling()) {
    PrintXml(node, 0, false, bytes, (size_t)kOptionsFileLimit);
    bytes += '\n';
  }
  return (int64_t)bytes.size() <= kOptionsFileLimit;
}

}  // namespace

CMailClientBaseIScribe2::CMailClientBaseIScribe2() : CMailClientBase(wxFileName()) {
  m_OptionsFile = wxFileName(GetAppContext().m_DataPath.GetPath(), kOptionsName);
  m_ProcessName = kProcessName;
  // Whatever is at the name (a link or a FIFO too) is the user's: the set-up
  // reads it, or keeps it aside when it cannot, never replacing it unseen.
  struct stat at;
  if (::lstat(m_OptionsFile.GetFullPath().fn_str(), &at) == 0)
    iScribeCMailClientInit();
  else
    FactoryDefaults();
}

CMailClientBaseIScribe2::~CMailClientBaseIScribe2() {}

void CMailClientBaseIScribe2::iScribeCMailClientInit() {
  const wxFileName& app = GetAppContext().m_AppPath;
  m_BundleDir = wxFileName::DirName(app.GetPathWithSep() + "Scribe");
  m_ProgramDir = m_BundleDir;
  m_ResourcesDir = wxFileName::DirName(m_BundleDir.GetPathWithSep() + "Resources");
  m_WorkingOptionsFile = m_OptionsFile;

  wxString dataDir = GetAppContext().m_DataPath.GetPathWithSep();
  wxString base = dataDir;
  wxString store = dataDir + data_folder::kMailClientFolderTree;
  if (!wxDirExists(store)) {
    wxString seed = app.GetPathWithSep() + "spool" + wxFILE_SEP_PATH + data_folder::kMailClientFolderTree;
    if (!wxCopyDir(seed, store)) {
      wxLogMessage("Error: Unable to restore iScribe mail folders = %s from %s", store, seed);
      base = m_ProgramDir.GetPathWithSep();
    }
  }
  m_MailStorePath = base + data_folder::kMailClientFolderTree;
  m_GnuPGPath = app.GetPathWithSep() + "libScribe_GnuPG.so";
}

wxString CMailClientBaseIScribe2::GetToolbarScriptPath() const {
  return m_ResourcesDir.GetPathWithSep() + "Scripts" + wxFILE_SEP_PATH + "tallora.script";
}

wxString CMailClientBaseIScribe2::GetClientExecutable() const {
  return GetAppContext().m_AppPath.GetPathWithSep() + "Scribe" + wxFILE_SEP_PATH + m_ProcessName;
}

bool CMailClientBaseIScribe2::LoadOptions(TiXmlDocument& doc, wxString* why, bool* unread) {
  if (why) why->clear();
  if (unread) *unread = false;
  wxString path = m_WorkingOptionsFile.GetFullPath();
  if (path.empty()) return false;
  std::string bytes;
  // A link, a FIFO, a device or a file beyond the bound is refused (and named
  // in the application log); the caller treats it as damaged. The user's own
  // file refused for a moment (EACCES, EIO) is not damaged: it holds his
  // other accounts and filters, and stays as it is.
  if (!ReadDataFile(path, bytes, "MailClient", kOptionsFileLimit)) {
    const int err = errno;
    const wxString cause = RefusedFileText(path, err, kOptionsFileLimit);
    if (why) *why = cause;
    if (err != ENOENT && !NotTheUsersFile(path, kOptionsFileLimit) &&
        SettleUnreadFile("MailClient", path, err, cause, kOptionsFileLimit) == UnreadFile::Kept && unread)
      *unread = true;
    return false;
  }
  // Also empties what an earlier reading left.
  if (!XmlParseWithin(doc, KeepTextBlanks(bytes), kXmlMaxDepth)) {
    if (why) *why = wxString::Format("nested deeper than %d elements", kXmlMaxDepth);
    return false;
  }
  if (doc.Error()) {
    if (why) *why = wxString::Format("not readable XML: %s (line %d)", doc.ErrorDesc(), doc.ErrorRow());
    return false;
  }
  if (!LaidOut(doc, bytes)) {
    if (why) *why = wxString::Format("laid out it would be larger than %lld bytes", (long long)kOptionsFileLimit);
    return false;
  }
  OptionsElements el;
  wxString gone = el.Resolve(doc);
  if (!gone.empty()) {
    if (why) *why = "no element " + gone;
    return false;
  }
  return true;
}

bool CMailClientBaseIScribe2::SaveOptions(TiXmlDocument& doc) {
  std::string bytes;
  wxString why;
  if (!LaidOut(doc, bytes)) {
    wxLogMessage("Error: Unable to write ini = %s (laid out it would be larger than %lld bytes)",
                 m_WorkingOptionsFile.GetFullPath(), (long long)kOptionsFileLimit);
    return false;
  }
  // The file holds the scrambled password: owner-only.
  if (!ReplaceFileDurably(m_WorkingOptionsFile.GetFullPath(), bytes, &why)) {
    wxLogMessage("Error: Unable to write ini = %s (%s)", m_WorkingOptionsFile.GetFullPath(), why);
    return false;
  }
  return true;
}

void CMailClientBaseIScribe2::InitPaths(const wxString& program, const wxString& user,
                                        const wxString& fullName, const wxString& appName) {
  iScribeInitPaths(program, user, fullName, appName);
}
void CMailClientBaseIScribe2::SetPorts(unsigned pop3Port, unsigned smtpPort) {
  iScribeSetPorts(pop3Port, smtpPort);
}
bool CMailClientBaseIScribe2::Launch() { return iScribeLaunch(); }
void CMailClientBaseIScribe2::Shutdown() { iScribeShutdown(); }
void CMailClientBaseIScribe2::SetAccountInfo(wxString user, wxString password) {
  iScribeSetAccountInfo(user, password);
}

void CMailClientBaseIScribe2::iScribeInitPaths(const wxString& program, const wxString& user,
                                               const wxString& fullName, const wxString& appName) {
  std::lock_guard<std::recursive_mutex> hold(OptionsLock());
  CRegistry* reg = GetAppContext().GetTheRegistry();

  // The toolbar button runs this program (the running instance answers it).
  if (!program.empty() && !m_ResourcesDir.GetFullPath().empty()) {
    wxString literal = program;
    literal.Replace("\\", "\\\\");
    literal.Replace("\"", "\\\"");
    wxString text = wxString::Format(kToolbarScriptFormat, literal) + "\n";
    wxFFile out;
    wxLogNull quiet;  // a missing "Scripts" folder just leaves the client without the button
    if (out.Open(GetToolbarScriptPath(), "w")) out.Write(text, wxConvUTF8);
  }

  TiXmlDocument doc;
  wxString why;
  bool unread = false;
  if (!LoadOptions(doc, &why, &unread)) {
    if (unread) {
      wxLogMessage("Error: %s; it is kept as it is, and the mail client is not set up until it can be read", why);
      return;
    }
    // What cannot be used is replaced by the template, but the file may hold
    // the user's other accounts and filters: it is kept beside it, under a
    // name of its own that a later replacement does not take.
    wxString path = m_WorkingOptionsFile.GetFullPath();
    wxString kept;
    // Whatever is at the name (a link or a FIFO too) is kept, never opened.
    struct stat at;
    if (!path.empty() && ::lstat(path.fn_str(), &at) == 0) {
      kept = LinkAside(path, ".damaged");
      if (kept.empty()) {
        wxLogMessage("Error: %s could not be used (%s) and could not be kept aside (%s); it was left as it is",
                     path, why, strerror(errno));
        return;
      }
      KeepOwnerOnly(kept);  // it may hold the scrambled password
    }
    if (!ResetToTemplate()) {
      if (!kept.empty()) wxRemoveFile(kept);  // the file itself is still in its place
      return;
    }
    if (!kept.empty())
      wxLogMessage("Error: %s could not be used (%s) and was replaced by the template; the old file is kept as %s",
                   path, why, kept);
    if (!LoadOptions(doc, &why)) {
      wxLogMessage("Error: Unable to load ini = %s (%s)", m_WorkingOptionsFile.GetFullPath(), why);
      return;
    }
  }
  OptionsElements el;
  el.Resolve(doc);

  CInit init;
  wxString outbox = init.GetInBoxPath().GetFullPath();
  wxString spool = init.GetSpoolPath().GetFullPath() + user;

  wxString tags = Attr(el.options, "tags");
  if (!tags.Contains("tallora")) {
    if (!tags.empty()) tags += ",";
    tags += "tallora";
  }
  SetAttr(el.options, "tags", tags);
  SetAttr(el.options, "author", reg->m_Agent.SupEmail);
  SetAttr(el.options, "homepage", reg->m_Agent.SupUrl);
  MakeFolder(outbox);
  SetAttr(el.send, "HotFolder", outbox);
  MakeFolder(spool);
  SetAttr(el.receive, "HotFolder", spool);
  SetAttr(el.account, "AccName", appName);
  SetAttr(el.options, "UserName", fullName);
  SetAttr(el.identity, "Name", fullName);
  SetAttr(el.store, "Path", m_MailStorePath);
  SetAttr(el.store, "Name", wxString::Format("%s Mail", appName));
  SetAttr(el.options, "SoftwareUpdate", "0");
  SetAttr(el.receive, "DelIfLarger", "0");
  SetAttr(el.receive, "Protocol", "POP3");
  SetAttr(el.receive, "CheckEvery", "1");
  SetAttr(el.receive, "AuthType", "0");
  SetAttr(el.receive, "LeaveOnServer", "0");
  SetAttr(el.receive, "AutoReceive", "1");
  for (const char* k : {"DelIfLargerSize", "DeleteAfter", "MaxSize", "SSL", "SecAuth", "DeleteDays"})
    SetAttr(el.receive, k, "0");
  for (const char* k : {"Auth", "SSL", "AuthType"}) SetAttr(el.send, k, "0");
  SetAttr(el.options, "SpellCheck", "1");
  wxString dict = Attr(el.options, "SpellCheckDict");
  if (dict.empty() || dict == "0" || dict.Contains("_")) SetAttr(el.options, "SpellCheckDict", "en");
  if (el.plugins) {
    for (TiXmlElement* p = el.plugins->FirstChildElement(); p; p = p->NextSiblingElement())
      if (Attr(p, "File").Contains("GnuPG")) SetAttr(p, "File", m_GnuPGPath);
  }
  SaveOptions(doc);
}

void CMailClientBaseIScribe2::iScribeSetAccountInfo(const wxString& user, const wxString& password) {
  wxString address = AccountAddress(user);
  size_t n = 0;
  wxString hex = ScrambledHex(password, &n);
  wxString value = wxString::Format("binary(%d,%s)", (int)n, hex);

  std::lock_guard<std::recursive_mutex> hold(OptionsLock());
  TiXmlDocument doc;
  if (!LoadOptions(doc, nullptr)) {
    wxLogMessage("Error: Unable to load ini = %s ", m_WorkingOptionsFile.GetFullPath());
    return;
  }
  OptionsElements el;
  el.Resolve(doc);
  wxString sig = Attr(el.identity, "Sig");
  if (sig.empty()) sig = wxString::FromUTF8(kDefaultSignature);
  SetAttr(el.identity, "Sig", ExpandSignature(sig));
  SetAttr(el.identity, "Email", address);
  SetAttr(el.identity, "Reply", address);
  SetAttr(el.receive, "Password", value);
  SetAttr(el.receive, "Name", user);
  SaveOptions(doc);
}

void CMailClientBaseIScribe2::iScribeSetPorts(unsigned pop3Port, unsigned smtpPort) {
  std::lock_guard<std::recursive_mutex> hold(OptionsLock());
  TiXmlDocument doc;
  if (!LoadOptions(doc, nullptr)) {
    wxLogMessage("Error: Unable to load ini = %s ", m_WorkingOptionsFile.GetFullPath());
    return;
  }
  OptionsElements el;
  el.Resolve(doc);
  SetAttr(el.receive, "Server", "127.0.0.1");
  SetAttr(el.receive, "Port", wxString::Format("%d", (int)pop3Port));
  SetAttr(el.send, "Server", wxString::Format("127.0.0.1:%d", (int)smtpPort));
  SaveOptions(doc);
}

bool CMailClientBaseIScribe2::iScribeLaunch() {
  wxString exe = GetClientExecutable();
  if (m_ProgramDir.GetFullPath().empty() || !wxFileExists(exe)) {
    wxLogMessage("Error: The mail client is not installed: %s was not found.", exe);
    return false;
  }
  wxString error;
  int pid = tlproc::SpawnDetached({exe, "-o" + m_WorkingOptionsFile.GetFullPath()}, &error);
  if (pid <= 0) {
    wxLogMessage("Error: Unable to start the mail client %s: %s", exe, error);
    return false;
  }
  return true;
}

std::vector<tlproc::ProcessRef> CMailClientBaseIScribe2::LaunchedClients() {
  std::vector<tlproc::ProcessRef> found;
  const std::string client = std::string(GetClientExecutable().fn_str());
  const std::string options = std::string(m_OptionsFile.GetFullPath().fn_str());
  if (options.empty()) return found;
  for (const tlproc::ProcessInfo& p : tlproc::OwnProcesses()) {
    if (!p.Runs(client)) continue;
    for (size_t i = 1; i < p.args.size(); ++i)
      if (p.args[i].compare(0, 2, "-o") == 0 && tlproc::SamePath(p.PathArg(p.args[i].substr(2)), options)) {
        found.push_back(p.ref);
        break;
      }
  }
  return found;
}

// Only the client as Launch starts it: the client of this application folder
// on this data folder's options file. The user's own run of it (his own
// options) and another program of the same name are left alone.
void CMailClientBaseIScribe2::iScribeShutdown() { CKillProcess::KillProcess(LaunchedClients()); }

void CMailClientBaseIScribe2::FactoryDefaults() { ResetToTemplate(); }

bool CMailClientBaseIScribe2::ResetToTemplate() {
  std::lock_guard<std::recursive_mutex> hold(OptionsLock());
  Shutdown();
  wxString tmpl = GetAppContext().m_AppPath.GetPathWithSep() + kTemplateName;
  wxString target = m_OptionsFile.GetFullPath();
  std::string bytes;
  // The template is the application folder's own: an install may make it a link.
  if (!ReadWholeFile(tmpl, bytes, kOptionsFileLimit, nullptr, FileLinks::Follow) ||
      !ReplaceFileDurably(target, bytes)) {
    wxLogMessage("Error: Unable to restore profile = %s from %s", target, tmpl);
    return false;
  }
  iScribeCMailClientInit();
  CRegistry* reg = GetAppContext().GetTheRegistry();
  iScribeSetAccountInfo(reg->m_Gateway.username, reg->m_Gateway.password);
  return true;
}
