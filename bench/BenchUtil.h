// Helpers the hand-run benchmarks share.
#pragma once

#include "core/AppContext.h"
#include "support/RunProgram.h"

#include <wx/app.h>
#include <wx/init.h>

#include <wx/filename.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

// Seconds since t0.
inline double Seconds(const std::chrono::steady_clock::time_point& t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A benchmark's world: a fresh temporary HOME whose data folder holds the
// given "Tallora.Ini" and one local user, "bench" with the password "pw"; the
// toolkit started and the engine's context pointing there. All of it is
// removed when the object goes.
class CBenchEnv {
 public:
  CBenchEnv(int argc, char** argv, const std::string& ini) {
    char tmpl[] = "/tmp/tallora-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    home = tmpl;
    setenv("HOME", tmpl, 1);
    m_init.reset(new wxInitializer(argc, argv));
    wxTheApp->SetAppName("Tallora");
    wxTheApp->SetVendorName("Tallora");
    data = home + "/.Tallora.d";
    wxFileName::Mkdir(data, 0750, wxPATH_MKDIR_FULL);
    WriteText(data + "/Tallora.Ini", ini);
    WriteText(data + "/passwords.ini", "[Passwords]\nPostmaster=\nbench=pw\n");
    WriteText(data + "/users.ini", "[User]\nCount=1\nUser0=bench\n");
    ctx.SetPaths(home + "/app", data);
    SetAppContext(&ctx);
  }
  ~CBenchEnv() {
    SetAppContext(nullptr);
    std::string cmd = "rm -rf '" + home + "'";
    if (home.rfind("/tmp/tallora-bench-", 0) == 0) (void)system(cmd.c_str());
  }
  bool Ok() const { return !home.empty(); }

  std::string home, data;
  CAppContext ctx;

 private:
  std::unique_ptr<wxInitializer> m_init;
};
