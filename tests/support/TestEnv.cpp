#include "support/TestEnv.h"

#include "core/AppLog.h"
#include "core/Platform.h"
#include "core/QuietPeriod.h"
#include "core/RefusalLog.h"
#include "core/Registry.h"

#include <wx/dir.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/utils.h>
#include <fstream>
#include <random>
#include <sstream>

void RecorderContext::PostEvent(t_PostTarget target, int id, long extra, const wxString& text) {
  std::lock_guard<std::mutex> l(m_mtx);
  m_posts.push_back({target, id, extra, text});
}
void RecorderContext::BroadcastUDPStatus(int status) {
  std::lock_guard<std::mutex> l(m_mtx);
  m_udp.push_back(status);
}
void RecorderContext::ShowNotice(const wxString& text, const wxString&) {
  std::lock_guard<std::mutex> l(m_mtx);
  m_notices.push_back(text);
}
t_Answer RecorderContext::Ask(const wxString& text, const wxString&) {
  std::lock_guard<std::mutex> l(m_mtx);
  m_notices.push_back(text);
  if (unanswered) return ANSWER_NONE;
  return answer ? ANSWER_YES : ANSWER_NO;
}
bool RecorderContext::DoGUIwxExecute(const wxString& program, const wxString& args, const wxString&) {
  std::lock_guard<std::mutex> l(m_mtx);
  m_launches.push_back(args.empty() ? program : program + " " + args);
  return launchResult;
}
bool RecorderContext::DisplayHelpSection(const wxString& section) {
  std::lock_guard<std::mutex> l(m_mtx);
  m_help.push_back(section);
  return true;
}
std::vector<wxString> RecorderContext::HelpSections() {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_help;
}
std::vector<RecordedPost> RecorderContext::Posts() {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_posts;
}
std::vector<wxString> RecorderContext::Notices() {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_notices;
}
std::vector<int> RecorderContext::UdpStatuses() {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_udp;
}
std::vector<wxString> RecorderContext::Launches() {
  std::lock_guard<std::mutex> l(m_mtx);
  return m_launches;
}

wxString TestEnv::SourceDir() { return TALLORA_SOURCE_DIR; }
wxString TestEnv::Home() { return wxGetHomeDir(); }

wxString TestEnv::StoredSetting(const wxString& key, const wxString& absent) {
  wxFileConfig file(wxEmptyString, wxEmptyString, Home() + "/.Tallora", wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  file.SetExpandEnvVars(false);
  wxString value;
  return file.Read(key, &value) ? value : absent;
}

TestEnv::TestEnv(bool seed) {
  // Each environment starts from no settings file, also when one process runs many tests.
  if (wxFileExists(Home() + "/.Tallora")) wxRemoveFile(Home() + "/.Tallora");
  wxString data = Home() + "/.Tallora.d";
  if (wxDirExists(data)) wxFileName::Rmdir(data, wxPATH_RMDIR_RECURSIVE);
  wxFileName::Mkdir(data, 0750, wxPATH_MKDIR_FULL);
  if (seed) wxCopyDir(SourceDir() + "/resources/spool", data);
  m_ctx.SetPaths(SourceDir() + "/resources", data);
  SetAppContext(&m_ctx);
  // The settings record is one per process: it forgets what an earlier test
  // set, in memory as on disk, and starts from the defaults, with no settings
  // file until a test writes one.
  wxLogNull quiet;  // no file to delete is no error here
  m_ctx.GetTheRegistry()->FactoryDefaults();
  if (wxFileExists(Home() + "/.Tallora")) wxRemoveFile(Home() + "/.Tallora");
  // Its log starts as a new run's does: a refusal an earlier test's log named
  // once is named again, and one of a file that is gone is forgotten; what
  // an earlier test logged is not this run's.
  NameRefusalsAgain();
  AppLogBeginRun();
  // Its mails were written before its sessions, as a user's are: the tests
  // of a mail still being written set the quiet period they need.
  quiet_period::SetMs(0);
}

TestEnv::~TestEnv() {
  // Files a test had opened in the background are done with before its
  // context and folders go.
  WaitForBackgroundOpens(true);
  SetAppContext(nullptr);
}

wxString TestEnv::DataDir() const { return m_ctx.m_DataPath.GetPathWithSep(); }
wxString TestEnv::Path(const wxString& relative) const { return DataDir() + relative; }

std::string ReadFileBytes(const wxString& path) {
  std::ifstream in(path.fn_str(), std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WriteFileBytes(const wxString& path, const std::string& bytes) {
  std::ofstream out(path.fn_str(), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), (std::streamsize)bytes.size());
  return (bool)out;
}

std::string IncompressibleText(size_t bytes, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < bytes) text += (text.size() % 72 == 71) ? '\n' : (char)('!' + rng() % 90);
  return text;
}
