// Every way the program begins a followed log anew (the first transfer after
// a start empties the application log, a local server's start empties its
// own, a file is put in a log's place) makes the log pane show the new log
// from its first line, even when by the monitor's next look it has grown
// longer than the old one was.
#include "connection/IPGlue.h"
#include "core/AppLog.h"
#include "core/Init.h"
#include "core/Registry.h"
#include "localmail/server/ServerCommon.h"
#include "support/LogPane.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

struct Restart {
  const char* how;
  // The log it begins anew.
  std::function<wxString()> log;
  // Begins it anew and writes `text` into it, as the program then does.
  std::function<void(const wxString& log, const std::string& text)> begin;
};

}  // namespace

TEST(EmptiedLogs, ThePaneShowsTheNewLogFromItsFirstLine) {
  const Restart restarts[] = {
      {"the first transfer after a start", [] { return AppLogPath(); },
       [](const wxString& log, const std::string& text) {
         CIPGlue session(nullptr, true);
         LogPane::Append(log, text);
       }},
      {"the application log emptied by itself", [] { return AppLogPath(); },
       [](const wxString& log, const std::string& text) {
         AppLogTruncate();
         LogPane::Append(log, text);
       }},
      {"a local server's start", [] { return CInit().GetSMTPLogPath().GetFullPath(); },
       [](const wxString&, const std::string& text) {
         std::shared_ptr<CServerLog> server = CServerLog::Open(CInit().GetSMTPLogPath().GetFullPath());
         ASSERT_TRUE(server);
         server->Write("%s", text.c_str());
       }},
      {"another file put in its place", [] { return AppLogPath(); },
       [](const wxString& log, const std::string& text) {
         ASSERT_TRUE(WriteFileBytes(log + ".new", text));
         ASSERT_EQ(rename((log + ".new").fn_str(), log.fn_str()), 0);
       }},
  };
  // 111 bytes before, as a log a start leaves; several times as much after.
  const std::string before = std::string(99, '-') + "\nold notice\n";
  ASSERT_EQ(before.size(), 111u);
  std::string after;
  for (int i = 1; i <= 11; ++i) after += "Attempt " + std::to_string(i) + " of 11: Opening connection...\n";
  ASSERT_GT(after.size(), 3 * before.size());

  for (const Restart& r : restarts) {
    SCOPED_TRACE(r.how);
    TestEnv env;
    CRegistry* reg = env.ctx().GetTheRegistry();
    {
      wxCriticalSectionLocker lock(g_CRegistry_CS);
      reg->m_Mail.smtplog = true;
    }
    const wxString log = r.log();
    ASSERT_TRUE(WriteFileBytes(log, before));
    LogPane pane;
    ASSERT_TRUE(pane.Follow());
    ASSERT_TRUE(pane.WaitForTexts(1));
    EXPECT_EQ(pane.texts[0], wxString(before));

    // Begun anew and written on before the monitor looks again.
    LogPane::BetweenPasses([&] { r.begin(log, after); });
    ASSERT_TRUE(pane.WaitFor([&] { return pane.All().EndsWith("Attempt 11 of 11: Opening connection...\n"); }))
        << pane.All();
    ASSERT_EQ(pane.texts.size(), 2u) << pane.All();
    EXPECT_EQ(pane.texts[1], wxString(after));
    EXPECT_TRUE(pane.Stop());
    wxCriticalSectionLocker lock(g_CRegistry_CS);
    reg->m_Mail.smtplog = false;
  }
}
