// Test environment: each test process gets a fresh HOME; a TestEnv lays a data
// folder seeded from the project's resources and records what the engine asks
// of the windows.
#pragma once

#include "core/AppContext.h"

#include <wx/string.h>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

struct RecordedPost {
  t_PostTarget target;
  int id;
  long extra;
  wxString text;
};

class RecorderContext : public CAppContext {
 public:
  void PostEvent(t_PostTarget target, int id, long extra, const wxString& text) override;
  bool isTransferActive() override { return transferActive; }
  bool isExternalDialerRunning() override { return externalDialer; }
  void BroadcastUDPStatus(int status) override;
  void ShowNotice(const wxString& text, const wxString& caption) override;
  t_Answer Ask(const wxString& text, const wxString& caption) override;
  bool DoGUIwxExecute(const wxString& program, const wxString& args, const wxString& dir) override;
  void ReLaunchAutomaticUpdateThread() override { ++relaunches; }
  void RestartPOPnSMTP() override { ++popSmtpRestarts; }
  bool DisplayHelpSection(const wxString& section) override;

  std::vector<RecordedPost> Posts();
  std::vector<wxString> Notices();
  std::vector<int> UdpStatuses();
  std::vector<wxString> Launches();

  bool transferActive = false;
  bool externalDialer = false;
  bool answer = true;         // the answer to every Yes/No question
  bool unanswered = false;    // nobody answers them (the program ends with the question open)
  bool launchResult = true;   // what DoGUIwxExecute reports
  std::atomic<int> relaunches{0};       // automatic-transfer timer re-armed
  std::atomic<int> popSmtpRestarts{0};  // local mail listeners restarted
  std::vector<wxString> HelpSections();

 private:
  std::mutex m_mtx;
  std::vector<RecordedPost> m_posts;
  std::vector<wxString> m_notices;
  std::vector<int> m_udp;
  std::vector<wxString> m_launches;
  std::vector<wxString> m_help;
};

class TestEnv {
 public:
  // Lays out "$HOME/.Tallora.d" from resources/spool (seed = false: empty folder).
  explicit TestEnv(bool seed = true);
  ~TestEnv();

  RecorderContext& ctx() { return m_ctx; }
  wxString DataDir() const;       // with trailing separator
  wxString Path(const wxString& relative) const;  // inside the data folder
  static wxString SourceDir();     // the project's root
  static wxString Home();
  // A value as the settings file (~/.Tallora) holds it now, read from the file
  // itself ("/Gateway/username"); `absent` when the key is not there.
  static wxString StoredSetting(const wxString& key, const wxString& absent = "<absent>");

 private:
  RecorderContext m_ctx;
};

// Small file helpers for tests.
std::string ReadFileBytes(const wxString& path);
bool WriteFileBytes(const wxString& path, const std::string& bytes);
// Printable lines of random characters, `bytes` long: mail text that bzip2
// cannot shrink much, so its batch is as large as the mail.
std::string IncompressibleText(size_t bytes, unsigned seed);
