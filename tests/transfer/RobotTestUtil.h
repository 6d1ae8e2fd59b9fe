// Shared set-up of the mail robot tests: known settings, the outbox's mails,
// and a log target that keeps the toolkit's messages.
#pragma once

#include "core/Bytes.h"
#include "core/Init.h"
#include "core/Registry.h"
#include "core/Scrambler.h"
#include "support/TestEnv.h"
#include "transfer/MailBot.h"

#include <wx/dir.h>
#include <wx/log.h>
#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

inline void RobotSettings(TestEnv& env) {
  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->m_Sat.domain = "sat.example";
  reg->m_Gateway.username = "skipper";
  reg->m_Gateway.realname = "Jo Skipper";
  reg->m_Gateway.password = "secret";
  reg->m_Agent.Tier1Dealer = "DEALER";
  reg->m_Agent.SupEmail = "help@dealer.example";
  reg->m_Tracking.FleetName = "fleet1";
  reg->m_Tracking.FleetPassword = "fpw";
  reg->m_Misc.bigmailnotifyenum = 1;
  reg->m_Tracking.RunTrack = 1;
  CInit init;
  wxFileName::Mkdir(init.GetInBoxPath().GetPath(), 0700, wxPATH_MKDIR_FULL);
  wxFileName::Mkdir(init.GetTmpPath().GetPath(), 0700, wxPATH_MKDIR_FULL);
}

// Writes the held-mail list: a record for each id, of the account `to`,
// received now.
inline bool WriteHeldList(std::initializer_list<const char*> ids, const char* to = "") {
  CMailBot bot;
  for (const char* id : ids) {
    CBigMailObj rec;
    rec.m_Id = id;
    rec.m_To = to;
    rec.m_Received = wxDateTime::UNow();
    bot.GetBigMails().Add(rec);
  }
  return bot.Write();
}

// A command mail of `account` to the robot, as the outbox holds it: `rest` is
// the subject line and what follows it.
inline std::string CommandMail(const std::string& account, const std::string& rest) {
  return "To: mailbot@sat.example\nFrom: " + account + "@zenthar-sat.example\n" + rest + "\n";
}

// Every mail in the outbox, oldest name first.
inline std::vector<std::string> OutboxMails() {
  CInit init;
  wxArrayString files;
  wxString dir = init.GetInBoxPath().GetPath();
  if (wxDirExists(dir)) wxDir::GetAllFiles(dir, &files, "*.Mail", wxDIR_FILES);
  files.Sort();
  std::vector<std::string> out;
  for (const wxString& f : files) out.push_back(ReadFileBytes(f));
  return out;
}

inline void ClearOutbox() {
  CInit init;
  wxArrayString files;
  wxString dir = init.GetInBoxPath().GetPath();
  if (wxDirExists(dir)) wxDir::GetAllFiles(dir, &files, "*", wxDIR_FILES);
  for (const wxString& f : files) wxRemoveFile(f);
}

// A text whose scrambled bytes are exactly `target`.
inline wxString Unscrambled(const std::string& target) {
  return CPasswordScrambler::UnProcess(BytesToWx(target));
}

class LogCapture : public wxLog {
 public:
  LogCapture() : m_old(wxLog::SetActiveTarget(this)) {}
  ~LogCapture() override { wxLog::SetActiveTarget(m_old); }
  std::vector<wxString> messages;
  bool Has(const wxString& part) const {
    return std::any_of(messages.begin(), messages.end(), [&](const wxString& m) { return m.Contains(part); });
  }

 protected:
  void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override { messages.push_back(msg); }

 private:
  wxLog* m_old;
};
