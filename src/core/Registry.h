// The settings record: every user setting, read from and written to the
// per-user settings file (~/.Tallora) section by section.
#pragma once

#include "core/IniBase.h"
#include "core/ValueRule.h"

#include <wx/fileconf.h>
#include <wx/thread.h>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The toolkit's per-user file configuration with typed accessors by section and key.
class CInit;
class CNetIni;
class CIniReading;

class CRegistryBase : public CConfigCopy {
 public:
  CRegistryBase();
  virtual ~CRegistryBase();

  // Writes the file back, leaving it owner-only whatever rights it had.
  bool Flush(bool currentOnly = false) override;
  // The settings file's full path.
  wxString GetFilePath() const { return m_FilePath; }

  int tlGetProfileInt(const char* section, const char* key, int def);
  unsigned tlGetProfileInt(const char* section, const char* key, unsigned def);
  bool tlGetProfileInt(const char* section, const char* key, bool def);
  wxString tlGetProfileString(const char* section, const char* key, const char* def);
  wxString ReadString(const char* section, const char* key, const wxString& def);

  bool tlWriteProfileInt(const char* section, const char* key, int value);
  bool tlWriteProfileInt(const char* section, const char* key, unsigned value);
  bool tlWriteProfileInt(const char* section, const char* key, bool value);
  bool tlWriteProfileString(const char* section, const char* key, const wxString& value);

  // Copies every entry of `source` into `target` (not written to its file).
  // Both are at "/" afterwards, whatever happened.
  static bool IniCpy(wxConfigBase& source, wxConfigBase& target);
  virtual bool Export(const wxString& path);

  // Whether the settings file was there but could not be read when this
  // store was made (the user's file refused for a moment, or what is no file
  // of the user's at its name): the store then holds defaults that the user
  // did not choose. Nothing is saved over the file or exported, and no
  // session or dial runs on them, until the program is started again with
  // the file readable (or the file is gone). `why` (when given) says so in
  // words naming the file.
  bool SettingsUnread(wxString* why = nullptr);
  // Whether the settings file was damaged and set aside when this store was
  // made: the store holds what could be read of it, and defaults for the
  // rest, which a start tells the user. `why` (when given) says so in words
  // naming both files.
  bool SettingsSetAside(wxString* why = nullptr) const;

 private:
  // The settings file's bytes, and the errno of a read that failed (0: read,
  // or no file).
  struct Loaded {
    std::string bytes;
    int err;
  };
  static Loaded LoadSettings(const wxString& path);
  explicit CRegistryBase(const wxString& path);
  CRegistryBase(const wxString& path, Loaded loaded);
  wxString m_FilePath;
  // Why the file could not be read when the store was made; empty when it was.
  wxString m_Unread;
  // What became of a damaged file set aside when the store was made.
  wxString m_SetAside;
  std::mutex m_UnreadMtx;
  std::atomic<bool> m_UnsavedSaid{false};
  // The text of the settings as last read or written: a flush with nothing
  // changed since writes nothing, so it never puts back what another program
  // has changed in the file meanwhile.
  std::string m_Synced;
};

// The dealer and branding block of "Tallora.Ini" [Agent].
struct t_Agent {
  wxString Agent, Tier1Dealer, AppName, CompanyName, Domain, SupEmail, SupFax, SupTel, SupUrl;
};

// [Connection]
struct t_DUNInfo {
  wxString profile, username, password, connection, phonenum;
  bool dialoveride = false;
  int type = 0;
  bool persist = false;
  unsigned attempts = 1, secs = 185;
  bool useifopen = false, leaveopen = false;
  int comtimeout = 10;
  wxString ipdialaddr;
  unsigned ipdialport = 0;
  bool ipdialoverride = false;
  wxString ipdevpassword;
};

struct t_GatewayInfo {
  wxString realname, username, password, gateway;
  unsigned xport = 443, connection_timeout = 20, xfer_timeout = 60;
  bool is_password = false, is_password_spool = false, is_password_accounts = false;
  wxString set_password;
  bool bTimeOutOverride = false;
};

struct t_MailInfo {
  wxString mailapp;
  bool hidewhendone = false, concurrency = false, poplog = false, smtplog = false;
  unsigned runapptype = 0, smtpport = 2500, pop3port = 1100, toolbarmailapp = 0;
  bool transread = false, transwrite = false, transsilent = false;
  unsigned readpipe = 1, writepipe = 1;
  bool blockrestart = true, autorestart = true;
};

struct t_SatInfo {
  wxString MailRelayAddr, domain;
  bool relayflag = false;
};

struct t_FiltInfo {
  wxString outcutoffsize, cutoffsize;
  unsigned smssattype = 0;
  wxString smssatnum;
};

struct t_GPSInfo {
  bool EnableGPS = false, GPSOnTCPPort = false;
  wxString GPSTCPHost;
  unsigned GPSTCPPort = 2114;
  wxString GPSComIn, GSPBaud;
  bool EnableGPSRepeaterComA = false;
  wxString GPSComAOut;
  bool EnableGPSRepeaterComB = false;
  wxString GPSComBOut;
  bool EnableNetRepeater = false;
  unsigned NetPort = 2112;
  bool NMEADebug = false, LogVsp = false;
};

struct t_TrackingInfo {
  bool EnableTracking = false, StampOutGoingMail = false, AutomaticUpdates = false,
       PauseAutomaticUpdates = false, PauseKeepAlive = false;
  int PauseKeepAliaveInterval = 15;
  bool PauseTerminate = false;
  int PauseTerminateInterval = 900;
  unsigned UpdateInterval = 60;
  // The longest automatic-transfer interval in minutes: the timer counts
  // milliseconds in an int (INT_MAX / 60000).
  static const long kMaxUpdateIntervalMinutes = 35791;
  wxString FleetName, FleetPassword;
  int RunTrack = 1;
  wxString TrackAppPath;
  unsigned StaleCutOff = 3600;
};

struct t_KeelpostInfo {
  wxString Title, Location, Author, Lat, Lon;
  bool bPos = false, bBypassBigMail = false, InfoDlg = true, bPro = true;
  wxString Secret, RemoteEmail;
  int ImageWidth = 300, ImageQuality = 65;
  bool bResample = true;
};

// The composer's sender as last sent; empty: none yet (the composer makes
// one from the account).
struct t_SimpleMailerInfo { wxString eaddr; };
struct t_WxObsInfo { int TempUnit = 0, HeightUnit = 0, PresUnit = 0; };

struct t_ColumnInfo {
  int mm_Splitter = -1;  // none stored: the spool manager picks a readable width
  int cv_From = 100, cv_To = 100, cv_Subject = 200, cv_Size = 72, cv_Date = 200, cv_Path = 400;
  int bm_Size = 60, bm_To = 60, bm_From = 200, bm_Date = 200, bm_Subject = 200;
  int xf_Account = -1, xf_Enabled = -1, xf_Direction = -1, xf_XFerImmediately = -1, xf_Folder = -1,
      xf_Mask = -1, xf_RemoteEmail = -1, xf_Subject = -1, xf_Archive = -1, xf_ArchivePath = -1;
  int fm_Enabled = -1, fm_LocalUser = -1, fm_ServerType = -1, fm_Server = -1, fm_TCPPort = -1,
      fm_SSL = -1, fm_Username = -1, fm_Password = -1;
};

struct t_SubAccountsInfo { wxString welcome; };
struct t_MailProInfo { unsigned xack = 99999; };
struct t_FrameInfo { int x = 0, y = 0, height = 0, width = 0; };
struct t_FileXferInfo { bool bEnable = true; };

enum t_brisko_compression_type { BRISKO_MAXIMUM = 0, BRISKO_STANDARD = 1, BRISKO_MINIMUM = 2, BRISKO_NONE = 3 };

struct t_BriskoInfo {
  bool briskoonly = false;
  int browser = 0, compression = 1;
  bool persist = true, images = false;
  wxString proxy;
};

struct t_ZentWifiInfo {
  int reconnect = 2, idle = 1, firewall = 0;
  bool login = false;
};

// Who is told of a held large mail.
enum t_BigMailNotificationEnum { BIGMAIL_NOTIFY_ALL = 0, BIGMAIL_NOTIFY_PRIMARY = 1, BIGMAIL_NOTIFY_NONE = 2 };

struct t_MiscInfo {
  bool hiprioritymsg = false;
  int numcrew = 0;
  bool usewhitelistonsend = false, allowplusbigmailonsend = true;
  int bigmailnotifyenum = 0;
  bool exitsilently = false;
};

// Every setting, as plain values: the record's members and the copy that a
// worker thread takes so that it never reads a string while it is reassigned.
struct t_Settings {
  t_GatewayInfo m_Gateway;
  t_DUNInfo m_DUN;
  t_MailInfo m_Mail;
  t_SatInfo m_Sat;
  t_FiltInfo m_Filt;
  t_GPSInfo m_GPS;
  t_TrackingInfo m_Tracking;
  t_Agent m_Agent;
  t_KeelpostInfo m_Keelpost;
  t_SimpleMailerInfo m_SimpleMailer;
  t_WxObsInfo m_WxObs;
  t_ColumnInfo m_Columns;
  t_SubAccountsInfo m_SubAccounts;
  t_MailProInfo m_MailPro;
  t_FrameInfo m_Frame;
  t_FileXferInfo m_FileXfer;
  t_BriskoInfo m_Brisko;
  t_ZentWifiInfo m_ZentWifi;
  t_MiscInfo m_Misc;
};

// Serialises loads and writes of the settings file.
extern wxCriticalSection g_CRegistry_CS;

class CRegistry : public CRegistryBase, public t_Settings {
 public:
  static const char s_profileGateway[], s_profileDUN[], s_profileMAIL[], s_profileSat[],
      s_profileFILT[], s_profileMISC[], s_profileGPS[], s_profileTracking[], s_profileAgent[],
      s_profileKeelpost[], s_profileSimpleMailer[], s_profileWxObsUnits[],
      s_profileColumnHeading[], s_profileSubAccounts[], s_profileMailPro[], s_profileFrame[],
      s_profileFileXfer[], s_profileBrisko[], s_profileZentWifi[];

  CRegistry();
  virtual ~CRegistry();

  // Reads the settings file into the record. The default connection type
  // comes from `net` (a session's reading of "Net.Ini"; null: one read now),
  // the dealer block from `ini` (its reading of "Tallora.Ini"; null: one read
  // now).
  void Create(const std::shared_ptr<const CNetIni>& net = nullptr,
              const std::shared_ptr<const CIniReading>& ini = nullptr);

  void WriteGatewayInfo();
  void WriteDUNInfo();
  void WriteMailInfo();
  void WriteSatInfo();
  void WriteFiltInfo();
  void WriteGPSInfo();
  void WriteTrackingInfo();
  void WriteAgentInfo();
  void WriteKeelpost();
  void WriteSimpleMailer();
  void WriteWxObs();
  void WriteColumns();
  void WriteSubAccounts();
  void WriteMailPro();
  void WriteFrame();
  void WriteFileXfer();
  void WriteBrisko();
  void WriteZentWifi();
  void WriteMISCInfo();
  void WriteAll();

  // While one lives on a thread, the section writes above made there change
  // the record only; as the last one ends, the file is written once with all
  // of them.
  class OneSave {
   public:
    explicit OneSave(CRegistry* reg);
    ~OneSave();
    OneSave(const OneSave&) = delete;
    OneSave& operator=(const OneSave&) = delete;

   private:
    CRegistry* m_reg;
  };

  bool Export(const wxString& path) override;

  // A key of the table that drives reading, writing, defaults and snapshots.
  struct KeyDef;
  // A mailed settings snapshot, read key by key against the key tables.
  struct Snapshot {
    // The settings with the snapshot's values of the keys it sets.
    t_Settings values;
    // The importable keys it sets.
    std::vector<const KeyDef*> keys;
    // "[section] name" of every other entry, as the snapshot names it.
    wxArrayString kept;
    // Why it is refused ("" when it is not): a value that the field where a
    // user would type it refuses, a key given twice, a line that is no entry.
    wxString fault;
    // Whether it sets [section] key.
    bool Sets(const char* section, const char* key) const;
  };
  // The largest snapshot read: all the settings take a few kilobytes.
  static const int64_t kMaxSnapshotBytes = 1 << 20;
  // Reads a snapshot's text with the project's INI reader: only the
  // importable keys of the tables are taken from it, each value as the rule
  // of its field takes it; the keys it does not set keep their values from
  // `base`. Nothing of it reaches the store.
  static Snapshot ReadSnapshot(const std::string& text, const t_Settings& base);
  // Stores the values of the keys that a snapshot sets, in the record and in
  // the settings file, in one write: all of them, or none when the file
  // cannot be written (the record and the store stay as they were).
  bool ApplySnapshot(const Snapshot& snapshot);

  void FactoryDefaults();
  // The time-outs and whether the connection type is an open network, as
  // `init` reads "Net.Ini" (a session's reading), or as it reads now.
  void GetTimeOuts(CInit& init, int& connect, int& xfer);
  void GetTimeOuts(int& connect, int& xfer);
  int GetConnectTimeout(CInit& init);
  int GetConnectTimeout();
  int GetXferTimeout(CInit& init);
  int GetXferTimeout();
  bool IsNetwork(CInit& init);
  bool IsNetwork();

  void SetHighPriorityMesg();
  void ResetHighPriorityMesg();
  // Recounts the crew sub-accounts into [Misc] numcrew and writes it; the
  // local users they belong to are read from `ini`, a session's reading of
  // "Tallora.Ini" (null: one read now).
  void UpdateNumCrewAccount(const std::shared_ptr<const CIniReading>& ini = nullptr);

  wxString GetDomain() const { return m_Sat.domain; }
  wxString GetGwUser() const { return m_Gateway.username; }

  // A consistent copy of every setting, for worker threads.
  t_Settings GetCopy();

  // Whether a mailed settings snapshot may change [section] key, as its key
  // table declares; a key of no table is never importable.
  static bool IsImportable(const wxString& section, const wxString& key);
  // Every key of the tables, with its class and, for an importable one, the
  // rule of the field where a user would type it.
  struct KeyClass {
    wxString section, key;
    bool importable;
    const CValueRule* rule;
  };
  static std::vector<KeyClass> KeyClasses();

 private:
  void ReadKeys(const std::vector<KeyDef>& keys, t_Settings& into);
  void WriteKeys(const std::vector<KeyDef>& keys, const t_Settings& from);
  void WriteSection(const std::vector<KeyDef>& keys);
};

// Built-in provider and brand values (settings can change them).
namespace tallora_defaults {
extern const char kProviderDomain[];      // the provider's built-in mail domain
extern const char kDefaultMailHost[];     // default host of the mail server
extern const char kDefaultProxyName[];    // default web-proxy name
extern const char kDefaultProxyHost[];    // default host of the web proxy
extern const char kDefaultConnection[];   // the default connection type name
extern const char kVersion[];             // the protocol revision spoken ("2.84")
extern const char kMailbotLocal[];        // the provider's mail robot, local part
}
