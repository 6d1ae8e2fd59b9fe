/*
 * Tests for CMailBot, each run under a TestEnv with RobotSettings applied. The tests call a
 * command method on a bot and then read back the mails it queued through OutboxMails. Each bot
 * lives in its own block and is destroyed before the outbox is read or the next bot is made. The
 * crew-report cases use CSubAccounts and the registry's numcrew as shared state between calls. The
 * lock case checks the global mailbot mutex across two threads.
 */
#include "transfer/MailBot.h"
#include "position/PosInfo.h"
#include "RobotTestUtil.h"

#include <gtest/gtest.h>
#include <thread>

namespace {
const std::string kTo = "To: mailbot@sat.example\n";
// Every sender in these tests has the form account@zenthar-sat.example, so the From line of an
// expected mail is built from the account name alone.
std::string From(const char* account) { return std::string("From: ") + account + "@zenthar-sat.example\n"; }
}  // namespace

TEST(MailBotCommands, GoldenTextsOfEveryCommandMail) {
  TestEnv env;
  RobotSettings(env);
  CPosInfo pos;
  pos.UpdTime(2009, 2, 1, 12, 30, 0);
  pos.m_Lat = -12.5;
  pos.m_Lon = 123.75;
  pos.m_Speed = 6.5;
  pos.m_Course = 270;
  wxDateTime first((time_t)1235865600), last((time_t)1236211200);  // 2009-03-01 and -05, 00:00 UTC

  // Each case pairs a call with the one whole mail it must produce, header included. The what
  // field labels any failure.
  struct Case {
    const char* what;
    std::function<void(CMailBot&)> run;
    std::string mail;
  } cases[] = {
      {"retrieve", [](CMailBot& b) { b.Retrieve("crew1", "123-4567-89"); },
       kTo + From("crew1") + "Subject: 123-4567-89\n\nretrieve\n\n"},
      {"delete", [](CMailBot& b) { b.Delete("crew1", "123-4567-89"); },
       kTo + From("crew1") + "Subject: 123-4567-89\n\ndelete\n\n"},
      {"move", [](CMailBot& b) { b.MoveToInbox("crew1", "250"); },
       kTo + From("crew1") + "Subject: move 250\n\nmove 250\n\n"},
      {"purge inbox", [](CMailBot& b) { b.PurgeInBox("crew1"); },
       kTo + From("crew1") + "Subject: purge inbox\n\npurge inbox\n\n"},
      {"size", [](CMailBot& b) { b.Size("crew1", "64"); },
       kTo + From("crew1") + "Subject: size 64\n\nsize 64\n\n"},
      {"sms on", [](CMailBot& b) { b.SMS("crew1", true, "+8816123", "IR"); },
       kTo + From("crew1") + "Subject: SMS\n\nsms crew1:IR%+8816123\n\n"},
      {"sms off", [](CMailBot& b) { b.SMS("crew1", false, "+8816123", "IR"); },
       kTo + From("crew1") + "Subject: SMS\n\nsms off\n\n"},
      {"purge by size", [](CMailBot& b) { b.PurgeBySize("crew1", "100"); },
       kTo + From("crew1") + "Subject: purge 100\n\npurge 100\n\n"},
      {"sync", [](CMailBot& b) { b.SyncBigMail("crew1"); }, kTo + From("crew1") + "Subject: sync\n\nsync\n\n"},
      {"purge bigmail", [](CMailBot& b) { b.PurgeBigMail("crew1"); },
       kTo + From("crew1") + "Subject: purge bigmail\n\npurge bigmail\n\n"},
      {"restore", [](CMailBot& b) { b.SnapFromMailbot(); },
       kTo + From("skipper") + "Subject: restore\n\nrestore\n\n"},
      {"report", [&](CMailBot& b) { b.GetTracks(first, last); },
       kTo + From("skipper") + "Subject: Report\n\nReport fleet1 fpw 2009 03 01 2009 03 05\n\n"},
      {"track", [&](CMailBot& b) { b.Track(pos); },
       kTo + From("skipper") + "Subject: Track\n\n" +
           WxToBytes(CMailBot::TrackHash("2009 2 1 12 30 0 skipper fleet1 fpw -12.5 123.75 270 6.5")) + "\n\n"},
      {"track with observations",
       [&](CMailBot& b) { b.Track(pos, "1", "", "a b", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13"); },
       kTo + From("skipper") + "Subject: Track\n\n" +
           WxToBytes(CMailBot::TrackHash("2009 2 1 12 30 0 skipper fleet1 fpw -12.5 123.75 270 6.5 "
                                         "1 -999 -999 4 5 6 7 8 9 10 11 12 13")) +
           "\n\n"},
  };
  // The outbox is emptied before each case, so the single mail found afterwards can only come from
  // that case's call.
  for (const Case& c : cases) {
    ClearOutbox();
    {
      CMailBot bot;
      c.run(bot);
    }
    std::vector<std::string> mails = OutboxMails();
    ASSERT_EQ(mails.size(), 1u) << c.what;
    EXPECT_EQ(mails[0], c.mail) << c.what;
  }
  // TrackHead is the plain text that the "track" case hashes, so the two spellings must match
  // field for field.
  CMailBot bot;
  EXPECT_EQ(bot.TrackHead(pos), "2009 2 1 12 30 0 skipper fleet1 fpw -12.5 123.75 270 6.5");
}

TEST(MailBotCommands, ChemIn284OrderWithBlanksOfTheScrambledPasswordSpelledOut) {
  TestEnv env;
  RobotSettings(env);
  // The password scrambles to "a b\xE9": the blank travels as "@@@@@@", the high byte as is.
  wxString password = Unscrambled("a b\xE9");
  {
    CMailBot bot;
    bot.ChageEmailOfRecord("crew1", password, "new@home.example");
  }
  std::vector<std::string> mails = OutboxMails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0], kTo + From("crew1") + "Subject: chem DEALER crew1 new@home.example a@@@@@@b\xE9\n\n");
}

TEST(MailBotCommands, ChemRefusesAPasswordWhoseScrambledFormBreaksTheLine) {
  TestEnv env;
  RobotSettings(env);
  // A CR, an LF or a NUL byte in the scrambled password would end the command line early. Each of
  // the three is refused, queues nothing and leaves one notice.
  for (const std::string& scrambled : {std::string("ab\ncd"), std::string("ab\rcd"), std::string("ab\0cd", 5)}) {
    CMailBot bot;
    EXPECT_FALSE(bot.ChageEmailOfRecord("crew1", Unscrambled(scrambled), "new@home.example"));
  }
  EXPECT_TRUE(OutboxMails().empty());
  EXPECT_EQ(env.ctx().Notices(),
            std::vector<wxString>(3, CMailBot::kChemPasswordRefused));
  CMailBot bot;
  // A tab does not end the line, so this password is accepted and exactly one mail reaches the
  // outbox.
  EXPECT_TRUE(bot.ChageEmailOfRecord("crew1", Unscrambled("ab\tcd"), "new@home.example")) << "a tab stays in line";
  EXPECT_EQ(OutboxMails().size(), 1u);
}

// With bigmail set, "+bigmail" goes before each "@" of the recipient. A bare name also gets the
// mailbot domain; for example "a@b@c" becomes "a+bigmail@b+bigmail@c".
TEST(MailBotCommands, HeaderRecipients) {
  TestEnv env;
  RobotSettings(env);
  struct Case {
    const char* recipient;
    bool bigmail;
    const char* to;
  } cases[] = {
      {"mailbot", true, "mailbot+bigmail@sat.example"},
      {"mailbot", false, "mailbot@sat.example"},
      {"a@x.example", true, "a+bigmail@x.example"},
      {"a@x.example", false, "a@x.example"},
      {"a@b@c", true, "a+bigmail@b+bigmail@c"},
  };
  CMailBot bot;
  // One bot is reused for every case, so FormatHeader must replace m_Header each time rather than
  // add to it.
  for (const Case& c : cases) {
    bot.FormatHeader("crew1", c.bigmail, c.recipient);
    EXPECT_EQ(bot.m_Header, wxString("To: ") + c.to + "\nFrom: crew1@zenthar-sat.example") << c.recipient;
  }
  // An empty account still produces a From line; only the domain part is left.
  bot.FormatHeader("", false, "mailbot");
  EXPECT_EQ(bot.m_Header, "To: mailbot@sat.example\nFrom: @zenthar-sat.example");
}

// An empty map queues no mail for either Retrieve or Delete. Three entries queue three mails, even
// where two of them share an account.
TEST(MailBotCommands, MapVariantsQueueOneMailPerEntry) {
  TestEnv env;
  RobotSettings(env);
  CMapStringToString map;
  {
    CMailBot bot;
    bot.Retrieve(map);
    bot.Delete(map);
  }
  EXPECT_TRUE(OutboxMails().empty());
  map["id-1"] = "crew1";
  map["id-2"] = "crew2";
  map["id-3"] = "crew1";
  {
    CMailBot bot;
    bot.Delete(map);
  }
  std::vector<std::string> mails = OutboxMails();
  ASSERT_EQ(mails.size(), 3u);
  // Sorting on the text from "Subject" onward makes the check independent of the order the outbox
  // lists the mails in.
  std::sort(mails.begin(), mails.end(), [](const std::string& a, const std::string& b) {
    return a.substr(a.find("Subject")) < b.substr(b.find("Subject"));
  });
  EXPECT_EQ(mails[0], kTo + From("crew1") + "Subject: id-1\n\ndelete\n\n");
  EXPECT_EQ(mails[1], kTo + From("crew2") + "Subject: id-2\n\ndelete\n\n");
  EXPECT_EQ(mails[2], kTo + From("crew1") + "Subject: id-3\n\ndelete\n\n");
}

// Whether the restart files in the temp folder are purged depends on the command's priority and on
// whether a transfer is running.
TEST(MailBotCommands, HighPriorityPurgesRestartFilesOnlyWhenNoTransferRuns) {
  TestEnv env;
  RobotSettings(env);
  CInit init;
  wxString tmp = init.GetTmpPath().GetPathWithSep();
  wxFileName::Mkdir(tmp, 0700, wxPATH_MKDIR_FULL);
  CRegistry* reg = env.ctx().GetTheRegistry();

  // A running transfer owns the batch: the command is queued, the batch stays.
  env.ctx().transferActive = true;
  WriteFileBytes(tmp + "client.x", "batch in use");
  {
    CMailBot bot;
    bot.Retrieve("crew1", "id-1");
  }
  EXPECT_EQ(ReadFileBytes(tmp + "client.x"), "batch in use");
  EXPECT_EQ(OutboxMails().size(), 1u);

  // hiprioritymsg is cleared first, so finding it true afterwards proves that this Retrieve set
  // it.
  env.ctx().transferActive = false;
  reg->m_Misc.hiprioritymsg = false;
  {
    CMailBot bot;
    bot.Retrieve("crew1", "id-2");
  }
  // With no transfer running, the high-priority Retrieve removes client.x.
  EXPECT_FALSE(wxFileExists(tmp + "client.x"));
  EXPECT_TRUE(reg->m_Misc.hiprioritymsg);

  // Priority 0 leaves the restart files alone.
  WriteFileBytes(tmp + "client.x", "batch");
  {
    CMailBot bot;
    bot.Delete("crew1", "id-3");
  }
  EXPECT_TRUE(wxFileExists(tmp + "client.x"));
}

// The callers act on the result: a request that never reached the outbox
// leaves the held list as it was.
TEST(MailBotCommands, ResultsSayWhetherTheMailIsQueuedAndTheHeldListWaitsForIt) {
  // Two held big mails are written first, so each later bot that calls Read starts with the same
  // list.
  TestEnv env;
  RobotSettings(env);
  {
    CMailBot bot;
    for (const char* id : {"id-1", "id-2"}) {
      CBigMailObj n;
      n.m_Id = id;
      n.m_To = "crew1";
      n.m_Size = "900000";
      n.m_Received = wxDateTime::UNow();
      bot.GetBigMails().Add(n);
    }
    ASSERT_TRUE(bot.Write());
  }
  // A fresh bot rereads the stored list. That shows what was saved, not what an earlier bot holds
  // in memory.
  auto held = [] {
    CMailBot bot;
    bot.Read();
    return bot.GetBigMails().GetCount();
  };
  CMapStringToString map;
  map["id-1"] = "crew1";
  map["id-2"] = "crew1";
  const wxString outbox = CInit().GetInBoxPath().GetPath();
  // The missing case runs first and removes the outbox folder that the test environment made. The
  // writable case then creates it again.
  for (bool writable : {false, true}) {
    SCOPED_TRACE(writable ? "outbox writable" : "outbox missing");
    if (writable) {
      wxFileName::Mkdir(outbox, 0700, wxPATH_MKDIR_FULL);
    } else {
      ASSERT_TRUE(wxRmdir(outbox));
    }
    CMailBot bot;
    CMapStringToString queued;
    EXPECT_EQ(bot.Retrieve(map, &queued), writable);
    EXPECT_EQ(queued.size(), writable ? 2u : 0u);
    EXPECT_EQ(bot.Delete("crew1", "id-1"), writable);
    EXPECT_EQ(bot.Size("crew1", "50"), writable);
    EXPECT_EQ(bot.ChageEmailOfRecord("crew1", "pw", "a@b.example"), writable);
    EXPECT_EQ(bot.PurgeBySize("crew1", "100"), writable);
    // The held list shrinks only when the map's requests were actually queued; a failed Retrieve
    // leaves both entries held.
    EXPECT_EQ(held(), writable ? 0u : 2u);
  }
  // Six is the number of requests lost while the outbox is missing: two map entries plus four
  // single commands.
  EXPECT_EQ(env.ctx().Notices().size(), 6u) << "each lost request was reported";
}

// A held mail's id and account come from the server's notice.
TEST(MailBotCommands, LineBreaksInIdsAndAccountsNeverSplitTheCommand) {
  TestEnv env;
  RobotSettings(env);
  {
    CMailBot bot;
    // CR and LF are dropped from the id and the account, and everything else is kept. The Bcc and
    // X-Evil text therefore stay inside the From and Subject lines.
    bot.Delete("crew1\r\nBcc: x@y", "id-1\nX-Evil: 1");
  }
  EXPECT_EQ(OutboxMails(),
            std::vector<std::string>{kTo + From("crew1Bcc: x@y") + "Subject: id-1X-Evil: 1\n\ndelete\n\n"});
}

// Bytes are printed as signed chars widened to int and joined with colons. So 0x7f gives "7f", but
// 0x80 (-128) gives "ffffff80". Empty input gives an empty token, and TrackHash prefixes "Kcart ".
TEST(MailBotHash, SignedBytesAndEmptyText) {
  struct Case {
    std::string scrambled;
    const char* token;
  } cases[] = {
      {"", ""},
      {std::string("\x00", 1), "00"},
      {"A", "41"},
      {"\x7f\x80", "7f:ffffff80"},
      {std::string("\x00\x41\x7f\x80\xe9\xff", 6), "00:41:7f:ffffff80:ffffffe9:ffffffff"},
  };
  // Both hashes take the unscrambled text and apply the same scrambling themselves.
  for (const Case& c : cases) {
    EXPECT_EQ(CMailBot::Hash(Unscrambled(c.scrambled)), c.token) << c.token;
    EXPECT_EQ(CMailBot::TrackHash(Unscrambled(c.scrambled)), wxString("Kcart ") + c.token);
  }
  // Every scrambled byte below 0x80: three characters a byte, less the last colon.
  wxString low = Unscrambled("abcdefgh");
  EXPECT_EQ(CMailBot::Hash(low).length(), 3u * 8 - 1);
}

// With the crew count unchanged, a report goes out on the first call and then every 30th call
// after it. A changed count reports on every call.
TEST(MailBotCrew, ReportsOnEveryThirtiethUnchangedCallAndEveryChange) {
  TestEnv env;
  RobotSettings(env);
  CRegistry* reg = env.ctx().GetTheRegistry();
  CInit().AddUser("skipper", "secret");
  {
    CSubAccounts store;
    store.Read();
    ASSERT_TRUE(store.Add("skipper", "cook", "pw1"));
    ASSERT_TRUE(store.Add("skipper", "mate", "pw2"));
    ASSERT_TRUE(store.Write());
  }
  reg->m_Misc.numcrew = 2;
  std::vector<int> mailedAt;
  // Each call uses a new bot, so the call counter must persist between bots, not live in one bot
  // object.
  for (int call = 1; call <= 61; ++call) {
    size_t before = OutboxMails().size();
    {
      CMailBot bot;
      bot.CrewAcct();
    }
    if (OutboxMails().size() > before) mailedAt.push_back(call);
  }
  // The calls that report are 1, 31 and 61: the first call, then every 30 calls after it.
  EXPECT_EQ(mailedAt, (std::vector<int>{1, 31, 61}));
  std::string acct = OutboxMails()[0];
  EXPECT_EQ(acct, kTo + From("skipper") + "Subject: Acct\n\nAcct " +
                      WxToBytes(CMailBot::Hash("skipper 2")) + "\n\n");

  // A changed count reports at every call and leaves the counter alone.
  ClearOutbox();
  // The count now differs from the two stored sub-accounts, so each of the three calls below
  // reports.
  reg->m_Misc.numcrew = 5;
  for (int i = 0; i < 3; ++i) {
    CMailBot bot;
    bot.CrewAcct();
  }
  EXPECT_EQ(OutboxMails().size(), 3u);
  ClearOutbox();
  // Restoring the count makes the next call the 62nd unchanged one. After 61 that is not a
  // reporting call, which shows the changed calls did not move the counter.
  reg->m_Misc.numcrew = 2;
  {
    CMailBot bot;
    bot.CrewAcct();  // the 62nd unchanged call
  }
  EXPECT_TRUE(OutboxMails().empty());
}

// The report costs air time at every Start: an account that has no crew and
// had none at the last transfer sends none; one whose crew came or went does.
TEST(MailBotCrew, NoCrewNowAndNoneCountedSendsNoReport) {
  TestEnv env;
  RobotSettings(env);
  CRegistry* reg = env.ctx().GetTheRegistry();
  CInit().AddUser("skipper", "secret");
  struct Case {
    int subAccounts, numcrew;
    bool reported;
  } cases[] = {{0, 0, false}, {0, 2, true}, {1, 0, true}};
  // The cases cover no crew now with none counted, none now with two counted, and one now with
  // none counted. Only the first case stays silent.
  for (const Case& c : cases) {
    ClearOutbox();
    {
      CSubAccounts store;
      store.Read();
      store.DellAllUsers("skipper", false);
      if (c.subAccounts) {
        ASSERT_TRUE(store.Add("skipper", "cook", "pw1"));
      }
      ASSERT_TRUE(store.Write());
    }
    reg->m_Misc.numcrew = c.numcrew;
    // Without crew not even every 30th call reports.
    const int calls = c.reported ? 3 : 31;
    for (int call = 0; call < calls; ++call) {
      CMailBot bot;
      bot.CrewAcct();
    }
    std::vector<std::string> mails = OutboxMails();
    if (!c.reported) {
      EXPECT_TRUE(mails.empty()) << c.subAccounts << " " << c.numcrew;
      continue;
    }
    // A changed count reports at each call.
    ASSERT_EQ(mails.size(), 3u) << c.subAccounts << " " << c.numcrew;
    // The report hashes the account name followed by the current number of sub-accounts, not by
    // numcrew.
    EXPECT_EQ(mails[0], kTo + From("skipper") + "Subject: Acct\n\nAcct " +
                            WxToBytes(CMailBot::Hash(wxString::Format("skipper %d", c.subAccounts))) + "\n\n");
  }
}

// A sub-account list read only in part (cut short, the account stored last
// lost) tells no count: no report goes, at any call, until the list is whole.
TEST(MailBotCrew, ADamagedListSendsNoReport) {
  TestEnv env;
  RobotSettings(env);
  CRegistry* reg = env.ctx().GetTheRegistry();
  CInit().AddUser("skipper", "secret");
  {
    CSubAccounts store;
    ASSERT_TRUE(store.Add("skipper", "cook", "pw1"));
    ASSERT_TRUE(store.Add("skipper", "mate", "pw2"));
    ASSERT_TRUE(store.Write());
  }
  const wxString list = CSubAccounts().GetSubAccFilePath().GetFullPath();
  const std::string whole = ReadFileBytes(list);
  // Cutting the last three bytes damages the stored sub-account list.
  ASSERT_TRUE(WriteFileBytes(list, whole.substr(0, whole.size() - 3)));
  reg->m_Misc.numcrew = 2;
  for (int call = 0; call < 3; ++call) {
    CMailBot bot;
    bot.CrewAcct();
  }
  EXPECT_TRUE(OutboxMails().empty());
  // numcrew stays at 2 when no report is sent.
  EXPECT_EQ(reg->m_Misc.numcrew, 2);
}

// A bot's destructor releases the mailbot lock only if its own thread took it. A lock held by
// another thread stays taken.
TEST(MailBotLock, DestructionFreesOwnLockAndLeavesAnotherThreadsAlone) {
  TestEnv env;
  {
    CMailBot bot;
    // The lock is taken inside the bot's scope, so only the destructor can free it before the
    // TryLock below.
    ASSERT_EQ(CMailBot::Lock(), wxMUTEX_NO_ERROR);
  }
  ASSERT_EQ(g_mtx_CMailBot_mtxMailBot.TryLock(), wxMUTEX_NO_ERROR);
  g_mtx_CMailBot_mtxMailBot.Unlock();

  std::mutex m;
  std::condition_variable cv;
  bool locked = false, release = false;
  // The other thread takes the lock and signals "locked". It then waits for "release" before
  // unlocking, so the main thread's checks run while the lock is held elsewhere.
  std::thread other([&] {
    CMailBot::Lock();
    {
      std::lock_guard<std::mutex> l(m);
      locked = true;
    }
    cv.notify_all();
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return release; });
    CMailBot::UnLock();
  });
  {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return locked; });
  }
  {
    // This bot's destruction must leave the other thread's lock in place.
    CMailBot bot;
  }
  EXPECT_EQ(g_mtx_CMailBot_mtxMailBot.TryLock(), wxMUTEX_BUSY);
  EXPECT_NE(CMailBot::UnLock(), wxMUTEX_NO_ERROR);  // not this thread's to release
  {
    std::lock_guard<std::mutex> l(m);
    release = true;
  }
  cv.notify_all();
  other.join();
  // Once the other thread has unlocked and joined, the mutex is free again.
  EXPECT_EQ(g_mtx_CMailBot_mtxMailBot.TryLock(), wxMUTEX_NO_ERROR);
  g_mtx_CMailBot_mtxMailBot.Unlock();
}
