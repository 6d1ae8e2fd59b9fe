// What every fuzz target needs: the toolkit started once, a scratch data
// folder in a fresh temporary HOME as the application's folders, and no log
// output on the terminal.
#pragma once

#include "core/AppContext.h"

#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdlib>
#include <string>

inline CAppContext& FuzzContext() {
  static CAppContext* context = [] {
    static char home[] = "/tmp/tallora-fuzz-XXXXXX";
    if (!mkdtemp(home)) abort();
    setenv("HOME", home, 1);
    atexit([] { wxFileName::Rmdir(home, wxPATH_RMDIR_RECURSIVE); });
    static wxInitializer init;
    if (!init.IsOk()) abort();
    wxLog::EnableLogging(false);
    std::string data = std::string(home) + "/.Tallora.d";
    wxFileName::Mkdir(data, 0700, wxPATH_MKDIR_FULL);
    wxFileName::Mkdir(data + "/tmp", 0700, wxPATH_MKDIR_FULL);
    CAppContext* c = new CAppContext();
    c->SetPaths(data, data);
    SetAppContext(c);
    // The settings are made before any object a target keeps between inputs,
    // so they end after it: objects end in the reverse order of their making.
    c->GetTheRegistry();
    return c;
  }();
  return *context;
}
