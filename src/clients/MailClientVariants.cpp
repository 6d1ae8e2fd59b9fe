/*
 * Two more configurators of the same interface. One writes key/value settings into the
 * "Properties" section of an INI file in the data folder; the other edits a Thunderbird profile
 * through its m_Thunderbird member. The INI variant quotes its values, doubles backslashes in
 * paths, builds its folder and plugin paths once at construction, and neither starts nor stops a
 * client. Its FactoryDefaults copies the shipped "scribe.ini.dist" over the INI file. The
 * Thunderbird variant sets profile preferences by key, writes a default signature file only where
 * none exists, and on shutdown ends the processes that RunningOnProfile lists.
 */
#include "clients/MailClientVariants.h"
#include "core/DataFolderNames.h"

#include "clients/LaunchMail.h"
#include "core/AppContext.h"
#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/IniBase.h"
#include "core/Init.h"
#include "core/Registry.h"

#include <wx/ffile.h>
#include <wx/filefn.h>
#include <wx/log.h>

#include <unistd.h>

namespace {

wxString Quoted(const wxString& s) { return "\"" + s + "\""; }

wxString DoubledBackslashes(wxString s) {
  s.Replace("\\", "\\\\");
  return s;
}

}  // namespace

// ------------------------------------------------------------------ INI-configured client

CMailClientBaseIScribe::CMailClientBaseIScribe()
    : CMailClientBase(wxFileName(GetAppContext().m_DataPath.GetPath(), data_folder::kOldMailClientIni)) {
  // m_IniFile keeps the INI path given to the base, and FactoryDefaults replaces the file at that
  // path.
  m_IniFile = GetFile();
  iScribeCMailClientInit();
}

CMailClientBaseIScribe::~CMailClientBaseIScribe() {}

void CMailClientBaseIScribe::iScribeCMailClientInit() {
  wxString app = GetAppContext().m_AppPath.GetPathWithSep();
  m_ProgramDir = wxFileName::DirName(app + "iScribe");
  wxString program = m_ProgramDir.GetPathWithSep();
  wxString inData = GetAppContext().m_DataPath.GetPathWithSep() + data_folder::kOldMailClientFolders;
  // The folders file in the data folder wins when it exists; otherwise the one shipped beside the
  // program is used.
  m_MailFolders = Quoted(wxFileExists(inData) ? inData : program + "folders.mail2");
  m_SpellPlugin = Quoted(program + "aspell-win32" + wxFILE_SEP_PATH + "scribe_spell.dll");
  m_HtmlPlugin = Quoted(program + "iehtml-win32" + wxFILE_SEP_PATH + "scribe_html.dll");
}

void CMailClientBaseIScribe::Put(const char* key, const wxString& value) { SetString("Properties", key, value); }

void CMailClientBaseIScribe::InitPaths(const wxString& program, const wxString& user, const wxString& fullName,
                                       const wxString& appName) {
  iScribeInitPaths(program, user, fullName, appName);
}
void CMailClientBaseIScribe::SetPorts(unsigned pop3Port, unsigned smtpPort) { iScribeSetPorts(pop3Port, smtpPort); }
bool CMailClientBaseIScribe::Launch() { return iScribeLaunch(); }
void CMailClientBaseIScribe::Shutdown() { iScribeShutdown(); }
void CMailClientBaseIScribe::SetAccountInfo(wxString user, wxString password) {
  iScribeSetAccountInfo(user, password);
}

void CMailClientBaseIScribe::iScribeInitPaths(const wxString& program, const wxString& user,
                                              const wxString& fullName, const wxString& appName) {
  CInit init;
  // The send hot folder is the CInit inbox path, and the receive hot folder is the spool path with
  // the user name appended directly, with no separator added here.
  wxString outbox = Quoted(init.GetInBoxPath().GetFullPath());
  wxString spool = Quoted(init.GetSpoolPath().GetFullPath() + user);
  // An empty program leaves any existing tool0 entry as it is.
  if (!program.empty()) {
    wxString tool = "\"Wireless Gateway\",35,\"execute('" + program + "')\"";
    // Backslashes are doubled first, so the ones added before quotes and apostrophes are not
    // doubled again: program C:\gw.exe gives \"Wireless Gateway\",35,\"execute(\'C:\\gw.exe\')\".
    tool.Replace("\\", "\\\\");
    tool.Replace("\"", "\\\"");
    tool.Replace("'", "\\'");
    Put("tool0", Quoted(tool));
  }
  // Doubled on copies, so a second call does not double them again.
  Put("SndHotFolder", DoubledBackslashes(outbox));
  Put("RecHotFolder", DoubledBackslashes(spool));
  Put("AccName", Quoted(appName));
  Put("UserName", Quoted(fullName));
  // One doubled folders path serves the Win32-Folders key and both FolderMru keys.
  wxString folders = DoubledBackslashes(m_MailFolders);
  Put("Win32-Folders", folders);
  Put("FolderMru.0", folders);
  Put("FolderMru.1", folders);
  Put("Plugin.0", DoubledBackslashes(m_SpellPlugin));
  Put("Plugin.1", DoubledBackslashes(m_HtmlPlugin));
}

void CMailClientBaseIScribe::iScribeSetAccountInfo(const wxString& user, const wxString& password) {
  wxString address = Quoted(AccountAddress(user));
  size_t n = 0;
  wxString hex = ScrambledHex(password, &n);
  // Upper applies to the whole text, so n 3 and hex "0aff10" give "B(3,0AFF10)"; Quoted then wraps
  // it.
  wxString value = wxString::Format("B(%d,%s)", (int)n, hex).Upper();
  Put("EmailAddr", address);
  Put("ReplyToEmail", address);
  Put("Pop3Name", Quoted(user));
  Put("Pop3EPw", Quoted(value));
}

void CMailClientBaseIScribe::iScribeSetPorts(unsigned pop3Port, unsigned smtpPort) {
  // Both servers are the local host, with the port after a colon in the same value.
  Put("SmtpServer", Quoted(wxString::Format("127.0.0.1:%d", (int)smtpPort)));
  Put("Pop3Server", Quoted(wxString::Format("127.0.0.1:%d", (int)pop3Port)));
}

// Reports success without starting anything.
bool CMailClientBaseIScribe::iScribeLaunch() { return true; }

// This configurator starts no client (see iScribeLaunch): no run is the
// program's own to end, and a program of the client's name is the user's.
void CMailClientBaseIScribe::iScribeShutdown() {}

void CMailClientBaseIScribe::FactoryDefaults() {
  Shutdown();
  wxString tmpl = GetAppContext().m_AppPath.GetPathWithSep() + "scribe.ini.dist";
  // The template is the application folder's own (an install may make it a
  // link); the copy replaces whatever is at its name, whole, owner-only.
  std::string bytes;
  // The template link is followed and read up to kIniFileLimit bytes; the INI file is replaced
  // only after a successful read.
  bool ok = ReadWholeFile(tmpl, bytes, kIniFileLimit, nullptr, FileLinks::Follow) &&
            ReplaceFileDurably(m_IniFile.GetFullPath(), bytes);
  if (!ok) wxLogMessage("Error: Unable to restore profile = %s from %s", m_IniFile.GetFullPath(), tmpl);
}

// ------------------------------------------------------------------ Thunderbird

CMailClientBaseThunderbird::CMailClientBaseThunderbird() : CMailClientBase(wxFileName()) {}
CMailClientBaseThunderbird::~CMailClientBaseThunderbird() {}

void CMailClientBaseThunderbird::InitPaths(const wxString& program, const wxString& user, const wxString& fullName,
                                           const wxString& appName) {
  TBInitPaths(program, user, fullName, appName);
}
void CMailClientBaseThunderbird::SetPorts(unsigned pop3Port, unsigned smtpPort) { TBSetPorts(pop3Port, smtpPort); }
bool CMailClientBaseThunderbird::Launch() { return TBLaunch(); }
void CMailClientBaseThunderbird::Shutdown() { TBShutdown(); }
void CMailClientBaseThunderbird::SetAccountInfo(wxString user, wxString password) {
  TBSetAccountInfo(user, password);
}

// The program and user arguments are not used; only the name preferences of identity id1, server2
// and smtp1 are set.
void CMailClientBaseThunderbird::TBInitPaths(const wxString&, const wxString&, const wxString& fullName,
                                             const wxString& appName) {
  using M = CMozillaBase;
  m_Thunderbird.EditProfile({{M::PrefKey("mail.identity.id1.fullName"), M::TextValue(fullName)},
                             {M::PrefKey("mail.server.server2.name"), M::TextValue(appName)},
                             {M::PrefKey("mail.smtpserver.smtp1.description"), M::TextValue(appName)}});
}

void CMailClientBaseThunderbird::TBSetPorts(unsigned pop3Port, unsigned smtpPort) {
  using M = CMozillaBase;
  // Ports are written as number values, while names are written as text values.
  m_Thunderbird.EditProfile({{M::PrefKey("mail.smtpserver.smtp1.port"), M::NumberValue(smtpPort)},
                             {M::PrefKey("mail.server.server2.port"), M::NumberValue(pop3Port)}});
}

// The password argument is not used; only the user name and the addresses go into the profile.
void CMailClientBaseThunderbird::TBSetAccountInfo(const wxString& user, const wxString&) {
  wxString address = AccountAddress(user);
  using M = CMozillaBase;
  m_Thunderbird.EditProfile({{M::PrefKey("mail.server.server2.userName"), M::TextValue(user)},
                             {M::PrefKey("mail.identity.id1.reply_to"), M::TextValue(address)},
                             {M::PrefKey("mail.identity.id1.useremail"), M::TextValue(address)}});
  wxString profile = m_Thunderbird.GetProfilePath();
  // Without a profile path there is no folder for the signature file.
  if (profile.empty()) return;
  wxString sigFile = profile + wxFILE_SEP_PATH + "signature";
  // Made only where nothing is: never written through a link, never waiting
  // on a FIFO, and the user's own signature stays.
  int fd = OpenFileToWrite(sigFile, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) return;
  // The default signature with both placeholders replaced and a final newline, written as UTF-8.
  const std::string text = Utf8(ExpandSignature(wxString::FromUTF8(kDefaultSignature)) + "\n");
  WriteAll(fd, text.data(), text.size());
  ::close(fd);
}

bool CMailClientBaseThunderbird::TBLaunch() {
  wxString error;
  if (m_Thunderbird.Execute(error)) return true;
  // A failed start is shown to the user as a notice as well as returned as false.
  GetAppContext().ShowNotice(error, "Message");
  return false;
}

// Thunderbird on the private profile only; the user's own, on his profile, stays.
void CMailClientBaseThunderbird::TBShutdown() { CKillProcess::KillProcess(m_Thunderbird.RunningOnProfile()); }

void CMailClientBaseThunderbird::FactoryDefaults() {
  // The profile's running clients are ended before MozillaFactoryDefaults resets it.
  Shutdown();
  m_Thunderbird.MozillaFactoryDefaults();
}
