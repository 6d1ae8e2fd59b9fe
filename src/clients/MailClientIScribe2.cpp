#include "clients/MailClientIScribe2.h"

#include "clients/LaunchMail.h"
#include "clients/Process.h"
#include "core/AppContext.h"
#include "core/Init.h"
#include "core/Platform.h"
#include "core/Registry.h"
#include "localmail/SpoolDir.h"

#include <tinyxml.h>
#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/log.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

const char CMailClientBaseIScribe2::kToolbarScriptFormat[] =
    "function OnSatButton(Application, Window, Thing, CallbackId)\n{\nSystem(\"%s\", \"\");\n}\n\n"
    "function AddSatBtn(Application, Toolbar)\n{\nGToolbarAddItem(Toolbar, 35, \"Tallora\", -1, "
    "\"OnSatButton\", 2000);\n}\n\nfunction Main(App)\n{\nAddCallback(\"OnApplicationToolbar\", "
    "\"AddSatBtn\");\nreturn 1;\n}";
const char CMailClientBaseIScribe2::kProcessName[] = "Scribe";

namespace {

const char kOptionsName[] = "ScribeOptions.xml";
const char kTemplateName[] = "ScribeOptions.xml.dist";
// A folder of the data folder: no local user may take its name.
const char* const kMailStoreName = kMailClientFolderTree;

wxString Attr(TiXmlElement* e, const char* name) {
  const char* v = e->Attribute(name);
  return v ? wxString::FromUTF8(v) : wxString();
}

void SetAttr(TiXmlElement* e, const char* name, const wxString& value) {
  e->SetAttribute(name, (const char*)value.utf8_str());
}

// A folder that a hot-folder attribute names: made (one level) when missing.
void MakeFolder(const wxString& path) {
  if (!path.empty() && !wxDirExists(path)) wxMkdir(path, 0777);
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

}  // namespace

CMailClientBaseIScribe2::CMailClientBaseIScribe2() : CMailClientBase(wxFileName()) {
  m_OptionsFile = wxFileName(GetAppContext().m_DataPath.GetPath(), kOptionsName);
  m_ProcessName = kProcessName;
  if (m_OptionsFile.FileExists())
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
  wxString store = dataDir + kMailStoreName;
  if (!wxDirExists(store)) {
    wxString seed = app.GetPathWithSep() + "spool" + wxFILE_SEP_PATH + kMailStoreName;
    if (!wxCopyDir(seed, store)) {
      wxLogMessage("Error: Unable to restore iScribe mail folders = %s from %s", store, seed);
      base = m_ProgramDir.GetPathWithSep();
    }
  }
  m_MailStorePath = base + kMailStoreName;
  m_GnuPGPath = app.GetPathWithSep() + "libScribe_GnuPG.so";
}

wxString CMailClientBaseIScribe2::GetToolbarScriptPath() const {
  return m_ResourcesDir.GetPathWithSep() + "Scripts" + wxFILE_SEP_PATH + "tallora.script";
}

wxString CMailClientBaseIScribe2::GetClientExecutable() const {
  return GetAppContext().m_AppPath.GetPathWithSep() + "Scribe" + wxFILE_SEP_PATH + m_ProcessName;
}

bool CMailClientBaseIScribe2::LoadOptions(TiXmlDocument& doc, wxString* missing) {
  if (missing) missing->clear();
  if (m_WorkingOptionsFile.GetFullPath().empty()) return false;
  TiXmlBase::SetCondenseWhiteSpace(false);
  if (!doc.LoadFile((const char*)m_WorkingOptionsFile.GetFullPath().fn_str())) return false;
  OptionsElements el;
  wxString gone = el.Resolve(doc);
  if (!gone.empty()) {
    if (missing) *missing = gone;
    return false;
  }
  return true;
}

bool CMailClientBaseIScribe2::SaveOptions(TiXmlDocument& doc) {
  wxString path = m_WorkingOptionsFile.GetFullPath();
  wxString tmp = path + ".tmp";
  // The file holds the scrambled password: owner-only.
  mode_t old = umask(0077);
  FILE* f = fopen((const char*)tmp.fn_str(), "w");
  umask(old);
  if (!f) {
    wxLogMessage("Error: Unable to write ini = %s", path);
    return false;
  }
  bool ok = doc.SaveFile(f);
  ok = (fflush(f) == 0) && ok;
  ok = (fclose(f) == 0) && ok;
  if (!ok || rename((const char*)tmp.fn_str(), (const char*)path.fn_str()) != 0) {
    wxRemoveFile(tmp);
    wxLogMessage("Error: Unable to write ini = %s", path);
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
  wxString missing;
  if (!LoadOptions(doc, &missing)) {
    FactoryDefaults();
    if (!LoadOptions(doc, &missing)) {
      if (!missing.empty())
        wxLogMessage("Error: Unable to load ini = %s (no element %s)", m_WorkingOptionsFile.GetFullPath(),
                     missing);
      else
        wxLogMessage("Error: Unable to load ini = %s", m_WorkingOptionsFile.GetFullPath());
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

  TiXmlDocument doc;
  wxString missing;
  if (!LoadOptions(doc, &missing)) {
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

// Only the client of this application folder: another program of the same name
// that the user runs is left alone.
void CMailClientBaseIScribe2::iScribeShutdown() { CKillProcess::KillProcess(GetClientExecutable()); }

void CMailClientBaseIScribe2::FactoryDefaults() {
  Shutdown();
  wxString tmpl = GetAppContext().m_AppPath.GetPathWithSep() + kTemplateName;
  wxString target = m_OptionsFile.GetFullPath();
  bool ok;
  {
    wxLogNull quiet;
    ok = wxFileExists(tmpl) && wxCopyFile(tmpl, target, true);
  }
  if (!ok) {
    wxLogMessage("Error: Unable to restore profile = %s from %s", target, tmpl);
    return;
  }
  chmod((const char*)target.fn_str(), 0600);
  iScribeCMailClientInit();
  CRegistry* reg = GetAppContext().GetTheRegistry();
  iScribeSetAccountInfo(reg->m_Gateway.username, reg->m_Gateway.password);
}
