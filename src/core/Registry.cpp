#include "core/Registry.h"
#include "core/Init.h"
#include "core/FileIO.h"
#include "core/IniBase.h"
#include "core/SubAccountCount.h"
#include "core/AppLog.h"
#include "core/RefusalLog.h"

#include <wx/app.h>
#include <wx/filename.h>
#include <algorithm>
#include <functional>
#include <map>

#include <sys/stat.h>

wxCriticalSection g_CRegistry_CS;

namespace tallora_defaults {
const char kProviderDomain[] = "zenthar-sat.example";
const char kDefaultMailHost[] = "mail.zenthar-sat.example";
const char kDefaultProxyName[] = "proxy.zenthar-sat.example";
const char kDefaultProxyHost[] = "proxy.zenthar-sat.example";
const char kDefaultConnection[] = "Zenthar Lumbrik WiFi";
const char kVersion[] = "2.84";
const char kMailbotLocal[] = "mailbot";
}  // namespace tallora_defaults

namespace {
// Brand defaults of the [Agent] block when "Tallora.Ini" names no dealer.
const char kBrandDealer[] = "TALLORA";
const char kBrandAppName[] = "Tallora";
const char kBrandCompany[] = "Tallora";
const char kBrandSupEmail[] = "support@zenthar-sat.example";
const char kBrandSupFax[] = "";
const char kBrandSupTel[] = "";
const char kBrandSupUrl[] = "http://www.zenthar-sat.example/";
}  // namespace

// ---------------------------------------------------------------- CRegistryBase

namespace {
// The toolkit's per-user file for the application's name (~/.Tallora).
wxString SettingsFilePath() {
  return wxFileConfig::GetLocalFileName(wxTheApp ? wxTheApp->GetAppName() : wxString(), wxCONFIG_USE_LOCAL_FILE);
}
}  // namespace

// The file is read by our reader (never through a link, never waiting on a
// FIFO, bounded), and the toolkit parses the bytes as it would the file.
CRegistryBase::CRegistryBase() : CRegistryBase(SettingsFilePath()) {}

CRegistryBase::CRegistryBase(const wxString& path) : CRegistryBase(path, LoadSettings(path)) {}

CRegistryBase::Loaded CRegistryBase::LoadSettings(const wxString& path) {
  Loaded loaded;
  loaded.err = ReadDataFile(path, loaded.bytes, "Registry", kIniFileLimit) ? 0 : errno;
  if (loaded.err == ENOENT) loaded.err = 0;
  if (loaded.err) loaded.bytes.clear();
  return loaded;
}

CRegistryBase::CRegistryBase(const wxString& path, Loaded loaded)
    : CConfigCopy(loaded.bytes, wxCONFIG_USE_LOCAL_FILE), m_FilePath(path) {
  // The file can hold passwords: owner-only.
  SetUmask(0077);
  // Values are read as stored: "$NAME" in a password or a path is text.
  SetExpandEnvVars(false);
  if (loaded.err) {
    // A file that is there but was not read is no empty file: the defaults
    // in its place are nobody's choice. It stays as it is, whatever stands
    // there (the user's own file refused for a moment, a link, a FIFO).
    m_Unread = wxString::Format("The settings file %s could not be read when Tallora started (%s). It is kept as "
                                "it is: nothing is saved over it, and no session or dial runs on settings that "
                                "were not read from it. Start Tallora again once the file can be read",
                                path, RefusedFileText(path, loaded.err, kIniFileLimit));
    AppLogLine("Registry", 0, "ERROR: " + m_Unread + ".");
    return;
  }
  // Only Flush below writes the file (the toolkit's own removes the old file
  // before the new one takes its name). What is kept of a refused one is
  // written by the first flush.
  if (!SetAsideIfRefused(path, "Registry")) {
    ConfigText(*this, m_Synced);
    return;
  }
  m_SetAside = wxString::Format("The settings file %s was damaged (%s). It was set aside as %s, and Tallora runs on "
                                "what could be read of it: every setting it lacks is the default, the mail server "
                                "and the account among them. Check the settings (Options, Settings) before the "
                                "next session",
                                path, Refused(), SetAsideAs());
}

bool CRegistryBase::SettingsSetAside(wxString* why) const {
  if (why) *why = m_SetAside;
  return !m_SetAside.empty();
}

CRegistryBase::~CRegistryBase() { Flush(); }

bool CRegistryBase::SettingsUnread(wxString* why) {
  std::lock_guard<std::mutex> lock(m_UnreadMtx);
  if (m_Unread.empty()) return false;
  // Gone since: nothing of it is lost by writing there now.
  struct stat st;
  if (::lstat(PathBytes(m_FilePath).c_str(), &st) != 0 && errno == ENOENT) {
    m_Unread.clear();
    return false;
  }
  if (why) *why = m_Unread;
  return true;
}

bool CRegistryBase::Flush(bool) {
  // Written back, what could not be read would be lost.
  if (!IsWhole()) return false;
  wxString unread;
  if (SettingsUnread(&unread)) {
    // Said once a log session, and by each store that tries: both are asked
    // each time, so a store's first try counts for the log session too.
    const bool storesFirst = !m_UnsavedSaid.exchange(true);
    const bool sessionsFirst = FirstInLogSession("Registry unread " + m_FilePath);
    if (storesFirst || sessionsFirst) AppLogLine("Registry", 0, "ERROR: The settings were not saved. " + unread + ".");
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(FileUpdateLock(m_FilePath));
  std::string now;
  if (ConfigText(*this, now) && now == m_Synced) {
    KeepOwnerOnly(m_FilePath);
    return true;
  }
  std::string onDisk;
  bool exists;
  if (!ReadFileToUpdate(m_FilePath, onDisk, exists, "Registry")) return false;
  if (!StoreConfigFile(*this, m_FilePath, onDisk, exists, "Registry")) return false;
  m_Synced = now;
  return true;
}

// Absolute: whatever the store's current path, a key is read and written
// where the next start reads it.
static wxString KeyPath(const char* section, const char* key) {
  return wxString::Format("/%s/%s", section, key);
}

int CRegistryBase::tlGetProfileInt(const char* section, const char* key, int def) {
  long v;
  if (!Read(KeyPath(section, key), &v)) return def;
  return (int)v;
}

unsigned CRegistryBase::tlGetProfileInt(const char* section, const char* key, unsigned def) {
  long v;
  if (!Read(KeyPath(section, key), &v)) return def;
  return (unsigned)v;
}

bool CRegistryBase::tlGetProfileInt(const char* section, const char* key, bool def) {
  long v;
  if (!Read(KeyPath(section, key), &v)) return def;
  return v != 0;
}

// The settings file cannot hold a NUL character, and a scrambled password can
// hold any byte. NUL is written as U+E000 "0" and U+E000 itself doubled; every
// other value is stored as it is.
static const wxUniChar kNulEscape(0xE000);

static wxString EscapeNul(const wxString& v) {
  if (v.find(wxUniChar(0)) == wxString::npos && v.find(kNulEscape) == wxString::npos) return v;
  wxString out;
  for (wxUniChar c : v) {
    if (c == wxUniChar(0)) {
      out += kNulEscape;
      out += '0';
    } else if (c == kNulEscape) {
      out += kNulEscape;
      out += kNulEscape;
    } else {
      out += c;
    }
  }
  return out;
}

static wxString UnescapeNul(const wxString& v) {
  if (v.find(kNulEscape) == wxString::npos) return v;
  wxString out;
  for (size_t i = 0; i < v.length(); ++i) {
    if (v[i] == kNulEscape && i + 1 < v.length()) {
      out += v[i + 1] == '0' ? wxUniChar(0) : kNulEscape;
      ++i;
    } else {
      out += v[i];
    }
  }
  return out;
}

wxString CRegistryBase::ReadString(const char* section, const char* key, const wxString& def) {
  wxString v;
  if (!Read(KeyPath(section, key), &v)) return def;
  return UnescapeNul(v);
}

wxString CRegistryBase::tlGetProfileString(const char* section, const char* key, const char* def) {
  wxString v;
  if (!Read(KeyPath(section, key), &v)) return wxString(def ? def : "");
  return UnescapeNul(v);
}

bool CRegistryBase::tlWriteProfileInt(const char* section, const char* key, int value) {
  return Write(KeyPath(section, key), (long)value);
}

bool CRegistryBase::tlWriteProfileInt(const char* section, const char* key, unsigned value) {
  return Write(KeyPath(section, key), (long)value);
}

bool CRegistryBase::tlWriteProfileInt(const char* section, const char* key, bool value) {
  return Write(KeyPath(section, key), value ? 1L : 0L);
}

bool CRegistryBase::tlWriteProfileString(const char* section, const char* key, const wxString& value) {
  return Write(KeyPath(section, key), EscapeNul(value));
}

bool CRegistryBase::IniCpy(wxConfigBase& source, wxConfigBase& target) {
  // Both go back to "/" however the copy ends: a store left in a group reads
  // and writes every later key there.
  struct AtRoot {
    wxConfigBase& a;
    wxConfigBase& b;
    ~AtRoot() {
      a.SetPath("/");
      b.SetPath("/");
    }
  } atRoot{source, target};
  wxString group;
  long gIdx;
  // Collect the top-level groups first: changing paths while enumerating is unsafe.
  wxArrayString groups;
  source.SetPath("/");
  for (bool more = source.GetFirstGroup(group, gIdx); more; more = source.GetNextGroup(group, gIdx))
    groups.Add(group);
  for (const wxString& g : groups) {
    source.SetPath("/" + g);
    target.SetPath("/" + g);
    wxArrayString entries;
    wxString entry;
    long eIdx;
    for (bool more = source.GetFirstEntry(entry, eIdx); more; more = source.GetNextEntry(entry, eIdx))
      entries.Add(entry);
    for (const wxString& e : entries) {
      wxConfigBase::EntryType type = source.GetEntryType(e);
      if (target.HasEntry(e)) {
        wxConfigBase::EntryType tt = target.GetEntryType(e);
        if (tt != type && tt != wxConfigBase::Type_String) type = tt;
      }
      bool ok = false;
      switch (type) {
        case wxConfigBase::Type_String: {
          wxString v;
          ok = source.Read(e, &v) && target.Write(e, v);
          break;
        }
        case wxConfigBase::Type_Boolean: {
          bool v;
          ok = source.Read(e, &v) && target.Write(e, v);
          break;
        }
        case wxConfigBase::Type_Integer: {
          long v;
          ok = source.Read(e, &v) && target.Write(e, v);
          break;
        }
        case wxConfigBase::Type_Float: {
          double v;
          ok = source.Read(e, &v) && target.Write(e, v);
          break;
        }
        default:
          ok = false;
      }
      if (!ok) return false;
    }
    source.SetPath("/");
    target.SetPath("/");
  }
  return true;
}

bool CRegistryBase::Export(const wxString& path) {
  // Defaults nobody chose are no settings to hand on.
  wxString unread;
  if (SettingsUnread(&unread)) {
    AppLogLine("Registry", 0, wxString::Format("ERROR: The settings were not exported to %s. %s.", path, unread));
    return false;
  }
  KeepOwnerOnly(path);
  // An exported snapshot holds the passwords: owner-only, and whole or not at all.
  std::lock_guard<std::recursive_mutex> lock(FileUpdateLock(path));
  // What the file holds now is read as the settings file is (a file refused
  // is named in the log and not replaced); only the durable writer below
  // writes it.
  std::string onDisk;
  bool exists;
  if (!ReadFileToUpdate(path, onDisk, exists, "Registry")) return false;
  CConfigCopy other(onDisk, wxCONFIG_USE_LOCAL_FILE);
  if (other.SetAsideIfRefused(path, "Registry")) {
    onDisk.clear();
    exists = false;
  }
  other.SetUmask(0077);
  // Values are copied as stored: no environment expansion on the way.
  other.SetExpandEnvVars(false);
  return other.IsWhole() && CRegistryBase::IniCpy(*this, other) &&
         StoreConfigFile(other, path, onDisk, exists, "Registry");
}

// ---------------------------------------------------------------- key table

const char CRegistry::s_profileGateway[] = "Gateway";
const char CRegistry::s_profileDUN[] = "Connection";
const char CRegistry::s_profileMAIL[] = "Mail";
const char CRegistry::s_profileSat[] = "Sat";
const char CRegistry::s_profileFILT[] = "MailFilter";
const char CRegistry::s_profileMISC[] = "Misc";
const char CRegistry::s_profileGPS[] = "GPSRepeater";
const char CRegistry::s_profileTracking[] = "Tracking";
const char CRegistry::s_profileAgent[] = "Agent";
const char CRegistry::s_profileKeelpost[] = "Keelpost";
const char CRegistry::s_profileSimpleMailer[] = "simplemailer";
const char CRegistry::s_profileWxObsUnits[] = "WxObs";
const char CRegistry::s_profileColumnHeading[] = "ColumnSize";
const char CRegistry::s_profileSubAccounts[] = "SubAccounts";
const char CRegistry::s_profileMailPro[] = "MailPro";
const char CRegistry::s_profileFrame[] = "Frame";
const char CRegistry::s_profileFileXfer[] = "FileTransfer";
const char CRegistry::s_profileBrisko[] = "Brisko";
const char CRegistry::s_profileZentWifi[] = "ZentWifi";

struct CRegistry::KeyDef {
  enum Type { STR, BOOL, INT, UNS };
  const char* section;
  const char* key;
  Type type;
  std::function<void*(t_Settings&)> at;
  bool secret;  // a password or secret
  // Whether a mailed settings snapshot may change it. Mail can be forged: only
  // what a support team tunes is importable (time-outs, sizes, display
  // choices, the identity with its checks). Never a key that says where mail,
  // calls, web traffic or positions go (a host, port, address, number,
  // device, SMS service, fleet, the connection entry and its type, the mail
  // domain and relay, a switch that picks a destination or sends positions
  // out: the relay, the dial overrides, the repeaters, the position stamp, a
  // blog post's position), a credential for such a place (dial-in, device,
  // fleet, blog), whom the program trusts (the dealer block), which program
  // runs or which file it reads and passes on, or who may use the settings,
  // accounts and outgoing mail (the settings lock, the send whitelist). Nor a
  // key that costs the user money on the link: when the link comes up (the
  // automatic and transparent sessions, an open network used as it is, the
  // watched transfer folders), how long it stays up (kept open, idle time,
  // keep-alive, the end of a pause), how often it dials (repeats, their
  // pause, the web proxy's reconnects, the serial port's wait) and what the
  // router lets through (its firewall, reconnect mode and web login). State
  // of this installation (the last download's sum) is no choice and stays
  // too. A key starts refused until it is declared importable here.
  bool importable = false;
  // For an importable key: the rule of the field where a user would type it,
  // which a snapshot's value passes too (core/ValueRule.h).
  const CValueRule* rule = nullptr;
};

namespace {
using KeyDef = CRegistry::KeyDef;
using Keys = std::vector<KeyDef>;

#define K_(T, sec, grp, field, secret) \
  KeyDef{sec, #field, KeyDef::T, [](t_Settings& s) -> void* { return &s.grp.field; }, secret}
#define KS(sec, grp, field) K_(STR, sec, grp, field, false)
#define KP(sec, grp, field) K_(STR, sec, grp, field, true)
#define KB(sec, grp, field) K_(BOOL, sec, grp, field, false)
#define KI(sec, grp, field) K_(INT, sec, grp, field, false)
#define KU(sec, grp, field) K_(UNS, sec, grp, field, false)

// A key that a mailed settings snapshot may change (see KeyDef::importable),
// with the rule of its field.
KeyDef Importable(KeyDef k, const CValueRule& rule) {
  k.importable = true;
  k.rule = &rule;
  return k;
}
// The same for a key whose field is a check box, or which no field takes: the
// rule of its type.
KeyDef Importable(KeyDef k) {
  switch (k.type) {
    case KeyDef::STR: return Importable(k, value_rules::OneLine());
    case KeyDef::BOOL: return Importable(k, value_rules::Switch());
    case KeyDef::INT: return Importable(k, value_rules::AnyInt());
    case KeyDef::UNS: return Importable(k, value_rules::AnyUnsigned());
  }
  return k;
}

const char* G = CRegistry::s_profileGateway;
const char* D = CRegistry::s_profileDUN;
const char* M = CRegistry::s_profileMAIL;

const Keys& GatewayKeys() {
  // The identity passes the checks of the Gateway page as well (localmail/SpoolDir.h).
  static const Keys k = {Importable(KS(G, m_Gateway, realname)), Importable(KS(G, m_Gateway, username)),
                         Importable(KP(G, m_Gateway, password)), KS(G, m_Gateway, gateway),
                         KU(G, m_Gateway, xport),
                         Importable(KU(G, m_Gateway, connection_timeout), value_rules::NetworkTimeout()),
                         Importable(KU(G, m_Gateway, xfer_timeout), value_rules::NetworkTimeout()),
                         KB(G, m_Gateway, is_password),
                         KB(G, m_Gateway, is_password_spool), KB(G, m_Gateway, is_password_accounts),
                         KP(G, m_Gateway, set_password), Importable(KB(G, m_Gateway, bTimeOutOverride))};
  return k;
}
const Keys& DUNKeys() {
  static const Keys k = {KS(D, m_DUN, profile), KS(D, m_DUN, username), KP(D, m_DUN, password),
                         KS(D, m_DUN, connection), KS(D, m_DUN, phonenum), KB(D, m_DUN, dialoveride),
                         KI(D, m_DUN, type), KB(D, m_DUN, persist),
                         KU(D, m_DUN, attempts), KU(D, m_DUN, secs),
                         KB(D, m_DUN, useifopen), KB(D, m_DUN, leaveopen),
                         KI(D, m_DUN, comtimeout), KS(D, m_DUN, ipdialaddr),
                         KU(D, m_DUN, ipdialport), KB(D, m_DUN, ipdialoverride), KP(D, m_DUN, ipdevpassword)};
  return k;
}
const Keys& MailKeys() {
  static const Keys k = {KS(M, m_Mail, mailapp), Importable(KB(M, m_Mail, hidewhendone)),
                         Importable(KB(M, m_Mail, concurrency)), Importable(KB(M, m_Mail, poplog)),
                         Importable(KB(M, m_Mail, smtplog)), KU(M, m_Mail, runapptype),
                         KU(M, m_Mail, smtpport), KU(M, m_Mail, pop3port),
                         KU(M, m_Mail, toolbarmailapp), KB(M, m_Mail, transread),
                         KB(M, m_Mail, transwrite), KB(M, m_Mail, transsilent)};
  return k;
}
const Keys& SatKeys() {  // with the four [Mail] keys that the same writer keeps
  const char* S = CRegistry::s_profileSat;
  // autorestart off asks the user, with the link up, whether to resume a
  // broken transfer: it decides how long the link stays up, so it is kept.
  static const Keys k = {Importable(KB(M, m_Mail, blockrestart)), KB(M, m_Mail, autorestart),
                         Importable(KU(M, m_Mail, readpipe), value_rules::FilesPerRequest()),
                         Importable(KU(M, m_Mail, writepipe), value_rules::FilesPerRequest()),
                         KS(S, m_Sat, MailRelayAddr), KB(S, m_Sat, relayflag), KS(S, m_Sat, domain)};
  return k;
}
const Keys& FiltKeys() {
  const char* F = CRegistry::s_profileFILT;
  static const Keys k = {Importable(KS(F, m_Filt, outcutoffsize), value_rules::FilterSizeKb()),
                         Importable(KS(F, m_Filt, cutoffsize), value_rules::FilterSizeKb()),
                         KU(F, m_Filt, smssattype), KS(F, m_Filt, smssatnum)};
  return k;
}
const Keys& GPSKeys() {
  const char* P = CRegistry::s_profileGPS;
  static const Keys k = {
      Importable(KB(P, m_GPS, EnableGPS)), Importable(KB(P, m_GPS, GPSOnTCPPort)), KS(P, m_GPS, GPSTCPHost),
      KU(P, m_GPS, GPSTCPPort), KS(P, m_GPS, GPSComIn), Importable(KS(P, m_GPS, GSPBaud), value_rules::GPSBaud()),
      KB(P, m_GPS, EnableGPSRepeaterComA), KS(P, m_GPS, GPSComAOut),
      KB(P, m_GPS, EnableGPSRepeaterComB), KS(P, m_GPS, GPSComBOut),
      KB(P, m_GPS, EnableNetRepeater), KU(P, m_GPS, NetPort), Importable(KB(P, m_GPS, NMEADebug)),
      Importable(KB(P, m_GPS, LogVsp))};
  return k;
}
const Keys& TrackingKeys() {
  const char* T = CRegistry::s_profileTracking;
  static const Keys k = {
      KB(T, m_Tracking, EnableTracking), KB(T, m_Tracking, StampOutGoingMail),
      KB(T, m_Tracking, AutomaticUpdates), KB(T, m_Tracking, PauseAutomaticUpdates),
      KB(T, m_Tracking, PauseKeepAlive), KI(T, m_Tracking, PauseKeepAliaveInterval),
      KB(T, m_Tracking, PauseTerminate), KI(T, m_Tracking, PauseTerminateInterval),
      KU(T, m_Tracking, UpdateInterval), KS(T, m_Tracking, FleetName),
      KP(T, m_Tracking, FleetPassword), KI(T, m_Tracking, RunTrack),
      KS(T, m_Tracking, TrackAppPath), Importable(KU(T, m_Tracking, StaleCutOff))};
  return k;
}
const Keys& AgentKeys() {  // all nine, in record order
  const char* A = CRegistry::s_profileAgent;
  static const Keys k = {KS(A, m_Agent, Agent), KS(A, m_Agent, Tier1Dealer),
                         KS(A, m_Agent, AppName), KS(A, m_Agent, CompanyName),
                         KS(A, m_Agent, Domain), KS(A, m_Agent, SupEmail),
                         KS(A, m_Agent, SupFax), KS(A, m_Agent, SupTel), KS(A, m_Agent, SupUrl)};
  return k;
}
const Keys& KeelpostKeys() {
  const char* P = CRegistry::s_profileKeelpost;
  static const Keys k = {
      Importable(KS(P, m_Keelpost, Title)), Importable(KS(P, m_Keelpost, Location)),
      Importable(KS(P, m_Keelpost, Author)), KS(P, m_Keelpost, Lat),
      KS(P, m_Keelpost, Lon), KB(P, m_Keelpost, bPos),
      Importable(KB(P, m_Keelpost, bBypassBigMail)), Importable(KB(P, m_Keelpost, InfoDlg)),
      KB(P, m_Keelpost, bPro), KP(P, m_Keelpost, Secret), KS(P, m_Keelpost, RemoteEmail),
      Importable(KI(P, m_Keelpost, ImageWidth), value_rules::BlogImageWidth()),
      Importable(KI(P, m_Keelpost, ImageQuality), value_rules::BlogImageQuality()),
      Importable(KB(P, m_Keelpost, bResample))};
  return k;
}
const Keys& SimpleMailerKeys() {
  static const Keys k = {KS(CRegistry::s_profileSimpleMailer, m_SimpleMailer, eaddr)};
  return k;
}
const Keys& WxObsKeys() {
  const char* W = CRegistry::s_profileWxObsUnits;
  static const Keys k = {Importable(KI(W, m_WxObs, TempUnit), value_rules::WeatherUnit()),
                         Importable(KI(W, m_WxObs, HeightUnit), value_rules::WeatherUnit()),
                         Importable(KI(W, m_WxObs, PresUnit), value_rules::WeatherUnit())};
  return k;
}
const Keys& ColumnKeys() {  // column widths: display only
  const char* C = CRegistry::s_profileColumnHeading;
  static const Keys k = [C] {
    Keys all = {
        KI(C, m_Columns, mm_Splitter), KI(C, m_Columns, cv_From), KI(C, m_Columns, cv_To),
        KI(C, m_Columns, cv_Subject), KI(C, m_Columns, cv_Size), KI(C, m_Columns, cv_Date),
        KI(C, m_Columns, cv_Path), KI(C, m_Columns, bm_Size), KI(C, m_Columns, bm_To),
        KI(C, m_Columns, bm_From), KI(C, m_Columns, bm_Date), KI(C, m_Columns, bm_Subject),
        KI(C, m_Columns, xf_Account), KI(C, m_Columns, xf_Enabled), KI(C, m_Columns, xf_Direction),
        KI(C, m_Columns, xf_XFerImmediately), KI(C, m_Columns, xf_Folder), KI(C, m_Columns, xf_Mask),
        KI(C, m_Columns, xf_RemoteEmail), KI(C, m_Columns, xf_Subject), KI(C, m_Columns, xf_Archive),
        KI(C, m_Columns, xf_ArchivePath), KI(C, m_Columns, fm_Enabled), KI(C, m_Columns, fm_LocalUser),
        KI(C, m_Columns, fm_ServerType), KI(C, m_Columns, fm_Server), KI(C, m_Columns, fm_TCPPort),
        KI(C, m_Columns, fm_SSL), KI(C, m_Columns, fm_Username), KI(C, m_Columns, fm_Password)};
    for (KeyDef& d : all) d = Importable(d);
    return all;
  }();
  return k;
}
const Keys& SubAccountKeys() {
  // The path of a file whose text every new crew account receives.
  static const Keys k = {KS(CRegistry::s_profileSubAccounts, m_SubAccounts, welcome)};
  return k;
}
const Keys& MailProKeys() {
  static const Keys k = {KU(CRegistry::s_profileMailPro, m_MailPro, xack)};
  return k;
}
const Keys& FrameKeys() {
  const char* F = CRegistry::s_profileFrame;
  static const Keys k = {Importable(KI(F, m_Frame, x)), Importable(KI(F, m_Frame, y)),
                         Importable(KI(F, m_Frame, width)), Importable(KI(F, m_Frame, height))};
  return k;
}
const Keys& FileXferKeys() {
  // The watched folders are sent, and start sessions of their own.
  static const Keys k = {KB(CRegistry::s_profileFileXfer, m_FileXfer, bEnable)};
  return k;
}
const Keys& BriskoKeys() {
  const char* B = CRegistry::s_profileBrisko;
  static const Keys k = {Importable(KB(B, m_Brisko, briskoonly)), KI(B, m_Brisko, browser),
                         Importable(KI(B, m_Brisko, compression), value_rules::BrowsingCompression()),
                         KB(B, m_Brisko, persist), Importable(KB(B, m_Brisko, images)),
                         KS(B, m_Brisko, proxy)};
  return k;
}
const Keys& ZentWifiKeys() {
  const char* Z = CRegistry::s_profileZentWifi;
  static const Keys k = {KI(Z, m_ZentWifi, reconnect), KI(Z, m_ZentWifi, idle), KI(Z, m_ZentWifi, firewall),
                         KB(Z, m_ZentWifi, login)};
  return k;
}
const char* X = CRegistry::s_profileMISC;
const Keys& MiscKeys() {  // the four that the [Misc] writer keeps
  static const Keys k = {KB(X, m_Misc, usewhitelistonsend), Importable(KB(X, m_Misc, allowplusbigmailonsend)),
                         Importable(KI(X, m_Misc, bigmailnotifyenum), value_rules::BigMailNotification()),
                         Importable(KB(X, m_Misc, exitsilently))};
  return k;
}
// State of this installation, not a choice: kept.
const Keys& HiPriKeys() {
  static const Keys k = {KB(X, m_Misc, hiprioritymsg)};
  return k;
}
const Keys& NumCrewKeys() {
  static const Keys k = {KI(X, m_Misc, numcrew)};
  return k;
}

// Every table, each key once.
const std::vector<const Keys*>& AllTables() {
  static const std::vector<const Keys*> all = {
      &GatewayKeys(),   &DUNKeys(),      &MailKeys(),       &SatKeys(),        &FiltKeys(),
      &GPSKeys(),       &TrackingKeys(), &AgentKeys(),      &KeelpostKeys(),   &SimpleMailerKeys(),
      &WxObsKeys(),     &ColumnKeys(),   &SubAccountKeys(), &MailProKeys(),    &FrameKeys(),
      &FileXferKeys(),  &BriskoKeys(),   &ZentWifiKeys(),   &MiscKeys(),       &HiPriKeys(),
      &NumCrewKeys()};
  return all;
}

Keys Without(const Keys& all, std::initializer_list<const char*> drop) {
  Keys out;
  for (const KeyDef& k : all) {
    bool skip = false;
    for (const char* d : drop) skip = skip || wxString(k.key) == d;
    if (!skip) out.push_back(k);
  }
  return out;
}

// The defaults of every key that does not depend on other files.
t_Settings Defaults() {
  t_Settings s;
  s.m_DUN.connection = tallora_defaults::kDefaultConnection;
  s.m_Sat.MailRelayAddr = "0.0.0.0";
  s.m_Filt.outcutoffsize = "250";
  s.m_Filt.cutoffsize = "50";
  s.m_GPS.GPSTCPHost = "127.0.0.1";
  s.m_GPS.GSPBaud = "4800";
  s.m_Brisko.proxy = tallora_defaults::kDefaultProxyName;
  return s;
}

// Assigns only when the value differs, so an unchanged re-read writes no string.
template <typename T>
void Assign(T& to, const T& from) {
  if (!(to == from)) to = from;
}

// Copies one key's member from `from` to `to`.
void CopyKey(const KeyDef& k, t_Settings& to, t_Settings& from) {
  void* t = k.at(to);
  void* f = k.at(from);
  switch (k.type) {
    case KeyDef::STR: Assign(*static_cast<wxString*>(t), *static_cast<wxString*>(f)); break;
    case KeyDef::BOOL: Assign(*static_cast<bool*>(t), *static_cast<bool*>(f)); break;
    case KeyDef::INT: Assign(*static_cast<int*>(t), *static_cast<int*>(f)); break;
    case KeyDef::UNS: Assign(*static_cast<unsigned*>(t), *static_cast<unsigned*>(f)); break;
  }
}
}  // namespace

void CRegistry::ReadKeys(const Keys& keys, t_Settings& into) {
  for (const KeyDef& k : keys) {
    void* p = k.at(into);
    switch (k.type) {
      case KeyDef::STR: {
        wxString* s = static_cast<wxString*>(p);
        *s = ReadString(k.section, k.key, *s);
        break;
      }
      case KeyDef::BOOL: {
        bool* b = static_cast<bool*>(p);
        *b = tlGetProfileInt(k.section, k.key, *b);
        break;
      }
      case KeyDef::INT: {
        int* i = static_cast<int*>(p);
        *i = tlGetProfileInt(k.section, k.key, *i);
        break;
      }
      case KeyDef::UNS: {
        unsigned* u = static_cast<unsigned*>(p);
        *u = tlGetProfileInt(k.section, k.key, *u);
        break;
      }
    }
  }
}

void CRegistry::WriteKeys(const Keys& keys, const t_Settings& from) {
  t_Settings& src = const_cast<t_Settings&>(from);
  for (const KeyDef& k : keys) {
    void* p = k.at(src);
    switch (k.type) {
      case KeyDef::STR: tlWriteProfileString(k.section, k.key, *static_cast<wxString*>(p)); break;
      case KeyDef::BOOL: tlWriteProfileInt(k.section, k.key, *static_cast<bool*>(p)); break;
      case KeyDef::INT: tlWriteProfileInt(k.section, k.key, *static_cast<int*>(p)); break;
      case KeyDef::UNS: tlWriteProfileInt(k.section, k.key, *static_cast<unsigned*>(p)); break;
    }
  }
}

namespace {
// How many CRegistry::OneSave objects live on this thread.
thread_local int t_savesHeld = 0;
}  // namespace

CRegistry::OneSave::OneSave(CRegistry* reg) : m_reg(reg) { ++t_savesHeld; }

CRegistry::OneSave::~OneSave() {
  if (--t_savesHeld > 0) return;
  wxCriticalSectionLocker lock(g_CRegistry_CS);
  m_reg->Flush();
}

void CRegistry::WriteSection(const Keys& keys) {
  wxCriticalSectionLocker lock(g_CRegistry_CS);
  WriteKeys(keys, *this);
  if (t_savesHeld == 0) Flush();
}

// ---------------------------------------------------------------- CRegistry

CRegistry::CRegistry() { Create(); }

CRegistry::~CRegistry() {}

void CRegistry::Create(const std::shared_ptr<const CNetIni>& net, const std::shared_ptr<const CIniReading>& ini) {
  t_Settings n = Defaults();
  {
    wxCriticalSectionLocker lock(g_CRegistry_CS);
    ReadKeys(Without(DUNKeys(), {"connection", "type"}), n);
    ReadKeys(MailKeys(), n);

    {
      CInit init(net, ini);
      ReadKeys(Without(DUNKeys(), {"profile", "username", "password", "phonenum", "dialoveride",
                                   "persist", "attempts", "secs", "useifopen", "leaveopen",
                                   "comtimeout", "ipdialaddr", "ipdialport", "ipdialoverride",
                                   "ipdevpassword", "type"}),
               n);
      n.m_DUN.type = tlGetProfileInt(s_profileDUN, "type",
                                     init.GetISPType(wxString(tallora_defaults::kDefaultConnection)));

      n.m_Agent = init.GetAgent();
      if (n.m_Agent.Agent.empty()) {
        t_Settings brand;
        brand.m_Agent.Agent = kBrandDealer;
        brand.m_Agent.Tier1Dealer = kBrandDealer;
        brand.m_Agent.AppName = kBrandAppName;
        brand.m_Agent.CompanyName = kBrandCompany;
        brand.m_Agent.Domain = tallora_defaults::kProviderDomain;
        brand.m_Agent.SupEmail = kBrandSupEmail;
        brand.m_Agent.SupFax = kBrandSupFax;
        brand.m_Agent.SupTel = kBrandSupTel;
        brand.m_Agent.SupUrl = kBrandSupUrl;
        ReadKeys(AgentKeys(), brand);
        n.m_Agent = brand.m_Agent;
      }
      if (n.m_Agent.Tier1Dealer.empty())
        n.m_Agent.Tier1Dealer = tlGetProfileString(s_profileAgent, "Tier1Dealer", kBrandDealer);
    }

    ReadKeys(SatKeys(), n);
    ReadKeys(GatewayKeys(), n);
    ReadKeys(FiltKeys(), n);
    ReadKeys(MiscKeys(), n);
    ReadKeys(HiPriKeys(), n);
    ReadKeys(NumCrewKeys(), n);
    ReadKeys(GPSKeys(), n);
    ReadKeys(TrackingKeys(), n);
    ReadKeys(KeelpostKeys(), n);
    // No stored sender: the composer makes one from the account as it
    // stands when it opens (the domain is filled in below, and the account
    // may change meanwhile).
    ReadKeys(SimpleMailerKeys(), n);
    ReadKeys(WxObsKeys(), n);
    ReadKeys(ColumnKeys(), n);
    ReadKeys(SubAccountKeys(), n);
    ReadKeys(MailProKeys(), n);
    ReadKeys(FrameKeys(), n);
    ReadKeys(FileXferKeys(), n);
    ReadKeys(BriskoKeys(), n);
    ReadKeys(ZentWifiKeys(), n);

    // Publish under the lock, touching only what changed.
    for (const Keys* ks : AllTables())
      for (const KeyDef& k : *ks) CopyKey(k, *this, n);
  }

  if (m_Sat.domain.empty()) {
    wxString domain = m_Agent.Domain;
    if (domain.empty()) {
      CInit init;
      domain = init.GetDomain();
    }
    {
      wxCriticalSectionLocker lock(g_CRegistry_CS);
      m_Sat.domain = domain;
    }
  }
  WriteSatInfo();

  if (m_Gateway.gateway.empty()) {
    {
      wxCriticalSectionLocker lock(g_CRegistry_CS);
      m_Gateway.gateway = wxString::Format("mail.%s", tallora_defaults::kProviderDomain);
    }
    WriteGatewayInfo();
  }
}

namespace {
// The key of the store's tables that a (section, key) pair names, or null.
// Names match without regard to case, as the settings file matches them.
const KeyDef* FindKey(const wxString& section, const wxString& key) {
  static const std::map<wxString, const KeyDef*> byName = [] {
    std::map<wxString, const KeyDef*> m;
    for (const Keys* ks : AllTables())
      for (const KeyDef& k : *ks) m.emplace((wxString(k.section) + "\n" + k.key).Lower(), &k);
    return m;
  }();
  auto found = byName.find((section + "\n" + key).Lower());
  return found == byName.end() ? nullptr : found->second;
}
}  // namespace

bool CRegistry::IsImportable(const wxString& section, const wxString& key) {
  const KeyDef* k = FindKey(section, key);
  return k && k->importable;
}

std::vector<CRegistry::KeyClass> CRegistry::KeyClasses() {
  std::vector<KeyClass> out;
  for (const Keys* ks : AllTables())
    for (const KeyDef& k : *ks) out.push_back({k.section, k.key, k.importable, k.rule});
  return out;
}

namespace {
// A name from a snapshot as the log shows it: control characters as "?",
// and not without end.
wxString ShownName(const wxString& name) {
  const size_t kLongest = 64;
  wxString shown;
  for (wxUniChar c : name.Left(kLongest)) shown += c < 0x20 || c == 0x7F ? wxUniChar('?') : c;
  if (name.length() > kLongest) shown += "...";
  return shown;
}

}  // namespace

bool CRegistry::Snapshot::Sets(const char* section, const char* key) const {
  for (const KeyDef* k : keys)
    if (wxString(k->section) == section && wxString(k->key) == key) return true;
  return false;
}

CRegistry::Snapshot CRegistry::ReadSnapshot(const std::string& text, const t_Settings& base) {
  Snapshot snap;
  snap.values = base;
  std::vector<size_t> unreadable;
  const std::vector<IniEntry> entries = ReadIniText(text, true, unreadable);
  if (!unreadable.empty()) {
    snap.fault = wxString::Format("line %u is no section, entry or comment", (unsigned)unreadable[0]);
    return snap;
  }
  // The names that the log lists, and how many more there were.
  const size_t kListed = 100;
  size_t unlisted = 0;
  for (const IniEntry& e : entries) {
    const KeyDef* def = FindKey(e.section, e.name);
    const wxString named = "[" + ShownName(e.section) + "] " + ShownName(e.name);
    if (!def || !def->importable) {
      if (snap.kept.size() < kListed)
        snap.kept.Add(named);
      else
        ++unlisted;
      continue;
    }
    if (std::find(snap.keys.begin(), snap.keys.end(), def) != snap.keys.end()) {
      snap.fault = named + " is given twice";
      return snap;
    }
    // A value is checked as it will stand (a NUL stored as the store writes
    // it is a NUL), and never shown when it is a secret.
    const wxString value = UnescapeNul(e.value);
    const wxString why = def->rule->Fault(value);
    if (!why.empty()) {
      snap.fault = named + (def->secret ? wxString() : "=" + ShownName(value)) + " " + why;
      return snap;
    }
    const wxString stored = def->rule->Stored(value);
    void* member = def->at(snap.values);
    long number = 0;
    if (def->type != KeyDef::STR) stored.ToLong(&number);
    switch (def->type) {
      case KeyDef::STR: *static_cast<wxString*>(member) = stored; break;
      case KeyDef::BOOL: *static_cast<bool*>(member) = number != 0; break;
      case KeyDef::INT: *static_cast<int*>(member) = (int)number; break;
      case KeyDef::UNS: *static_cast<unsigned*>(member) = (unsigned)number; break;
    }
    snap.keys.push_back(def);
  }
  if (unlisted > 0) snap.kept.Add(wxString::Format("and %u more", (unsigned)unlisted));
  return snap;
}

bool CRegistry::ApplySnapshot(const Snapshot& snap) {
  wxCriticalSectionLocker lock(g_CRegistry_CS);
  // What each key held, in the record and in the store, for a write that fails.
  struct Before {
    bool had, groupHad;
    wxString raw;
  };
  std::vector<Before> before;
  t_Settings record = static_cast<const t_Settings&>(*this);
  Keys keys;
  for (const KeyDef* k : snap.keys) {
    Before b;
    b.groupHad = HasGroup(wxString("/") + k->section);
    b.had = Read(KeyPath(k->section, k->key), &b.raw);
    before.push_back(b);
    keys.push_back(*k);
  }
  t_Settings values = snap.values;
  for (const KeyDef& k : keys) CopyKey(k, *this, values);
  WriteKeys(keys, *this);
  if (Flush()) return true;
  for (size_t i = 0; i < keys.size(); ++i) {
    CopyKey(keys[i], *this, record);
    const wxString path = KeyPath(keys[i].section, keys[i].key);
    if (before[i].had)
      Write(path, before[i].raw);
    else if (before[i].groupHad)
      DeleteEntry(path, false);
    else
      DeleteGroup(wxString("/") + keys[i].section);
  }
  return false;
}

t_Settings CRegistry::GetCopy() {
  wxCriticalSectionLocker lock(g_CRegistry_CS);
  return static_cast<const t_Settings&>(*this);
}

void CRegistry::WriteGatewayInfo() { WriteSection(GatewayKeys()); }
void CRegistry::WriteDUNInfo() { WriteSection(DUNKeys()); }
void CRegistry::WriteMailInfo() { WriteSection(MailKeys()); }
void CRegistry::WriteSatInfo() { WriteSection(SatKeys()); }
void CRegistry::WriteFiltInfo() { WriteSection(FiltKeys()); }
void CRegistry::WriteGPSInfo() { WriteSection(GPSKeys()); }
void CRegistry::WriteTrackingInfo() { WriteSection(TrackingKeys()); }
void CRegistry::WriteAgentInfo() { WriteSection(Without(AgentKeys(), {"Tier1Dealer"})); }
void CRegistry::WriteKeelpost() { WriteSection(KeelpostKeys()); }
void CRegistry::WriteSimpleMailer() { WriteSection(SimpleMailerKeys()); }
void CRegistry::WriteWxObs() { WriteSection(WxObsKeys()); }
void CRegistry::WriteColumns() { WriteSection(ColumnKeys()); }
void CRegistry::WriteSubAccounts() { WriteSection(SubAccountKeys()); }
void CRegistry::WriteMailPro() { WriteSection(MailProKeys()); }
void CRegistry::WriteFrame() { WriteSection(FrameKeys()); }
void CRegistry::WriteFileXfer() { WriteSection(FileXferKeys()); }
void CRegistry::WriteBrisko() { WriteSection(BriskoKeys()); }
void CRegistry::WriteZentWifi() { WriteSection(ZentWifiKeys()); }
void CRegistry::WriteMISCInfo() { WriteSection(MiscKeys()); }

void CRegistry::WriteAll() {
  OneSave once(this);
  WriteAgentInfo();
  WriteDUNInfo();
  WriteFiltInfo();
  WriteGatewayInfo();
  WriteGPSInfo();
  WriteMailInfo();
  WriteMISCInfo();
  WriteKeelpost();
  WriteSatInfo();
  WriteTrackingInfo();
  WriteWxObs();
  WriteSimpleMailer();
  WriteColumns();
  WriteSubAccounts();
  WriteMailPro();
  WriteFrame();
  WriteFileXfer();
  WriteBrisko();
}

bool CRegistry::Export(const wxString& path) {
  WriteAll();
  wxCriticalSectionLocker lock(g_CRegistry_CS);
  return CRegistryBase::Export(path);
}


void CRegistry::FactoryDefaults() {
  {
    wxCriticalSectionLocker lock(g_CRegistry_CS);
    DeleteAll();
    Flush();
  }
  Create();
  wxCriticalSectionLocker lock(g_CRegistry_CS);
  Flush();
}

void CRegistry::GetTimeOuts(int& connect, int& xfer) {
  CInit init;
  GetTimeOuts(init, connect, xfer);
}

void CRegistry::GetTimeOuts(CInit& init, int& connect, int& xfer) {
  connect = (int)m_Gateway.connection_timeout;
  xfer = (int)m_Gateway.xfer_timeout;
  if (m_Gateway.bTimeOutOverride) return;
  int c = -1, x = -1;
  if (!init.GetISPTimeOuts(m_DUN.type, c, x)) return;
  xfer = x == -1 ? (int)m_Gateway.xfer_timeout : x;
  connect = c == -1 ? (int)m_Gateway.connection_timeout : c;
  if (xfer == 0) xfer = 9999;
  if (connect == 0) connect = 9999;
}

int CRegistry::GetConnectTimeout(CInit& init) {
  int c, x;
  GetTimeOuts(init, c, x);
  return c;
}

int CRegistry::GetConnectTimeout() {
  CInit init;
  return GetConnectTimeout(init);
}

int CRegistry::GetXferTimeout(CInit& init) {
  int c, x;
  GetTimeOuts(init, c, x);
  return x;
}

int CRegistry::GetXferTimeout() {
  CInit init;
  return GetXferTimeout(init);
}

bool CRegistry::IsNetwork(CInit& init) { return m_DUN.type == 0 || init.IsNetwork(m_DUN.type); }

bool CRegistry::IsNetwork() {
  if (m_DUN.type == 0) return true;
  CInit init;
  return IsNetwork(init);
}

void CRegistry::SetHighPriorityMesg() {
  wxCriticalSectionLocker lock(g_CRegistry_CS);
  m_Misc.hiprioritymsg = true;
  WriteKeys(HiPriKeys(), *this);
  Flush();
}

void CRegistry::ResetHighPriorityMesg() {
  m_Misc.hiprioritymsg = false;
  wxCriticalSectionLocker lock(g_CRegistry_CS);
  WriteKeys(HiPriKeys(), *this);
  Flush();
}

void CRegistry::UpdateNumCrewAccount(const std::shared_ptr<const CIniReading>& ini) {
  int count = CountCrewSubAccounts(ini);
  if (count < 0) return;  // not known now: the count stays as it was
  wxCriticalSectionLocker lock(g_CRegistry_CS);
  m_Misc.numcrew = count;
  WriteKeys(NumCrewKeys(), *this);
  Flush();
}
