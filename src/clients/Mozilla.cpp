#include "clients/Mozilla.h"
#include "core/DataFolderNames.h"

#include "clients/Process.h"
#include "core/AppContext.h"
#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/PrefsFile.h"

#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

const char kBrowserStartPage[] = "http://m.zenthar-sat.example/";
const char CThunderbird::kDownloadPage[] = "https://www.thunderbird.net/";

namespace {

std::string Fs(const wxString& s) {
  wxCharBuffer b = s.fn_str();
  return b.data() ? std::string(b.data(), b.length()) : std::string();
}

// A profile's prefs file is read, changed and written whole: one set-up at a
// time, or a change made meanwhile would be lost.
std::recursive_mutex& PrefsLock() {
  static std::recursive_mutex lock;
  return lock;
}

// A path inside double quotes of a bash script: \ " $ ` keep their plain meaning.
std::string BashQuoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

CMozillaBase::CMozillaBase(const wxString& bundle, const wxString& program, const wxString& fallbackProfile,
                           const wxString& profile, const char* profileSwitch)
    : m_Program(program),
      m_FallbackProfile(fallbackProfile),
      m_ProfileName(profile),
      m_ProfileSwitch(profileSwitch ? profileSwitch : "") {
  m_Executable = wxFileName(GetAppContext().m_DataPath.GetPathWithSep() + bundle, program);
  CreateMacBundleExe();
}

CMozillaBase::~CMozillaBase() {}

wxString CMozillaBase::GetRealExecutable() const { return m_Executable.GetPathWithSep() + "x-bin"; }

bool CMozillaBase::IsInstalled() {
  return m_Executable.IsOk() && m_Executable.FileExists() && wxFileExists(GetRealExecutable());
}

wxString CMozillaBase::GetProfilePath() {
  wxString inBundle = m_Executable.GetPathWithSep() + m_ProfileName;
  if (wxDirExists(inBundle)) return inBundle;
  wxString inData = GetAppContext().m_DataPath.GetPathWithSep() + m_ProfileName;
  if (wxDirExists(inData)) return inData;
  if (!m_FallbackProfile.empty() && wxDirExists(m_FallbackProfile)) return m_FallbackProfile;
  return wxEmptyString;
}

wxString CMozillaBase::GetPrefsFile() {
  wxString profile = GetProfilePath();
  return profile.empty() ? wxString() : profile + wxFILE_SEP_PATH + "prefs.js";
}

wxString CMozillaBase::GetTemplate() const {
  return GetAppContext().m_AppPath.GetPathWithSep() + m_ProfileName + ".prefs.js";
}

void CMozillaBase::MozillaFactoryDefaults() {
  std::lock_guard<std::recursive_mutex> hold(PrefsLock());
  wxString prefs = GetPrefsFile();
  wxString tmpl = GetTemplate();
  std::string bytes;
  // The template is the application folder's own: an install may make it a link.
  if (prefs.empty() || !ReadWholeFile(tmpl, bytes, kDataFileLimit, nullptr, FileLinks::Follow) ||
      !ReplaceFileDurably(prefs, bytes))
    wxLogMessage("Error: Unable to restore profile = %s from %s",
                 prefs.empty() ? wxString("prefs.js (no profile folder)") : prefs, tmpl);
}

wxString CMozillaBase::MozillaExecCmd() { return GetExecutable(); }

namespace {
// The program last seen holding each profile (by its folder), for the
// moments none holds it: a program that starts itself again lets go of the
// profile before the next process takes it.
std::mutex& SeenLock() {
  static std::mutex lock;
  return lock;
}
std::map<std::string, std::string>& SeenHolding() {
  static std::map<std::string, std::string> seen;
  return seen;
}
}  // namespace

CProgramOnProfile CMozillaBase::OnProfile() {
  CProgramOnProfile on;
  on.profile = Fs(GetProfilePath());
  on.variable = kProfileVariable;
  on.option = Utf8(m_ProfileSwitch);
  on.option.erase(0, on.option.find_first_not_of('-'));
  for (char& c : on.option) c = (char)tolower((unsigned char)c);
  on.lock = kProfileLock;
  if (on.profile.empty()) return on;
  // Known by the executable its process runs: the one that holds the
  // profile, else the one seen holding it last. Only before any was seen,
  // what "x-bin" leads to, which a script of the user's first on the PATH
  // (one that hands over to the program) hides.
  char exe[PATH_MAX + 16];
  std::lock_guard<std::mutex> hold(SeenLock());
  if (ProgramHoldingProfile(on, exe, sizeof exe) > 0) SeenHolding()[on.profile] = exe;
  const auto seen = SeenHolding().find(on.profile);
  if (seen != SeenHolding().end()) {
    on.program = seen->second;
  } else {
    char real[PATH_MAX];
    if (realpath(Fs(GetRealExecutable()).c_str(), real)) on.program = real;
  }
  return on;
}

std::vector<tlproc::ProcessRef> CMozillaBase::RunningOnProfile() {
  std::vector<tlproc::ProcessRef> found;
  const CProgramOnProfile on = OnProfile();
  if (on.profile.empty()) return found;
  const std::string script = Fs(GetExecutable());
  // Only the program and the shell the start script runs in can be it: the
  // others are passed over at a look at their program (a path as /proc
  // shows it, the real one).
  char real[PATH_MAX];
  const std::string shell = realpath("/bin/bash", real) ? std::string(real) : std::string("/bin/bash");
  auto candidate = [&on, &shell](const std::string& exe) {
    return exe == shell || (!on.program.empty() && exe.compare(0, on.program.size(), on.program) == 0);
  };
  std::vector<int> parents;
  for (tlproc::ProcessInfo p : tlproc::OwnProcesses(candidate)) {
    // One in the middle of starting a program (the start script handing
    // over, the program starting itself again) shows neither arguments nor
    // environment for a moment: it is looked at again once it does.
    for (int waited = 0; p.args.empty() && waited < 5000; waited += 5) {
      wxMilliSleep(5);
      if (!tlproc::Describe(p.ref, &p)) break;
    }
    if (p.args.empty()) continue;
    // The start script before it hands over to the program: the script
    // itself names the profile.
    const bool startScript =
        p.args.size() >= 2 && p.args[0] == "/bin/bash" && p.exe == shell && tlproc::SamePath(p.PathArg(p.args[1]), script);
    // The program itself, known by its executable (whatever its first
    // argument says) and the profile it reads.
    if (startScript || RunsOnProfile(p.ref.pid, on)) {
      found.push_back(p.ref);
      parents.push_back(p.ppid);
    }
  }
  // The program's own helpers (each started by one found, with its
  // environment) end with it: the program is the one that started them.
  std::vector<tlproc::ProcessRef> programs;
  for (size_t i = 0; i < found.size(); ++i) {
    bool helper = false;
    for (const tlproc::ProcessRef& f : found) helper = helper || f.pid == parents[i];
    if (!helper) programs.push_back(found[i]);
  }
  return programs;
}

wxString CMozillaBase::PrefKey(const wxString& name) { return "user_pref(\"" + name + "\","; }

wxString CMozillaBase::TextValue(const wxString& text) {
  wxString v;
  for (wxUniChar c : text) {
    if (c == '\\' || c == '"')
      v << '\\' << c;
    else if (c == '\n')
      v << "\\n";
    else if (c == '\r')
      v << "\\r";
    else
      v << c;
  }
  // An empty text stays "" so the line remains valid.
  return "\"" + v + "\"";
}

wxString CMozillaBase::FlagValue(bool flag) { return flag ? "true" : "false"; }
wxString CMozillaBase::NumberValue(unsigned number) { return wxString::Format("%d", (int)number); }

bool CMozillaBase::EditProfile(const wxString& key, const wxString& text) {
  return _EditProfile(key, TextValue(text));
}
bool CMozillaBase::EditProfile(const wxString& key, const char* text) {
  return EditProfile(key, text ? wxString::FromUTF8(text) : wxString());
}
bool CMozillaBase::EditProfile(const wxString& key, bool flag) { return _EditProfile(key, FlagValue(flag)); }
bool CMozillaBase::EditProfile(const wxString& key, unsigned number) { return _EditProfile(key, NumberValue(number)); }

bool CMozillaBase::_EditProfile(const wxString& key, const wxString& value) { return EditProfile({{key, value}}); }

namespace {

// The name of a preference from its key: user_pref("<name>",
std::string PrefName(const wxString& key) {
  std::string k = Utf8(key);
  const std::string head = "user_pref(\"", tail = "\",";
  if (k.size() >= head.size() + tail.size() && k.compare(0, head.size(), head) == 0 &&
      k.compare(k.size() - tail.size(), tail.size(), tail) == 0)
    return k.substr(head.size(), k.size() - head.size() - tail.size());
  return k;
}

// Why a file the browser reads cannot be looked at, in a few words.
wxString RefusedBecause(int err) {
  switch (err) {
    case ELOOP:
      return "it is a symbolic link";
    case EINVAL:
    case EISDIR:
      return "it is no regular file";
    case EFBIG:
      return wxString::Format("it is larger than %lld bytes", (long long)kDataFileLimit);
    default:
      return wxString::FromUTF8(strerror(err));
  }
}

}  // namespace

bool CMozillaBase::BringUserFileInLine(const prefsfile::Edits& edits) {
  const wxString profile = GetProfilePath();
  if (profile.empty()) return false;
  const wxString path = profile + wxFILE_SEP_PATH + "user.js";
  struct stat st;
  if (::lstat(Fs(path).c_str(), &st) != 0 && errno == ENOENT) return true;
  // The program reads "user.js" over "prefs.js" at every start (it never
  // writes it): what it sets there holds, whatever "prefs.js" says.
  std::string text;
  wxString why;
  if (!ReadDataFile(path, text, "Browser")) {
    const int err = errno;
    why = RefusedBecause(err) + ", so what it sets cannot be told";
    // Whatever is at the name that is not the user's goes aside whole (a
    // link as the link), so the browser reads none of it; nothing of it is
    // lost. The user's own file refused for a moment stays as it is, and the
    // profile is not edited until it can be read.
    const UnreadFile settled = SettleUnreadFile("Browser", path, err, why, kDataFileLimit, true);
    return settled == UnreadFile::SetAside || settled == UnreadFile::Missing;
  } else {
    const prefsfile::Reading reading = prefsfile::Read(text);
    if (reading.clean) {
      const prefsfile::Edited edited = prefsfile::OverrideContrary(text, reading, edits);
      if (!edited.changed) return true;
      wxString failed;
      if (!ReplaceFileDurably(path, edited.text, &failed)) {
        wxLogMessage("Error: %s sets %d of the settings the browser needs otherwise, and it could not be written "
                     "(%s)",
                     path, edited.contrary, failed);
        return false;
      }
      wxLogMessage("%s set %d of the settings the browser needs otherwise (the browser reads it over prefs.js at "
                   "every start): they are written there as the set-up needs them.",
                   path, edited.contrary);
      return true;
    }
    why = wxString::Format("the browser reads it with a fault: %s at line %d, so what it sets cannot be told",
                           wxString::FromUTF8(reading.fault.c_str()), reading.faultLine);
  }
  // Whatever is at the name goes aside whole (a link as the link), so the
  // browser reads none of it; nothing of it is lost.
  return !SetAsideDamagedFile("Browser", path, why, true).empty();
}

bool CMozillaBase::EditProfile(const PrefEdits& edits) {
  wxString prefs = GetPrefsFile();
  if (prefs.empty()) return false;  // never an edit outside the private profile
  std::lock_guard<std::recursive_mutex> hold(PrefsLock());
  std::string in;
  // Never through a link, never waiting on a FIFO, bounded; a refused file is
  // named in the application log and left as it is, unedited.
  if (!ReadDataFile(prefs, in, "Browser")) {
    // A profile without its file starts from the template: one write makes
    // both.
    if (errno != ENOENT) return false;
    if (!ReadWholeFile(GetTemplate(), in, kDataFileLimit, nullptr, FileLinks::Follow)) {
      wxLogMessage("Error: Unable to restore profile = %s from %s", prefs, GetTemplate());
      return false;
    }
  }

  prefsfile::Edits todo;
  for (const auto& e : edits) todo.emplace_back(PrefName(e.first), Utf8(e.second));
  if (!BringUserFileInLine(todo)) return false;
  // Each preference is set where the browser reads it: a statement that sets
  // it otherwise is replaced, a missing one is added where the browser reads
  // on, and a file that does not read cleanly is made again from what the
  // browser takes from it.
  const prefsfile::Edited edited = prefsfile::EditOwnFile(in, todo);
  if (edited.rewritten) {
    const prefsfile::Reading& reading = edited.old;
    const wxString kept = LinkAside(prefs, ".unread");
    wxLogMessage("%s does not read cleanly as the browser reads it (%s at line %d), so settings added to it might "
                 "not be read: it is written again from the %d settings the browser takes from it.%s",
                 prefs, wxString::FromUTF8(reading.fault.c_str()), reading.faultLine, (int)reading.statements.size(),
                 kept.empty() ? wxString() : wxString::Format(" The file as it was is kept as %s.", kept));
  }
  return ReplaceFileDurably(prefs, edited.text);
}

void CMozillaBase::CreateMacBundleExe() {
  wxString folder = m_Executable.GetPath();
  if (!wxDirExists(folder) && !wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL)) return;
  // The private profile lives in the bundle; the folder is laid out the first time.
  if (GetProfilePath().empty()) wxFileName::Mkdir(folder + wxFILE_SEP_PATH + m_ProfileName, 0700);

  std::string real = Fs(GetRealExecutable());
  if (!wxFileExists(GetRealExecutable())) {
    wxString installed = tlproc::FindOnPath(m_Program, folder);
    if (!installed.empty()) {
      unlink(real.c_str());  // a link left dangling by an uninstalled program
      if (symlink(Fs(installed).c_str(), real.c_str()) != 0) return;
    }
  }

  wxString profile = GetProfilePath();
  if (profile.empty()) return;  // never start the program on a profile outside ours
  // Arguments given to the script (a page to open, a start mode) follow the
  // profile. The environment lets the profile's remote-settings server (none)
  // hold: a release build otherwise ignores it and polls Mozilla's servers.
  // Nor does a crash leave but through the proxy: the crash reporter would
  // send its report and pings past it, and bring the browser back behind
  // the session's back. A restart of the program's own keeps this
  // environment.
  std::string script = "#!/bin/bash\nexport MOZ_REMOTE_SETTINGS_DEVTOOLS=1 MOZ_CRASHREPORTER_DISABLE=1\nexec -a \"$0\" " +
                       BashQuoted(real) + " " + Utf8(m_ProfileSwitch) + " " + BashQuoted(Fs(profile)) + " \"$@\"\n\n";
  // The data folder's files are the owner's alone; this one he runs.
  ReplaceFileDurably(GetExecutable(), script, nullptr, 0700);
}

CThunderbird::CThunderbird() : CMozillaBase(data_folder::kMailerBundle, "thunderbird", wxEmptyString,
                                              data_folder::kMailerProfile, "-profile") {}

bool CThunderbird::Execute(wxString& error) {
  if (!IsInstalled()) {
    error = wxString("Tunderbird is not installed. Please install Thunderbird and try again. "
                     "Thunderbird can be downloaded from ") +
            kDownloadPage + ".";
    return false;
  }
  wxString why;
  if (tlproc::SpawnDetached({MozillaExecCmd()}, &why) > 0) return true;
  error = "Unable to start Thunderbird: " + why;
  return false;
}

CMozillaBase::PrefEdits CMozillaBase::TemplatePrefs() const {
  PrefEdits prefs;
  std::string text;
  if (!ReadWholeFile(GetTemplate(), text, kDataFileLimit, nullptr, FileLinks::Follow)) return prefs;
  // Read as the browser reads it, every setting with its value as written.
  for (const prefsfile::Statement& s : prefsfile::Read(text).statements)
    if (!s.locked)
      prefs.push_back({PrefKey(wxString::FromUTF8(s.name.data(), s.name.size())),
                       wxString::FromUTF8(s.valueText.data(), s.valueText.size())});
  return prefs;
}

namespace {

// Whether `host` is an IPv4 or IPv6 address (an IPv6 one in brackets too).
bool IsAddress(const wxString& host) {
  std::string text = Utf8(host);
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  unsigned char address[16];
  return inet_pton(AF_INET, text.c_str(), address) == 1 || inet_pton(AF_INET6, text.c_str(), address) == 1;
}

// The browser's preferences that every set-up writes: the template's (they
// keep the browser's own background traffic off the paid link, also in a
// profile made by an older template), then the set-up's own, which take
// precedence. The template's start page and online state are first values
// only: the session sets those (the proxy's start page, SetOnline), or the
// user does.
class BrowserPrefs {
 public:
  explicit BrowserPrefs(const CMozillaBase& browser) {
    for (const auto& e : browser.TemplatePrefs())
      if (e.first != CMozillaBase::PrefKey("browser.startup.homepage") &&
          e.first != CMozillaBase::PrefKey("browser.offline"))
        m_edits.push_back(e);
  }
  void Set(const char* name, const wxString& value) { SetKey(CMozillaBase::PrefKey(name), value); }
  void Set(const CMozillaBase::PrefEdits& more) {
    for (const auto& e : more) SetKey(e.first, e.second);
  }
  // Where the browser asks for its pages: each kind of proxy at `host`
  // and `port` ("" and 0: none of that kind); the SOCKS proxy at `socks`.
  void Proxies(const wxString& host, unsigned port, const wxString& socks, unsigned socksPort) {
    using M = CMozillaBase;
    Set("network.proxy.type", M::NumberValue(1));
    for (const char* name : {"network.proxy.ftp_port", "network.proxy.gopher_port", "network.proxy.http_port",
                             "network.proxy.ssl_port"})
      Set(name, M::NumberValue(port));
    for (const char* name : {"network.proxy.ftp", "network.proxy.gopher", "network.proxy.http", "network.proxy.ssl"})
      Set(name, M::TextValue(host));
    Set("network.proxy.socks", M::TextValue(socks));
    Set("network.proxy.socks_port", M::NumberValue(socksPort));
    // Names are looked up where the requests go, never here: no lookup of
    // the browser's own (a host's HTTPS record, a prefetch, a name after a
    // failed proxy) leaves around the proxy. A proxy named by its host name
    // is the one name the browser must look up itself (it reaches nothing
    // with every lookup off); the preferences of the template keep its
    // other lookups off.
    Set("network.dns.disabled", M::FlagValue(host.empty() || IsAddress(host)));
    Set("network.proxy.socks_remote_dns", M::FlagValue(true));
    Set("network.proxy.socks5_remote_dns", M::FlagValue(true));
  }
  bool WriteTo(CMozillaBase& browser) const { return browser.EditProfile(m_edits); }

 private:
  void SetKey(const wxString& key, const wxString& value) {
    for (auto& e : m_edits)
      if (e.first == key) {
        e.second = value;
        return;
      }
    m_edits.push_back({key, value});
  }
  CMozillaBase::PrefEdits m_edits;
};

}  // namespace

bool SetupBrowserProfile(CMozillaBase& browser, int proxyPort, const wxString& proxyHost, bool images,
                         const CMozillaBase::PrefEdits& more) {
  using M = CMozillaBase;
  BrowserPrefs prefs(browser);
  if (proxyPort > 0) {
    // The provider's proxy speaks HTTP, not SOCKS: no SOCKS proxy, so what
    // the browser would send through one (a web socket) goes through the
    // proxy as an HTTP tunnel.
    prefs.Proxies(proxyHost, (unsigned)proxyPort, "", 0);
    prefs.Set("network.proxy.share_proxy_settings", M::FlagValue(true));
    prefs.Set("browser.startup.homepage", M::TextValue(kBrowserStartPage));
    prefs.Set("permissions.default.image", M::NumberValue(images ? 2 : 1));
    // Only the local network goes direct (the satellite router's pages):
    // localhost and the private address ranges, by their addresses.
    prefs.Set("network.proxy.no_proxies_on",
              M::TextValue("localhost, 127.0.0.1, 192.168.0.0/16, 172.16.0.0/12, 10.0.0.0/8"));
    prefs.Set("network.proxy.allow_hijacking_localhost", M::FlagValue(false));
  } else {
    // Without the proxy the browser goes direct, and looks names up itself.
    prefs.Set("network.proxy.type", M::NumberValue(0));
    prefs.Set("network.dns.disabled", M::FlagValue(false));
  }
  prefs.Set(more);
  // One set-up reads and writes the file once, with every preference.
  return prefs.WriteTo(browser);
}

wxString OfflineProxy(const CMozillaBase& browser) {
  return browser.GetBundlePath() + wxFILE_SEP_PATH + kOfflineProxyName;
}

bool SetupOfflineBrowserProfile(CMozillaBase& browser, bool images) {
  using M = CMozillaBase;
  BrowserPrefs prefs(browser);
  // Whatever the user presses (the offline page's "Try Again", Work
  // Offline, an address, a new window), every request goes to a socket of
  // the data folder that nothing listens on, localhost's too, and no name
  // is looked up: nothing answers, nothing leaves. Its address as a file
  // URL: every byte but the plain ones escaped.
  std::string url = "file://";
  for (unsigned char c : Fs(OfflineProxy(browser))) {
    if (isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += (char)c;
    } else {
      char escaped[4];
      snprintf(escaped, sizeof escaped, "%%%02X", c);
      url += escaped;
    }
  }
  // A port as well: a browser that took the address for a host name would
  // look it up (which it may not), never go direct.
  prefs.Proxies("", 0, wxString::FromUTF8(url.c_str()), kOfflineProxyPort);
  prefs.Set("network.proxy.share_proxy_settings", M::FlagValue(false));
  prefs.Set("network.proxy.no_proxies_on", M::TextValue(""));
  prefs.Set("network.proxy.allow_hijacking_localhost", M::FlagValue(true));
  prefs.Set("browser.startup.homepage", M::TextValue(kBrowserStartPage));
  prefs.Set("permissions.default.image", M::NumberValue(images ? 2 : 1));
  prefs.Set("browser.offline", M::FlagValue(true));
  return prefs.WriteTo(browser);
}
