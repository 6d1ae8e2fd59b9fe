// Control of one Mozilla-family program (the browser, the Thunderbird mail
// client): its start script, its private profile and the editing of "prefs.js".
//
// Linux layer: the program is the one Debian installs (found on PATH, e.g.
// "firefox-esr"). Its "bundle" is a folder of ours in the data folder that holds
// the start script (named after the program), "x-bin" (a link to the installed
// program) and the private profile. The start script runs "x-bin" under the
// script's own name with the private profile, so every browser this system starts
// shows the script's path as its first argument and "x-bin" as its process name.
#pragma once

#include "clients/Process.h"
#include "core/PrefsFile.h"

#include <wx/filename.h>
#include <wx/string.h>

#include <utility>
#include <vector>

class CMozillaBase {
 public:
  // bundle: the folder name in the data folder; program: the installed program's
  // name, also the start script's name; fallback: a profile folder used when the
  // private one is missing (may be empty); profile: the private profile's folder
  // name; profileSwitch: the program's option that names a profile folder.
  CMozillaBase(const wxString& bundle, const wxString& program, const wxString& fallbackProfile,
               const wxString& profile, const char* profileSwitch);
  virtual ~CMozillaBase();

  // True when the start script and the installed program are both there.
  bool IsInstalled();
  // The private profile folder (in the bundle, else in the data folder, else the
  // fallback); empty when none exists.
  wxString GetProfilePath();
  // Copies the shipped template "<profile>.prefs.js" of the application folder over
  // "prefs.js".
  void MozillaFactoryDefaults();
  // The command that starts the program: the start script's path.
  wxString MozillaExecCmd();
  // The program on the private profile (core/Spawn.h): with the private
  // profile as its profile option's value or, where a program that started
  // itself again names it, in its environment (kProfileVariable), known by
  // the executable that the process holding the profile's lock
  // (kProfileLock) runs, or ran when last seen holding it; only before any
  // was seen, by the real path of what the start script runs.
  CProgramOnProfile OnProfile();
  // The processes of this user that run the program on the private profile
  // (OnProfile: known by the executable, whatever their first argument
  // says), or the start script before it hands over to it. The program's
  // own helper processes are not listed (they end with it). A program that
  // only names the folder otherwise is the user's.
  std::vector<tlproc::ProcessRef> RunningOnProfile();
  // The environment variable in which a Mozilla program that starts itself
  // again (its own restart) names its profile.
  static constexpr const char* kProfileVariable = "XRE_PROFILE_PATH";
  // The file of its profile that a Mozilla program holds a write lock on
  // while it runs there.
  static constexpr const char* kProfileLock = ".parentlock";

  // Preferences to set: each key (PrefKey) with the text of its value
  // (TextValue, FlagValue, NumberValue).
  using PrefEdits = std::vector<std::pair<wxString, wxString>>;
  // Sets each preference where the program reads it: in "prefs.js" (a
  // profile without the file starts from the template; see
  // prefsfile::EditOwnFile), and in a "user.js", which the program reads over
  // it, wherever that sets one otherwise (one that cannot be read as the
  // program reads it is set aside). Each file is read once and replaced in
  // one step (not at all when nothing changes). False when one cannot be
  // read or written: then the program must not be started on the profile.
  bool EditProfile(const PrefEdits& edits);
  bool EditProfile(const wxString& key, const wxString& text);
  bool EditProfile(const wxString& key, const char* text);
  bool EditProfile(const wxString& key, bool flag);
  bool EditProfile(const wxString& key, unsigned number);
  // One preference of EditProfile(edits).
  bool _EditProfile(const wxString& key, const wxString& value);
  // The preferences of the template ("user_pref" lines), in its order; empty
  // when it cannot be read.
  PrefEdits TemplatePrefs() const;
  // Writes the start script (and the "x-bin" link when it is missing).
  void CreateMacBundleExe();

  // The key of a preference: user_pref("<name>",
  static wxString PrefKey(const wxString& name);
  // The text form of a value: a JavaScript string literal.
  static wxString TextValue(const wxString& text);
  static wxString FlagValue(bool flag);
  static wxString NumberValue(unsigned number);

  wxString GetExecutable() const { return m_Executable.GetFullPath(); }
  wxString GetRealExecutable() const;
  wxString GetBundlePath() const { return m_Executable.GetPath(); }
  wxString GetPrefsFile();
  wxString GetTemplate() const;

 protected:
  // The "user.js" part of EditProfile.
  bool BringUserFileInLine(const prefsfile::Edits& edits);

  wxFileName m_Executable;  // the start script
  wxString m_Program;       // the installed program's name
  wxString m_FallbackProfile;
  wxString m_ProfileName;
  wxString m_ProfileSwitch;
};

class CThunderbird : public CMozillaBase {
 public:
  CThunderbird();
  // Starts the mail client through its start script; when it is not installed, the
  // error text says where to get it.
  bool Execute(wxString& error);
  static const char kDownloadPage[];
};

// The browser's preferences: the template's, then those for the provider's web
// proxy (port <= 0: no proxy), then `more`. False when "prefs.js" could not be
// read or written: then the browser is not set up.
bool SetupBrowserProfile(CMozillaBase& browser, int proxyPort, const wxString& proxyHost, bool images,
                         const CMozillaBase::PrefEdits& more = {});
// The preferences of a browser that browses offline, whatever its user does
// in it: the template's, then its every request sent to its offline proxy
// and no name looked up, and offline mode. False as above.
bool SetupOfflineBrowserProfile(CMozillaBase& browser, bool images);
// The offline proxy: a socket in the browser's bundle, where nothing
// listens (the browser's SOCKS proxy, at the port below, which it does not
// use for a socket).
wxString OfflineProxy(const CMozillaBase& browser);
constexpr char kOfflineProxyName[] = "offline.proxy";
constexpr unsigned kOfflineProxyPort = 1080;
extern const char kBrowserStartPage[];
