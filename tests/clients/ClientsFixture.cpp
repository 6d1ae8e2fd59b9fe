#include "clients/ClientsFixture.h"
#include "support/Wait.h"

#include "clients/Process.h"
#include "connection/IPGlue.h"
#include "core/Platform.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void ClientsTest::SetUp() {
  // Captured before anything logs: the toolkit's GUI log would open a modal box.
  wxLog::DontCreateOnDemand();
  m_oldLog = wxLog::SetActiveTarget(&m_log);
  m_env.reset(new TestEnv());
  wxString home = TestEnv::Home();
  m_app = home + "/app/";
  m_bin = home + "/bin/";
  m_record = home + "/records.txt";
  if (wxDirExists(m_app)) wxFileName::Rmdir(m_app, wxPATH_RMDIR_RECURSIVE);
  if (wxDirExists(m_bin)) wxFileName::Rmdir(m_bin, wxPATH_RMDIR_RECURSIVE);
  unlink(m_record.fn_str());
  unlink((m_record + ".stop").fn_str());
  unlink((m_record + ".user-stop").fn_str());
  wxFileName::Mkdir(m_app, 0755, wxPATH_MKDIR_FULL);
  wxFileName::Mkdir(m_bin, 0755, wxPATH_MKDIR_FULL);
  wxString res = TestEnv::SourceDir() + "/resources/";
  wxCopyFile(res + "ScribeOptions.xml.dist", m_app + "ScribeOptions.xml.dist");
  wxCopyFile(res + "profile.Brisko.prefs.js", m_app + "profile.Brisko.prefs.js");
  wxCopyDir(res + "spool", m_app + "spool");
  m_env->ctx().SetPaths(m_app, m_env->DataDir());

  // Programs are looked for in the test's own folder only: a browser or mail
  // client installed on the machine is never found, nor started.
  wxGetEnv("PATH", &m_oldPath);
  // m_bin ends in '/', so BeforeLast strips only that slash: home "/h" gives PATH "/h/bin".
  wxSetEnv("PATH", m_bin.BeforeLast('/'));
  wxSetEnv(STANDIN_ENV, m_record);
}

void ClientsTest::TearDown() {
  // Let any stand-in browser or program of the user's still waiting go.
  std::ofstream(std::string(m_record.fn_str()) + ".stop") << "";
  std::ofstream(std::string(m_record.fn_str()) + ".user-stop") << "";
  // The toolkit deletes the target in force at its end: hand it one of its own.
  wxLog::SetActiveTarget(new wxLogStderr);
  wxSetEnv("PATH", m_oldPath);
  wxUnsetEnv(STANDIN_ENV);
  CIPGlue::SetSleepHook(nullptr);
  m_env.reset();
}

void ClientsTest::WriteRecorder(const wxString& path) {
  wxFileName::Mkdir(wxFileName(path).GetPath(), 0755, wxPATH_MKDIR_FULL);
  std::string rec(m_record.fn_str());
  std::ofstream out(std::string(path.fn_str()));
  // The script joins $0 and each argument with '|' and appends the result, so "xdg-open mailto:"
  // records ".../xdg-open|mailto:".
  out << "#!/bin/sh\nline=\"$0\"\nfor a in \"$@\"; do line=\"$line|$a\"; done\n"
      << "printf '%s\\n' \"$line\" >> '" << rec << "'\n";
  out.close();
  chmod(path.fn_str(), 0755);
}

std::vector<std::string> ClientsTest::Records() {
  std::vector<std::string> lines;
  std::ifstream in(std::string(m_record.fn_str()));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

std::vector<std::string> ClientsTest::WaitForRecords(size_t n) {
  // The wait's result is not checked: callers compare the count returned.
  WaitUntil([&] { return Records().size() >= n; });
  return Records();
}

void ClientsTest::InstallStandInBrowser(const wxString& name) { LinkStandIn(m_bin + name); }

void ClientsTest::LinkStandIn(const wxString& link) {
  char self[4096];
  // readlink adds no terminator, so one byte is kept free for it.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = 0;
  // symlink fails if the link already exists, so any earlier one is removed first.
  unlink(link.fn_str());
  ASSERT_EQ(0, symlink(self, link.fn_str()));
}

int ClientsTest::StartUserProgram(const std::vector<wxString>& argv) {
  std::vector<wxString> args = argv;
  // Requires a non-empty argv; the flag goes right after the program name.
  args.insert(args.begin() + 1, STANDIN_IGNORES_TERM);
  const int pid = tlproc::SpawnDetached(args);
  WaitUntil([&] { return HasRecord(pid, ""); });
  return pid;
}

int ClientsTest::StartUserShell(const std::vector<wxString>& args) {
  std::vector<wxString> argv = {"/bin/sh", "-c",
                                "trap 'echo \"$$|TERM\" >> \"$" STANDIN_ENV "\"' TERM; "
                                "echo \"$$|started\" >> \"$" STANDIN_ENV "\"; "
                                "while [ ! -e \"$" STANDIN_ENV ".user-stop\" ] && [ -e \"${" STANDIN_ENV "%/*}\" ]; do "
                                "/bin/sleep 1 & wait $!; done"};
  argv.insert(argv.end(), args.begin(), args.end());
  const int pid = tlproc::SpawnDetached(argv);
  WaitUntil([&] { return HasRecord(pid, "|started"); });
  return pid;
}

bool ClientsTest::HasRecord(int pid, const std::string& rest) {
  const std::string head = std::to_string(pid) + "|";
  for (const std::string& line : Records())
    if (line.compare(0, head.size(), head) == 0 && (rest.empty() || line == std::to_string(pid) + rest)) return true;
  return false;
}

std::string ClientsTest::Normalised(const wxString& path) {
  std::string text = ReadFileBytes(path);
  auto replace = [&text](const std::string& from, const std::string& to) {
    // Searching resumes after the inserted text, so a replacement that contains `from` is not
    // matched again.
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
      text.replace(p, from.size(), to);
  };
  replace(std::string(m_app.utf8_str()), "@APP@/");
  replace(std::string(m_env->DataDir().utf8_str()), "@DATA@/");
  return text;
}

std::string ClientsTest::Golden(const wxString& name) {
  return ReadFileBytes(TestEnv::SourceDir() + "/tests/clients/golden/" + name);
}
