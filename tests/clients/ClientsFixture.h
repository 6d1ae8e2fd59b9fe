// Shared set-up of the mail-client and browser tests: a fresh data folder, an
// application folder of our own (templates copied from the project's resources),
// a folder of stand-in programs as the only folder on PATH, and the toolkit's
// log captured.
#pragma once

#include "support/StandInBrowser.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <wx/log.h>
#include <wx/string.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CaptureLog : public wxLog {
 public:
  std::vector<wxString> Messages() {
    std::lock_guard<std::mutex> l(m_mtx);
    return m_messages;
  }
  bool Contains(const wxString& part) {
    for (const wxString& m : Messages())
      if (m.Contains(part)) return true;
    return false;
  }

 protected:
  void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override {
    std::lock_guard<std::mutex> l(m_mtx);
    m_messages.push_back(msg);
  }

 private:
  std::mutex m_mtx;
  std::vector<wxString> m_messages;
};

class ClientsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  wxString App(const wxString& rel = wxEmptyString) const { return m_app + rel; }
  wxString Data(const wxString& rel = wxEmptyString) const { return m_env->Path(rel); }
  wxString Bin(const wxString& rel = wxEmptyString) const { return m_bin + rel; }
  wxString RecordFile() const { return m_record; }

  // A stand-in program (a small shell script) that records "$0|arg|arg..." as one
  // line of the record file and ends.
  void WriteRecorder(const wxString& path);
  // The lines recorded so far.
  std::vector<std::string> Records();
  // Waits (up to 10 s) until at least n lines are recorded.
  std::vector<std::string> WaitForRecords(size_t n);
  // The machine's PATH before the test replaced it.
  wxString SystemPath() const { return m_oldPath; }
  // A stand-in browser on PATH under the given name: this test program itself,
  // which records its arguments and stays until it is signalled or told to
  // stop (support/StandInBrowser.h).
  void InstallStandInBrowser(const wxString& name = "firefox-esr");
  // The stand-in at any path (a link to this test program).
  void LinkStandIn(const wxString& link);

  // One of the user's own programs, which ignores SIGTERM and records each
  // one it gets ("<pid>|TERM"): the stand-in started with argv (argv[0] a
  // link to it), or, by StartUserShell, the shell (another program) with the
  // arguments after its script. Each runs until the test ends; the process
  // id once it runs.
  int StartUserProgram(const std::vector<wxString>& argv);
  int StartUserShell(const std::vector<wxString>& args);
  // Whether the process recorded a line: any (rest empty), or "<pid>" + rest
  // ("|TERM": it got SIGTERM).
  bool HasRecord(int pid, const std::string& rest);

  // The file with the application and data folders replaced by "@APP@/", "@DATA@/".
  std::string Normalised(const wxString& path);
  // A golden file of tests/clients/golden.
  static std::string Golden(const wxString& name);

  std::unique_ptr<TestEnv> m_env;
  CaptureLog m_log;
  wxLog* m_oldLog = nullptr;
  wxString m_app, m_bin, m_record, m_oldPath;
};
