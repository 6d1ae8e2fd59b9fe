// A desktop configuration of the test's own, read by the real "xdg-mime" and
// "gtk-launch" (and "xdg-open"): whatever desktop settings and programs the
// machine has, only these count while it stands.
#pragma once

#include "support/FakeProgram.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

// Its mimeapps.list names a recorder program's desktop entry for mail files
// ("message/rfc822", when `mailProgram`), another's for plain text
// ("text/plain", when `textProgram`) and another's for KML maps (when
// `mapProgram`). A stand-in browser is registered for
// everything else: web pages, any file ("application/octet-stream") and
// $BROWSER, the desktop opener's last resort. Each program records the
// arguments it was started with (its `*Record` file); the desktop is the
// generic one, so no desktop environment's own tools take part.
struct TestDesktop {
  TestDesktop(TestEnv& env, bool mailProgram, bool textProgram, bool mapProgram = false) {
    const wxString root = TestEnv::Home() + "/test-desktop";
    apps = root + "/data/applications";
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
    program("tallora-test-map", std::string(kMapType) + ";", mapProgram, mapRecord);
    const wxString browser = program(
        "tallora-test-browser",
        "text/html;application/xhtml+xml;x-scheme-handler/http;x-scheme-handler/https;application/octet-stream;", true,
        browserRecord);
    std::string defaults = "[Default Applications]\n";
    if (mailProgram) defaults += "message/rfc822=tallora-test-mail.desktop\n";
    if (textProgram) defaults += "text/plain=tallora-test-text.desktop\n";
    if (mapProgram) defaults += std::string(kMapType) + "=tallora-test-map.desktop\n";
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
  // The program of an entry ("tallora-test-text") records its arguments,
  // then stays open until `release` exists, and ends; it leaves `release`
  // + ".ended" when it has.
  void StaysOpen(const wxString& entry, const wxString& release) {
    const wxString record = entry == "tallora-test-mail"   ? mailRecord
                            : entry == "tallora-test-text" ? textRecord
                                                           : mapRecord;
    const std::string program = std::string(record.fn_str()).substr(0, record.length() - 5);
    const std::string until = std::string(release.fn_str());
    // A folder gone (the test ended without releasing it) ends it too.
    const std::string folder = until.substr(0, until.rfind('/') + 1);
    WriteFileBytes(program, RecordingScript(record) + "while [ ! -e '" + until + "' ] && [ -e '" + folder +
                                "' ]; do sleep 0.05; done\ntouch '" + until + ".ended'\n");
  }
  // The entry's program line ("Exec=") becomes `exec`.
  void SetExec(const wxString& entry, const std::string& exec) {
    const wxString path = apps + "/" + entry + ".desktop";
    std::string text = ReadFileBytes(path);
    const size_t at = text.find("\nExec=") + 6;
    text.replace(at, text.find('\n', at) - at, exec);
    WriteFileBytes(path, text);
  }
  static constexpr const char* kMapType = "application/vnd.google-earth.kml+xml";
  wxString mailRecord, textRecord, mapRecord, browserRecord;

 private:
  wxString apps;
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

// The test's desktop (programs for text and for KML maps as asked), read by
// the real "xdg-mime", with a stand-in entry starter: it records what it is
// asked to start ("<entry>\n<file>...\n" each time) and keeps a copy of the
// first file as it was then, so no display is needed. The desktop's opener
// is a recorder too: nothing may go to it.
struct StartedOnTheDesktop {
  StartedOnTheDesktop(TestEnv& env, bool text, bool map) : desktop(env, false, text, map) {
    started = env.Path("gtk-launch.args");
    opened = env.Path("opener.args");
    copies = env.Path("started-copies");
    Clear();
    const wxString starter = env.Path("gtk-launch");
    // Starts may come at once (each opening runs on its own): each copy
    // takes the name of its starter's process.
    WriteFileBytes(starter, RecordingScript(started) + "cat \"$2\" > '" + std::string(copies.fn_str()) +
                                "'/$$\nexit 0\n");
    chmod(starter.fn_str(), 0755);
    PlatformSetTextViewerTools("xdg-mime", starter);
    PlatformSetOpener(FakeProgram(env, "opener", 0));
  }
  ~StartedOnTheDesktop() {
    WaitForBackgroundOpens();
    PlatformSetOpener("xdg-open");
    PlatformSetTextViewerTools("xdg-mime", "gtk-launch");
  }
  // What was asked once the background opens are done (their log lines
  // brought to the log of this thread).
  std::string Started() {
    WaitForBackgroundOpens();
    wxLog::FlushActive();
    EXPECT_EQ(ReadFileBytes(opened), "") << "the desktop's opener was run";
    return ReadFileBytes(started);
  }
  // The files as each start found them.
  std::vector<std::string> Copies() {
    Started();
    wxArrayString names;
    wxDir::GetAllFiles(copies, &names, "*", wxDIR_FILES);
    names.Sort();
    std::vector<std::string> out;
    for (const wxString& n : names) out.push_back(ReadFileBytes(n));
    return out;
  }
  void Clear() {
    WaitForBackgroundOpens();
    for (const wxString& record : {started, opened})
      if (wxFileExists(record)) wxRemoveFile(record);
    if (wxDirExists(copies)) wxFileName::Rmdir(copies, wxPATH_RMDIR_RECURSIVE);
    wxFileName::Mkdir(copies, 0700, wxPATH_MKDIR_FULL);
  }
  TestDesktop desktop;
  wxString started, opened, copies;
};

// What the stand-in starter records for one file started with an entry.
inline std::string StartedOn(const char* entry, const wxString& file) {
  return std::string(entry) + "\n" + std::string(file.fn_str()) + "\n";
}
