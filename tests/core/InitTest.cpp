#include "core/Init.h"
#include "core/Registry.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <set>
#include <thread>

TEST(IniBase, KeyedReadCutsAtTheBufferSize) {
  TestEnv env;
  wxString file = env.Path("t.ini");
  WriteFileBytes(file, "[S]\nexact=abcdefgh\nshort=ab\n");
  CIniBase ini{wxFileName(file)};
  char buf[8];
  EXPECT_EQ(ini.tlGetPrivateProfileString("S", "exact", "", buf, 8), 7);
  EXPECT_STREQ(buf, "abcdefg");
  EXPECT_EQ(ini.tlGetPrivateProfileString("S", "short", "", buf, 8), 2);
  EXPECT_STREQ(buf, "ab");
  EXPECT_EQ(ini.tlGetPrivateProfileString("S", "none", nullptr, buf, 8), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(ini.tlGetPrivateProfileInt("S", "short", 42), 42);
}

TEST(IniBase, ListingKeepsFileOrderAndStopsAtTheLastWholeName) {
  TestEnv env;
  wxString file = env.Path("t.ini");
  WriteFileBytes(file, "[S]\nzeta=1\nalpha=2\nmid=3\n");
  CIniBase ini{wxFileName(file)};
  char buf[32];
  int n = ini.tlGetPrivateProfileString("S", nullptr, nullptr, buf, sizeof buf);
  EXPECT_EQ(n, 5 + 6 + 4);
  EXPECT_EQ(std::string(buf, n), std::string("zeta\0alpha\0mid\0", 15));
  // Room for "zeta\0alpha\0" and part of "mid": only the whole names count.
  n = ini.tlGetPrivateProfileString("S", nullptr, nullptr, buf, 13);
  EXPECT_EQ(n, 11);
  EXPECT_EQ(ini.tlGetPrivateProfileString("Missing", nullptr, nullptr, buf, sizeof buf), 0);
}

TEST(IniBase, NullValueDeletesTheEntryAndEmptySection) {
  TestEnv env;
  wxString file = env.Path("t.ini");
  {
    CIniBase ini{wxFileName(file)};
    ini.tlWritePrivateProfileString("A", "k", "v");
    ini.tlWritePrivateProfileString("B", "k", "v");
  }
  {
    CIniBase ini{wxFileName(file)};
    ini.tlWritePrivateProfileString("A", "k", nullptr);
  }
  std::string text = ReadFileBytes(file);
  EXPECT_EQ(text.find("[A]"), std::string::npos);
  EXPECT_NE(text.find("[B]"), std::string::npos);
  wxStructStat st;
  ASSERT_EQ(wxStat(file, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Init, PathsOfTheDataRoot) {
  TestEnv env;
  CInit init;
  EXPECT_EQ(init.GetTmpPath().GetPath(), env.Path("tmp"));
  EXPECT_EQ(init.GetInBoxPath().GetPath(), env.Path("OutBox"));
  EXPECT_EQ(init.GetAppLogPath().GetFullPath(), env.Path("tallora.log"));
  EXPECT_EQ(init.GetPopLogPath().GetFullPath(), env.Path("pop3.log"));
  EXPECT_EQ(init.GetPasswordFile().GetFullPath(), env.Path("passwords.ini"));
  EXPECT_EQ(init.GetDomain(), "zenthar-sat.example");
}

TEST(Init, LocalUsers) {
  TestEnv env;
  CInit init;
  // Only "Postmaster": no users, and the users file says 0.
  EXPECT_TRUE(init.GetUserNames().empty());
  wxArrayString none = init.GetUserNames();
  init.UpdateUsers(none);
  EXPECT_NE(ReadFileBytes(env.Path("users.ini")).find("Count=0"), std::string::npos);

  EXPECT_EQ(init.GetPassword("nobody"), "...");
  init.AddUser("skipper", "pw1");
  init.AddUser("mate", "");
  EXPECT_EQ(init.GetPassword("skipper"), "pw1");
  EXPECT_EQ(init.GetPassword("mate"), "");
  wxArrayString users = init.GetUserNames();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0], "skipper");
  EXPECT_EQ(users[1], "mate");
  std::string usersFile = ReadFileBytes(env.Path("users.ini"));
  EXPECT_NE(usersFile.find("Count=2"), std::string::npos);
  EXPECT_NE(usersFile.find("User1=mate"), std::string::npos);
  init.DelPasswordEnt("skipper");
  EXPECT_EQ(init.GetPassword("skipper"), "...");
}

TEST(Init, HostsAndConnectionTypes) {
  TestEnv env;
  WriteFileBytes(env.Path("Net.Ini"),
                 "[ISPS]\n3=Sat\n4=Sat\n9=Lan\n[HOSTS]\nempty=\nmail=10.9.9.9\n"
                 "[Sat]\nusername=$identity-x\npassword=$password\ndialno=123\noverride=NO\n"
                 "ipdialno=127.0.0.1\nipdialport=77\nipdialchat=ATD$dialno $identity\nipproto=at\n"
                 "[Lan]\nipproto=network\n");
  CInit init;
  EXPECT_EQ(init.GetHost(""), tallora_defaults::kDefaultMailHost);
  EXPECT_EQ(init.GetHost("empty"), tallora_defaults::kDefaultMailHost);
  EXPECT_EQ(init.GetHost("unknown.host"), "unknown.host");
  EXPECT_EQ(init.GetHost("mail"), "10.9.9.9");
  // Two numbers with one name: the name gives the later, both numbers give the name.
  EXPECT_EQ(init.GetISPType(wxString("Sat")), 4);
  EXPECT_EQ(init.GetISPType(3), "Sat");
  EXPECT_EQ(init.GetISPType(wxString("None")), 0);
  EXPECT_EQ(init.GetISPProto(4), CInit::PROTO_AT);
  EXPECT_TRUE(init.IsNetwork(9));
  EXPECT_EQ(init.GetISPProto(77), 0);

  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->m_Gateway.username = "skipper";
  reg->m_Gateway.password = "pw";
  wxString user, password, dialno = "keep";
  bool override = true;
  ASSERT_TRUE(init.GetISPVals(4, user, password, dialno, override));
  EXPECT_EQ(user, "skipper-x");
  EXPECT_EQ(password, "pw");
  EXPECT_EQ(dialno, "123");
  EXPECT_FALSE(override);  // "NO"
  ASSERT_TRUE(init.GetISPVals(9, user, password, dialno, override));
  EXPECT_TRUE(override);   // missing

  wxString chat, dischat, ipdialno;
  int port = 0;
  ASSERT_TRUE(init.GetISPIPDialVals(4, chat, dischat, ipdialno, port));
  EXPECT_EQ(chat, "ATD123 skipper");
  EXPECT_EQ(port, 77);
  EXPECT_FALSE(init.IsIPDial(9));
}

TEST(Init, CommandMailNamesAreUniqueAndPriorityOnePurges) {
  TestEnv env;
  wxFileName::Mkdir(env.Path("OutBox"), 0700, wxPATH_MKDIR_FULL);
  wxFileName::Mkdir(env.Path("tmp"), 0700, wxPATH_MKDIR_FULL);
  WriteFileBytes(env.Path("tmp/client.x"), "restart state");

  std::set<wxString> names;
  std::mutex m;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        CInit init;
        ASSERT_TRUE(init.CreateOutBoundEMail("To: a@b\nFrom: c@d\nSubject: x", 0));
        std::lock_guard<std::mutex> l(m);
        names.insert(init.GetLastOutBoundPath());
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(names.size(), 100u);
  wxArrayString files;
  wxDir::GetAllFiles(env.Path("OutBox"), &files, "*SM.Mail");
  EXPECT_EQ(files.size(), 100u);
  EXPECT_TRUE(wxFileExists(env.Path("tmp/client.x")));  // priority 0 purges nothing
  EXPECT_FALSE(env.ctx().GetTheRegistry()->m_Misc.hiprioritymsg);

  wxString name = wxFileName(*names.begin()).GetFullName();
  EXPECT_TRUE(name.Matches("????????*SM.Mail"));
  // The form "%08X%03X%04XSM.Mail": the time, a random value, the counter.
  unsigned long stamp = 0;
  ASSERT_TRUE(name.Left(8).ToULong(&stamp, 16)) << name;
  EXPECT_LE((long)stamp, (long)time(nullptr));
  EXPECT_GE((long)stamp, (long)time(nullptr) - 60);
  wxString digits = name.Left(name.length() - wxStrlen("SM.Mail"));
  EXPECT_GE(digits.length(), 8u + 3u + 4u);
  for (wxUniChar c : digits) EXPECT_TRUE(wxIsxdigit(c) && !wxIslower(c)) << name;
  EXPECT_EQ(ReadFileBytes(*names.begin()), "To: a@b\nFrom: c@d\nSubject: x\n");

  CInit init;
  ASSERT_TRUE(init.CreateOutBoundEMail("To: a@b", 1));
  EXPECT_FALSE(wxFileExists(env.Path("tmp/client.x")));
  EXPECT_TRUE(env.ctx().GetTheRegistry()->m_Misc.hiprioritymsg);
}

TEST(Init, RestartFilesSurviveAPurgeDuringATransfer) {
  TestEnv env;
  wxFileName::Mkdir(env.Path("tmp/sub"), 0700, wxPATH_MKDIR_FULL);
  WriteFileBytes(env.Path("tmp/sub/a.b"), "x");
  env.ctx().transferActive = true;
  CInit init;
  init.PurgeRestartFiles();
  EXPECT_TRUE(wxFileExists(env.Path("tmp/sub/a.b")));
  env.ctx().transferActive = false;
  init.PurgeRestartFiles();
  EXPECT_FALSE(wxFileExists(env.Path("tmp/sub/a.b")));
  EXPECT_TRUE(wxDirExists(env.Path("tmp/sub")));
}

TEST(Init, CommandMailInMissingOutboxFails) {
  TestEnv env(false);
  CInit init;
  EXPECT_FALSE(init.CreateOutBoundEMail("x", 0));
  ASSERT_EQ(env.ctx().Notices().size(), 1u);
  EXPECT_EQ(env.ctx().Notices()[0], "Could not create mail file.");
}

#include "core/AppLog.h"
#include "core/Scrambler.h"

TEST(Scrambler, EveryByteValueRoundTripsAndTheKeyIsASetting) {
  TestEnv env;
  std::string all;
  for (int rep = 0; rep < 2; ++rep)
    for (int i = 0; i < 256; ++i) all.push_back((char)i);
  wxString in = wxString::From8BitData(all.data(), all.size());
  wxString scrambled = CPasswordScrambler::Process(in);
  ASSERT_EQ(scrambled.length(), in.length());
  EXPECT_NE(scrambled, in);
  EXPECT_EQ(CPasswordScrambler::UnProcess(scrambled), in);
  EXPECT_EQ(strlen(CPasswordScrambler::kBuiltInKey), 59u);
  // Byte 0 XOR the first key byte.
  EXPECT_EQ((int)scrambled[0].GetValue(), (unsigned char)CPasswordScrambler::kBuiltInKey[0]);

  {
    CIniBase ini(env.ctx().m_IniPath);
    ini.SetString("All", "ScramblerKey", "K");
  }
  EXPECT_EQ(CPasswordScrambler::Process("K"), wxString(wxUniChar(0)));
}

// A key that has no byte form cannot serve: it is refused with a log line and
// the built-in key scrambles instead; a key of single bytes serves as it is.
TEST(Scrambler, AKeyBeyondSingleBytesFallsBackToTheBuiltInKey) {
  TestEnv env;
  const wxString builtIn = CPasswordScrambler::Process("pw");
  struct Case {
    wxString key;
    bool serves;
  };
  const Case cases[] = {
      {wxString::FromUTF8("Kłucz"), false},       // ł is beyond Latin-1
      {wxString::FromUTF8("\xe2\x82\xac"), false},  // the euro sign
      {wxString::FromUTF8("clé"), true},          // é is one byte
  };
  for (const Case& c : cases) {
    {
      CIniBase ini(env.ctx().m_IniPath);
      ini.SetString("All", "ScramblerKey", c.key);
    }
    if (wxFileExists(AppLogPath())) wxRemoveFile(AppLogPath());
    wxString out = CPasswordScrambler::Process("pw");
    ASSERT_EQ(out.length(), 2u) << c.key;
    EXPECT_EQ(CPasswordScrambler::Process(out), "pw") << c.key;
    std::string log = ReadFileBytes(AppLogPath());
    if (c.serves) {
      EXPECT_NE(out, builtIn) << c.key;
      EXPECT_EQ(log.find("ScramblerKey"), std::string::npos) << c.key;
    } else {
      EXPECT_EQ(out, builtIn) << c.key;
      EXPECT_NE(log.find("ScramblerKey setting holds characters that are not single bytes"), std::string::npos)
          << c.key;
    }
  }
}
