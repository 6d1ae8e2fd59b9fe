// A mail session against the test provider on 127.0.0.1: a fresh data folder,
// the main identity "skipper" and three local users with provider accounts, and
// helpers to fill the outbox, run one whole session and read the spools.
#pragma once

#include "connection/BlockingSocket.h"
#include "core/AppContext.h"
#include "core/AppLog.h"
#include "core/Bytes.h"
#include "core/Init.h"
#include "core/Registry.h"
#include "peers/MailProvider.h"
#include "peers/TestProvider.h"
#include "support/OutgoingFolder.h"
#include "support/TestEnv.h"
#include "transfer/FileTransferAccounts.h"
#include "transfer/MailPro.h"
#include "transfer/MailRegular.h"

#include <gtest/gtest.h>
#include <wx/dir.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

class MailSession : public ::testing::Test {
 protected:
  TestEnv env;
  TestProvider server;
  MailProvider mail{server};
  std::vector<std::string> users = {"alice", "bob", "carol"};

  // The provider's handlers (a session that was stopped may still have sent
  // a command) end before the peers they run in go.
  ~MailSession() override { StopProvider(); }
  void StopProvider() {
    mail.ReleaseUpload();
    server.Stop();
  }

  void SetUp() override {
    server.UseForSessions(5, 5);
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_Gateway.username = "skipper";
    reg->m_Gateway.password = "sk1pper";
    reg->WriteGatewayInfo();
    reg->m_Sat.domain = "sat.example";
    reg->WriteSatInfo();
    server.AddAccount("skipper", "sk1pper");
    CInit init;
    for (const std::string& u : users) {
      init.AddUser(u, u + "-pw");
      server.AddAccount(u, u + "-pw");
    }
  }

  wxString Tmp() { return CInit().GetTmpPath().GetPathWithSep(); }
  wxString OutBox() { return CInit().GetInBoxPath().GetPathWithSep(); }

  static std::string MailText(const std::string& from, const std::string& to, const std::string& subject,
                              const std::string& body) {
    return "From: " + from + "\nTo: " + to + "\nSubject: " + subject + "\n\n" + body;
  }

  // Writes an outgoing mail; returns its full path.
  wxString PutOutbox(const std::string& name, const std::string& bytes) {
    wxString dir = OutBox();
    if (!wxDirExists(dir)) wxFileName::Mkdir(dir, 0777, wxPATH_MKDIR_FULL);
    wxString path = dir + name;
    WriteFileBytes(path, bytes);
    return path;
  }

  size_t OutboxCount() {
    wxArrayString files;
    if (wxDirExists(OutBox())) wxDir::GetAllFiles(OutBox(), &files, "*.Mail");
    return files.size();
  }

  // One attempt of a transfer object as the transfer thread runs it; true
  // when nothing was thrown.
  static bool RunAttempt(CMail& m, bool send, bool receive, std::string* failure = nullptr) {
    bool ok = true;
    try {
      m.Connect();
      if (send) m.SendMail();
      if (receive) m.ReceiveMail();
      m.Disconnect();
    } catch (CBlockingSocketException* e) {
      if (failure) *failure = WxToBytes(e->GetErrorMessage());
      e->Delete();
      ok = false;
    } catch (int) {
      if (failure) *failure = "login refused";
      ok = false;
    }
    m.WriteConLog();
    return ok;
  }

  // One attempt of the batch mode.
  bool RunSession(bool send = true, bool receive = true, std::string* failure = nullptr) {
    CMailPro pro(nullptr, false);
    return RunAttempt(pro, send, receive, failure);
  }

  // One receive session of a mode (file by file, or the batch), as the
  // transfer thread runs it; what it could not do goes to `shortfalls`.
  bool ReceiveSession(bool perFile, wxArrayString* shortfalls = nullptr) {
    std::unique_ptr<CMail> m(perFile ? static_cast<CMail*>(new CMailRegular(nullptr, false))
                                     : new CMailPro(nullptr, false));
    const bool ok = RunAttempt(*m, false, true);
    if (shortfalls) *shortfalls = m->Shortfalls();
    return ok;
  }

  // [Mail] autorestart off: a resume waits for the user's answer.
  void AskBeforeResuming() {
    CRegistry* reg = GetAppContext().GetTheRegistry();
    reg->m_Mail.autorestart = false;
    reg->WriteSatInfo();  // the writer that keeps [Mail] autorestart
  }

  // A batch session whose questions nobody answers (the program ends with
  // them open), sending or receiving, with a log of its own; why it ended.
  std::string RunUnanswered(bool send) {
    env.ctx().unanswered = true;
    AppLogTruncate();
    std::string failure;
    EXPECT_FALSE(RunSession(send, !send, &failure));
    env.ctx().unanswered = false;
    return failure;
  }

  // The "*.Mail" files of a spool folder (relative to the data folder), by name.
  std::map<std::string, std::string> Spool(const std::string& folder) {
    std::map<std::string, std::string> out;
    wxString dir = env.Path(folder);
    wxDir d(dir);
    if (!d.IsOpened()) return out;
    wxString name;
    for (bool more = d.GetFirst(&name, "*.Mail", wxDIR_FILES); more; more = d.GetNext(&name))
      out[WxToBytes(name)] = ReadFileBytes(dir + "/" + name);
    return out;
  }

  static std::string AppLogText() { return ReadFileBytes(AppLogPath()); }

  // An outgoing transfer folder: its "*.txt" files go from skipper+logs to the office.
  static t_CFileTransferInfo Outgoing(const wxString& folder) { return OutgoingFolder(folder); }
  static bool Store(const t_CFileTransferInfo& def) {
    CFileTransferAccounts store;
    return store.Add(def) && store.Write();
  }

  // Makes the restart folder; how the log's line about a full disk there ends
  // (after the room needed).
  std::string FullRestartFolderTail() {
    wxFileName::Mkdir(Tmp(), 0777, wxPATH_MKDIR_FULL);
    wxString folder = Tmp();
    folder.RemoveLast();
    return " bytes in " + WxToBytes(folder) + " (No space left on device).";
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t nl = text.find('\n', pos);
      if (nl == std::string::npos) nl = text.size();
      out.push_back(text.substr(pos, nl - pos));
      pos = nl + 1;
    }
    return out;
  }

  std::vector<std::string> UsageLines(const std::string& kind) {
    std::vector<std::string> out;
    for (const std::string& l : Lines(ReadFileBytes(env.Path("usage.csv"))))
      if (l.find(",\"" + kind + "\",") != std::string::npos) out.push_back(l);
    return out;
  }

  static size_t CountOf(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
  }

  // The log names the one repeat of the download once: the mail `repeat`
  // ("subject" from `from`) was not delivered again, as it repeats `first`.
  static void ExpectOneRepeatLogged(const std::string& repeat, const std::string& subject, const std::string& from,
                                    const std::string& first) {
    const std::string log = AppLogText();
    EXPECT_EQ(CountOf(log, repeat + " (\"" + subject + "\" from " + from +
                               ") is not delivered again: the same mail came before in this download as " + first),
              1u)
        << log;
    EXPECT_EQ(CountOf(log, "is not delivered again"), 1u) << log;
  }
};
