// The names of the data folder's own files and folders, in one place: every
// writer takes its name from here, and no user, sub-account or other name
// made from outside text may take one of them (see NamesADataFolder below).
#pragma once

#include <wx/arrstr.h>
#include <wx/string.h>

class CInit;

namespace data_folder {
// Under fixed names.
constexpr char kIniFile[] = "Tallora.Ini";                  // paths, local ports, the dealer block
constexpr char kNetIniFile[] = "Net.Ini";                   // the connection types
constexpr char kSnapshotFile[] = "snapshot.ini";            // a settings snapshot made or received
constexpr char kMailClientFolderTree[] = "Folders.mail3";   // the mail client's folder tree
constexpr char kOldMailClientFolders[] = "folders.mail2";   // the older mail client's folders
constexpr char kOldMailClientIni[] = "scribe.ini";          // the older mail client's settings
constexpr char kMailClientOptions[] = "ScribeOptions.xml";  // the mail client's options
constexpr char kConnectionLog[] = "connection.csv";         // one line per link session
constexpr char kUsageLog[] = "usage.csv";                   // one line per mail session
constexpr char kHeldMailList[] = "xmailbot.dat";            // big mails the robot holds
constexpr char kSendWhitelist[] = "xmailfilt.dat";          // who may be sent to
constexpr char kSubAccounts[] = "xsubacc.dat";              // the crew sub-accounts
constexpr char kRemoteMailAccounts[] = "fetchmail.dat";     // the remote mail accounts
constexpr char kFileTransferAccounts[] = "xfile.dat";       // the watched transfer folders
constexpr char kConnectionProfiles[] = "conprof.dat";       // the saved connection profiles
constexpr char kTrackReport[] = "Report.trk";               // the last tracking report
constexpr char kTrackMap[] = "Report.kml";                  // and the map made of it
constexpr char kPPPFolder[] = "ppp";                        // pppd's peers and log
constexpr char kBrowserBundle[] = "firefox-esr";            // the web browser's bundle
constexpr char kBrowserProfile[] = "profile.Brisko";        // and its profile
constexpr char kMailerBundle[] = "thunderbird";             // the mail program's bundle
constexpr char kMailerProfile[] = "profile.Dravo";          // and its profile

// Every name above.
constexpr const char* kFixedNames[] = {
    kIniFile,           kNetIniFile,         kSnapshotFile,         kMailClientFolderTree, kOldMailClientFolders,
    kOldMailClientIni,  kMailClientOptions,  kConnectionLog,        kUsageLog,             kHeldMailList,
    kSendWhitelist,     kSubAccounts,        kRemoteMailAccounts,   kFileTransferAccounts, kConnectionProfiles,
    kTrackReport,       kTrackMap,           kPPPFolder,            kBrowserBundle,        kBrowserProfile,
    kMailerBundle,      kMailerProfile};

// The names "Tallora.Ini" gives ([All], [SMTP], [POP3], [VSP]), with the one
// each takes when the file names none.
struct IniNamed {
  const char* section;
  const char* key;
  const char* def;
};
constexpr IniNamed kTmpDir = {"All", "TmpDir", "tmp"};           // the restart folder
constexpr IniNamed kInBox = {"All", "InboxName", "OutBox"};      // the outbox
constexpr IniNamed kAppLog = {"All", "AppLog", "tallora.log"};   // the application log
constexpr IniNamed kUsersFile = {"All", "Users", "users.ini"};   // the local users
constexpr IniNamed kPasswordFile = {"POP3", "Passwords", "passwords.ini"};  // their passwords
constexpr IniNamed kSMTPLog = {"SMTP", "SMTPLog", "smtp.log"};
constexpr IniNamed kPopLog = {"POP3", "PopLog", "pop3.log"};
constexpr IniNamed kVspLog = {"VSP", "VSPLog", "vsp.log"};
// The local SMTP server's aliases and mailing lists: its readers read none
// when the file names none, but the name stays the data folder's.
constexpr IniNamed kAliasFile = {"All", "Alias", "alias.ini"};
constexpr IniNamed kMailingListFile = {"All", "MailingList", "mailinglist.ini"};
constexpr IniNamed kIniNames[] = {kTmpDir, kInBox,   kAppLog, kUsersFile, kPasswordFile,
                                  kSMTPLog, kPopLog, kVspLog, kAliasFile, kMailingListFile};

// The names the data folder uses now: every fixed name, and each that
// "Tallora.Ini" gives as `init` reads it (its default where it names none),
// with the restart folder and the outbox as the program takes them. Without
// `init`, or while no "Tallora.Ini" is set, the defaults.
wxArrayString NamesInUse(CInit* init);
// Whether `name` (letter case ignored) is one of `inUse`, a copy set aside
// of one ("usage.csv.damaged") or a hidden temporary one of its writers
// (".usage.csv.123.tmp").
bool TakesANameInUse(const wxString& name, const wxArrayString& inUse);
}  // namespace data_folder

// True when `name` (letter case ignored) is, or would stand beside, a file or
// folder of the data folder's own: TakesANameInUse with the names in use now.
bool NamesADataFolder(const wxString& name);
