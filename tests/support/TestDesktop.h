// A desktop configuration of the test's own, read by the real "xdg-mime" and
// "gtk-launch" (and "xdg-open"): whatever desktop settings and programs the
// machine has, only these count while it stands.
#pragma once

#include "support/FakeProgram.h"
#include "support/TestEnv.h"

#include <wx/filename.h>
#include <wx/utils.h>

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

// Its mimeapps.list names a recorder program's desktop entry for mail files
// ("message/rfc822", when `mailProgram`) and another's for plain text
// ("text/plain", when `textProgram`). A stand-in browser is registered for
// everything else: web pages, any file ("application/octet-stream") and
// $BROWSER, the desktop opener's last resort. Each program records the
// arguments it was started with (its `*Record` file); the desktop is the
// generic one, so no desktop environment's own tools take part.
struct TestDesktop {
  TestDesktop(TestEnv& env, bool mailProgram, bool textProgram) {
    const wxString root = TestEnv::Home() + "/test-desktop";
    const wxString apps = root + "/data/applications";
    wxFileName::Mkdir(apps, 0700, wxPATH_MKDIR_FULL);
    wxFileName::Mkdir(root + "/config", 0700, wxPATH_MKDIR_FULL);
    wxFileName::Mkdir(root + "/system", 0700, wxPATH_MKDIR_FULL);
    // A program that is not registered has no desktop entry either: the
    // desktop would take an entry that declares a type for that type's program.
    auto program = [&](const wxString& name, const std::string& types, bool registered, wxString& record) {
      wxString path = FakeProgram(env, name, 0);
      record = path + ".args";
      if (wxFileExists(record)) wxRemoveFile(record);
      const wxString entry = apps + "/" + name + ".desktop";
      if (wxFileExists(entry)) wxRemoveFile(entry);
      if (registered)
        WriteFileBytes(entry, "[Desktop Entry]\nType=Application\nName=" + std::string(name.fn_str()) + "\nExec=" +
                                  std::string(path.fn_str()) + " %f\nMimeType=" + types + "\n");
      return path;
    };
    program("tallora-test-mail", "message/rfc822;", mailProgram, mailRecord);
    program("tallora-test-text", "text/plain;", textProgram, textRecord);
    const wxString browser = program(
        "tallora-test-browser",
        "text/html;application/xhtml+xml;x-scheme-handler/http;x-scheme-handler/https;application/octet-stream;", true,
        browserRecord);
    std::string defaults = "[Default Applications]\n";
    if (mailProgram) defaults += "message/rfc822=tallora-test-mail.desktop\n";
    if (textProgram) defaults += "text/plain=tallora-test-text.desktop\n";
    for (const char* type : {"text/html", "application/xhtml+xml", "x-scheme-handler/http", "x-scheme-handler/https",
                             "application/octet-stream"})
      defaults += std::string(type) + "=tallora-test-browser.desktop\n";
    WriteFileBytes(root + "/config/mimeapps.list", defaults);
    // The toolkit of this process reads its types and icons along the same
    // folders: they stay within reach, without the system's programs.
    for (const char* shared : {"mime", "icons"}) {
      const wxString from = wxString("/usr/share/") + shared, to = root + "/system/" + shared;
      if (wxDirExists(from) && !wxFileName::Exists(to, wxFILE_EXISTS_SYMLINK)) symlink(from.fn_str(), to.fn_str());
    }
    // The desktop's own tools, found along PATH.
    PlatformSetOpener("xdg-open");
    PlatformSetTextViewerTools("xdg-mime", "gtk-launch");
    Set("XDG_CONFIG_HOME", root + "/config");
    Set("XDG_CONFIG_DIRS", root + "/system");
    Set("XDG_DATA_HOME", root + "/data");
    Set("XDG_DATA_DIRS", root + "/system");
    Set("XDG_CURRENT_DESKTOP", "X-Generic");
    Set("BROWSER", browser);
    for (const char* name : {"KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                             "DESKTOP_SESSION", "XDG_MENU_PREFIX"})
      Set(name, wxString(), false);
  }
  ~TestDesktop() {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->had) wxSetEnv(it->name, it->value);
      else wxUnsetEnv(it->name);
    }
  }
  wxString mailRecord, textRecord, browserRecord;

 private:
  struct Saved {
    wxString name, value;
    bool had;
  };
  std::vector<Saved> saved;
  void Set(const wxString& name, const wxString& value, bool set = true) {
    Saved s{name, wxString(), false};
    s.had = wxGetEnv(name, &s.value);
    saved.push_back(s);
    if (set) wxSetEnv(name, value);
    else wxUnsetEnv(name);
  }
};
