// Helpers the hand-run benchmarks share.
#pragma once

#include "support/RunProgram.h"

#include <wx/filename.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

// Seconds since t0.
inline double Seconds(const std::chrono::steady_clock::time_point& t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A fresh temporary HOME for the run; "" when it cannot be made.
inline std::string MakeBenchHome() {
  char tmpl[] = "/tmp/tallora-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return "";
  setenv("HOME", tmpl, 1);
  return tmpl;
}

// The data folder below home with the given "Tallora.Ini" and one local user,
// "bench" with the password "pw"; returns its path.
inline std::string LayBenchDataRoot(const std::string& home, const std::string& ini) {
  std::string data = home + "/.Tallora.d";
  wxFileName::Mkdir(data, 0750, wxPATH_MKDIR_FULL);
  WriteText(data + "/Tallora.Ini", ini);
  WriteText(data + "/passwords.ini", "[Passwords]\nPostmaster=\nbench=pw\n");
  WriteText(data + "/users.ini", "[User]\nCount=1\nUser0=bench\n");
  return data;
}

inline void RemoveBenchHome(const std::string& home) {
  std::string cmd = "rm -rf '" + home + "'";
  if (home.rfind("/tmp/tallora-bench-", 0) == 0) (void)system(cmd.c_str());
}
