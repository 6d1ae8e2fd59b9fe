// The mail-client configurator: options file from the template, mail store seed,
// toolbar script, account, ports and launch.
#include "clients/ClientsFixture.h"
#include "support/FileFaults.h"
#include "support/PlantedFiles.h"
#include "support/Wait.h"

#include "clients/MailClientInit.h"
#include "clients/MailClientVariants.h"
#include "clients/Process.h"
#include "connection/IPDialCCPProto.h"
#include "core/Bytes.h"
#include "core/Registry.h"

#include <tinyxml.h>
#include <wx/dir.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>
#include <wx/utils.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

void SetIdentity(CRegistry* reg) {
  reg->m_Gateway.username = "skipper";
  reg->m_Gateway.password = "abc";
  reg->m_Sat.domain = "zenthar-sat.example";
  reg->m_Agent.Tier1Dealer = "Harbour Radio";
  reg->m_Agent.AppName = "Tallora";
  reg->m_Agent.SupEmail = "help@harbour.example";
  reg->m_Agent.SupUrl = "http://harbour.example/";
}

// One attribute of the first element of that name anywhere in the file.
wxString XmlAttr(const wxString& file, const char* element, const char* attr) {
  TiXmlDocument doc;
  if (!doc.LoadFile((const char*)file.fn_str())) return "<unreadable>";
  TiXmlHandle h(&doc);
  std::vector<TiXmlElement*> stack{doc.RootElement()};
  while (!stack.empty()) {
    TiXmlElement* e = stack.back();
    stack.pop_back();
    if (!e) continue;
    if (e->ValueStr() == element) {
      const char* v = e->Attribute(attr);
      return v ? wxString::FromUTF8(v) : wxString("<missing>");
    }
    std::vector<TiXmlElement*> kids;
    for (TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) kids.push_back(c);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return "<no element>";
}

// The scrambled password as the client's options carry it, computed here from the key.
wxString ExpectedBinary(const std::string& clear) {
  std::string key = WxToBytes(CPasswordScrambler::Key());
  wxString hex;
  for (size_t i = 0; i < clear.size(); ++i)
    hex += wxString::Format("%02x", (unsigned)(unsigned char)(clear[i] ^ key[i % key.size()]));
  return wxString::Format("binary(%d,%s)", (int)clear.size(), hex);
}

// The options file made from the template, with `extra` added as the last
// children of the element `parent` (written as the toolkit-free parser does).
void AddToOptions(const wxString& file, const char* parent, const std::string& extra) {
  std::string xml = ReadFileBytes(file);
  std::string close = std::string("</") + parent + ">";
  size_t at = xml.find(close);
  ASSERT_NE(std::string::npos, at) << parent;
  size_t line = xml.rfind('\n', at) + 1;
  xml.insert(line, extra);
  ASSERT_TRUE(WriteFileBytes(file, xml));
}

}  // namespace

TEST_F(ClientsTest, FirstUseBuildsOptionsFromTemplateAndSeedsTheStore) {
  SetIdentity(m_env->ctx().GetTheRegistry());
  wxFileName::Rmdir(Data("Folders.mail3"), wxPATH_RMDIR_RECURSIVE);
  wxFileName::Mkdir(App("Scribe/Resources/Scripts"), 0755, wxPATH_MKDIR_FULL);
  ASSERT_FALSE(wxFileExists(Data("ScribeOptions.xml")));
  {
    // As the start-up does it: stop, account, then folders and identity.
    CMailClientInit client;
    client.Shutdown();
    client.SetAccountInfo("skipper", "abc");
    client.InitPaths("/opt/tallora/bin/tallora", "skipper", "Sam \"Skip\" Jones", "Tallora");
  }
  EXPECT_EQ(Golden("ScribeOptions.xml"), Normalised(Data("ScribeOptions.xml")));
  EXPECT_EQ(Golden("tallora.script"), Normalised(App("Scribe/Resources/Scripts/tallora.script")));
  EXPECT_TRUE(wxFileExists(Data("Folders.mail3/Folders.txt")));
  EXPECT_TRUE(wxFileExists(Data("Folders.mail3/Inbox/.keep")));
  EXPECT_TRUE(wxDirExists(Data("OutBox")));
  EXPECT_TRUE(wxDirExists(Data("skipper")));
  struct stat st;
  ASSERT_EQ(0, stat(Data("ScribeOptions.xml").fn_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(ExpectedBinary("abc"), XmlAttr(Data("ScribeOptions.xml"), "Receive", "Password"));
}

TEST_F(ClientsTest, PasswordValueCarriesEveryScrambledByte) {
  CMailClientInit client;
  struct Case { std::string clear; } cases[] = {{"abc"}, {""}, {std::string("p\xe4ss\x01 \xff", 7)},
                                                {std::string(61, 'x')}};
  for (const Case& c : cases) {
    client.SetAccountInfo("skipper", BytesToWx(c.clear));
    EXPECT_EQ(ExpectedBinary(c.clear), XmlAttr(Data("ScribeOptions.xml"), "Receive", "Password"))
        << c.clear.size() << " bytes";
  }
  EXPECT_EQ("binary(0,)", ExpectedBinary(""));
}

TEST_F(ClientsTest, TagsAndDictionaryFollowTheirRules) {
  struct Case { const char* tags; const char* dict; const char* wantTags; const char* wantDict; } cases[] = {
      {"work", "de", "work,tallora", "de"},
      {"", "", "tallora", "en"},
      {nullptr, nullptr, "tallora", "en"},
      {"a,tallora,b", "0", "a,tallora,b", "en"},
      {"x", "en_GB", "x,tallora", "en"},
  };
  for (const Case& c : cases) {
    {
      CMailClientInit client;  // restores the file from the template when it is missing
    }
    TiXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile((const char*)Data("ScribeOptions.xml").fn_str()));
    TiXmlElement* opts = doc.RootElement();
    if (c.tags) opts->SetAttribute("tags", c.tags); else opts->RemoveAttribute("tags");
    if (c.dict) opts->SetAttribute("SpellCheckDict", c.dict); else opts->RemoveAttribute("SpellCheckDict");
    ASSERT_TRUE(doc.SaveFile((const char*)Data("ScribeOptions.xml").fn_str()));
    CMailClientInit().InitPaths("skipper", "Sam", "Tallora");
    EXPECT_EQ(c.wantTags, XmlAttr(Data("ScribeOptions.xml"), "Options", "tags")) << (c.tags ? c.tags : "null");
    EXPECT_EQ(c.wantDict, XmlAttr(Data("ScribeOptions.xml"), "Options", "SpellCheckDict"))
        << (c.dict ? c.dict : "null");
    wxRemoveFile(Data("ScribeOptions.xml"));
  }
}

TEST_F(ClientsTest, UserSignatureSurvivesWithNamesFilledIn) {
  SetIdentity(m_env->ctx().GetTheRegistry());
  wxFileName::Mkdir(App("Scribe/Resources/Scripts"), 0755, wxPATH_MKDIR_FULL);
  CMailClientInit().InitPaths("/first/tallora", "skipper", "Sam", "Tallora");
  std::string script = ReadFileBytes(App("Scribe/Resources/Scripts/tallora.script"));
  {
    TiXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile((const char*)Data("ScribeOptions.xml").fn_str()));
    TiXmlHandle(&doc).FirstChild("Options").FirstChild("Accounts").FirstChild("Account-0")
        .FirstChild("Identity").ToElement()->SetAttribute("Sig", "Fair winds\nfrom %agent% / %application%");
    ASSERT_TRUE(doc.SaveFile((const char*)Data("ScribeOptions.xml").fn_str()));
  }
  CMailClientInit client;
  client.SetAccountInfo("mate", "pw");
  client.InitPaths("mate", "Mate", "Tallora");  // no program: the toolbar script stays
  EXPECT_EQ("Fair winds\nfrom Harbour Radio / Tallora", XmlAttr(Data("ScribeOptions.xml"), "Identity", "Sig"));
  EXPECT_EQ("mate@zenthar-sat.example", XmlAttr(Data("ScribeOptions.xml"), "Identity", "Reply"));
  EXPECT_EQ("mate", XmlAttr(Data("ScribeOptions.xml"), "Receive", "Name"));
  EXPECT_EQ(Data("mate"), XmlAttr(Data("ScribeOptions.xml"), "Receive", "HotFolder"));
  EXPECT_EQ(script, ReadFileBytes(App("Scribe/Resources/Scripts/tallora.script")));
}

TEST_F(ClientsTest, PortsPointAtLocalServers) {
  CMailClientInit client;
  client.SetPorts(1100, 2525);
  EXPECT_EQ("127.0.0.1", XmlAttr(Data("ScribeOptions.xml"), "Receive", "Server"));
  EXPECT_EQ("1100", XmlAttr(Data("ScribeOptions.xml"), "Receive", "Port"));
  EXPECT_EQ("127.0.0.1:2525", XmlAttr(Data("ScribeOptions.xml"), "Send", "Server"));
}

TEST_F(ClientsTest, BrokenOptionsAreNeverEditedThroughAMissingElement) {
  CMailClientInit client;
  // No "Receive": the ports and the account are refused and the file stays as it is.
  std::string broken = "<?xml version=\"1.0\" ?>\n<Options>\n    <Accounts>\n        <Account-0>\n"
                       "            <Identity />\n            <Send />\n        </Account-0>\n    </Accounts>\n"
                       "    <MailStores>\n        <MailStore />\n    </MailStores>\n</Options>\n";
  ASSERT_TRUE(WriteFileBytes(Data("ScribeOptions.xml"), broken));
  client.SetPorts(1, 2);
  client.SetAccountInfo("skipper", "abc");
  EXPECT_EQ(broken, ReadFileBytes(Data("ScribeOptions.xml")));
  EXPECT_TRUE(m_log.Contains("Error: Unable to load ini = " + Data("ScribeOptions.xml") + " "));

  // Not XML at all: InitPaths restores the template and goes on.
  ASSERT_TRUE(WriteFileBytes(Data("ScribeOptions.xml"), "garbage <<<"));
  client.InitPaths("skipper", "Sam", "Tallora");
  EXPECT_EQ("Tallora", XmlAttr(Data("ScribeOptions.xml"), "Account-0", "AccName"));
}

TEST_F(ClientsTest, MissingTemplateIsLogged) {
  wxRemoveFile(App("ScribeOptions.xml.dist"));
  CMailClientInit client;
  EXPECT_FALSE(wxFileExists(Data("ScribeOptions.xml")));
  EXPECT_TRUE(m_log.Contains("Error: Unable to restore profile = " + Data("ScribeOptions.xml") + " from " +
                             App("ScribeOptions.xml.dist")));
}

TEST_F(ClientsTest, LaunchStartsTheClientWithItsOptionsFile) {
  WriteRecorder(App("Scribe/Scribe"));
  CMailClientInit client;
  EXPECT_TRUE(client.Launch(1));
  EXPECT_TRUE(client.Launch(0));
  std::vector<std::string> lines = WaitForRecords(1);
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(std::string(App("Scribe/Scribe").utf8_str()) + "|-o" + std::string(Data("ScribeOptions.xml").utf8_str()),
            lines[0]);
}

// The program ends only the client it launches: the client of its
// application folder on the data folder's options file. The user's own runs
// of that client (his own options, or started from the client's folder) and
// another program of the same name stay, through a start's stop and a reset
// to the factory defaults, and get no signal.
TEST_F(ClientsTest, ShutdownStopsOnlyTheClientTheProgramLaunched) {
  // The client is a stand-in that runs until it is stopped.
  wxFileName::Mkdir(App("Scribe"), 0755, wxPATH_MKDIR_FULL);
  wxFileName::Mkdir(Bin("other"), 0755, wxPATH_MKDIR_FULL);
  LinkStandIn(App("Scribe/Scribe"));
  ASSERT_EQ(0, symlink("/bin/sleep", Bin("other/Scribe").fn_str()));
  const wxString own = TestEnv::Home() + "/MyOwnScribeOptions.xml";
  ASSERT_TRUE(WriteFileBytes(own, "<Options/>\n"));
  const std::function<void(CMailClientInit&)> stops[] = {
      [](CMailClientInit& c) { c.Shutdown(); },
      [](CMailClientInit& c) { c.Client().FactoryDefaults(); },
  };
  for (const auto& stop : stops) {
    CMailClientInit client;
    // The user's runs of the client, which ignore SIGTERM and tell of each.
    const int his = StartUserProgram({App("Scribe/Scribe"), "-o" + own});
    const int fromItsFolder = tlproc::SpawnDetached(
        {"/bin/sh", "-c", "cd \"$1\" && exec ./Scribe " STANDIN_IGNORES_TERM " -o\"$2\"", "sh", App("Scribe"), own});
    ASSERT_TRUE(WaitUntil([&] { return HasRecord(fromItsFolder, ""); }));
    const int plain = StartUserProgram({App("Scribe/Scribe")});
    // Another program of that name; another one started under the client's
    // name, on the data folder's options file.
    const int theirs = tlproc::SpawnDetached({Bin("other/Scribe"), "600"});
    const int underItsName = tlproc::SpawnDetached(
        {"/bin/bash", "-c", "exec -a \"$0\" /bin/sh -c \"$1\" \"$0\" -o\"$2\"", App("Scribe/Scribe"),
         "trap 'echo \"$$|TERM\" >> \"$" STANDIN_ENV "\"' TERM; echo \"$$|started\" >> \"$" STANDIN_ENV "\"; "
         "while [ ! -e \"$" STANDIN_ENV ".user-stop\" ]; do /bin/sleep 1 & wait $!; done",
         Data("ScribeOptions.xml")});
    ASSERT_TRUE(WaitUntil([&] { return HasRecord(underItsName, "|started"); }));
    ASSERT_GT(his, 0);
    ASSERT_GT(fromItsFolder, 0);
    ASSERT_GT(plain, 0);
    ASSERT_GT(theirs, 0);
    // The program's own run, as it launches it.
    const size_t before = Records().size();
    ASSERT_TRUE(client.Launch(0));
    std::vector<std::string> lines = WaitForRecords(before + 1);
    ASSERT_EQ(before + 1, lines.size());
    const int ours = atoi(lines.back().c_str());
    ASSERT_GT(ours, 0);
    stop(client);
    EXPECT_TRUE(WaitUntil([ours] { return !tlproc::IsAlive(ours); })) << "the program's own run was not ended";
    for (int pid : {his, fromItsFolder, plain, theirs, underItsName}) {
      EXPECT_TRUE(tlproc::IsAlive(pid)) << pid;
      EXPECT_FALSE(HasRecord(pid, "|TERM")) << pid << " got SIGTERM";
    }
    tlproc::EndProcesses({tlproc::Identify(his), tlproc::Identify(fromItsFolder), tlproc::Identify(plain),
                          tlproc::Identify(theirs), tlproc::Identify(underItsName)},
                         0, true);
  }
}

// The other configurators end no run of the user's either: the INI-configured
// one starts no client and ends none (a program of the user's named as that
// client stays); the Thunderbird one ends the Thunderbird it starts on its
// private profile, never the user's own on his profile or one handed that
// folder otherwise.
TEST_F(ClientsTest, TheOtherClientVariantsEndOnlyWhatTheyStart) {
  InstallStandInBrowser("scribe.exe");
  const int named = StartUserProgram({Bin("scribe.exe")});
  ASSERT_GT(named, 0);
  CMailClientBaseIScribe().Shutdown();
  EXPECT_TRUE(tlproc::IsAlive(named));
  EXPECT_FALSE(HasRecord(named, "|TERM")) << "the user's program of the client's name got SIGTERM";

  InstallStandInBrowser("thunderbird");
  CMailClientBaseThunderbird tb;
  const wxString profile = tb.Mozilla().GetProfilePath();
  ASSERT_FALSE(profile.empty());
  const wxString own = TestEnv::Home() + "/my-thunderbird";
  ASSERT_TRUE(wxFileName::Mkdir(own, 0700, wxPATH_MKDIR_FULL));
  const int his = StartUserProgram({Bin("thunderbird"), "-profile", own});
  const int handed = StartUserProgram({Bin("thunderbird"), profile});
  ASSERT_GT(his, 0);
  ASSERT_GT(handed, 0);
  const size_t before = Records().size();
  ASSERT_TRUE(tb.Launch());
  std::vector<std::string> lines = WaitForRecords(before + 1);
  ASSERT_EQ(before + 1, lines.size());
  const int ours = atoi(lines.back().c_str());
  tb.Shutdown();
  EXPECT_TRUE(WaitUntil([ours] { return !tlproc::IsAlive(ours); })) << "the Thunderbird it started still runs";
  for (int pid : {his, handed}) {
    EXPECT_TRUE(tlproc::IsAlive(pid)) << pid;
    EXPECT_FALSE(HasRecord(pid, "|TERM")) << pid << " got SIGTERM";
  }
  tlproc::EndProcesses({tlproc::Identify(named), tlproc::Identify(his), tlproc::Identify(handed)}, 0, true);
}

TEST_F(ClientsTest, FailedLaunchIsReportedAsFailed) {
  CMailClientInit client;
  EXPECT_FALSE(client.Launch(0));  // not installed
  EXPECT_TRUE(m_log.Contains("not installed"));
  // Present but not a program that can run.
  wxFileName::Mkdir(App("Scribe"), 0755, wxPATH_MKDIR_FULL);
  ASSERT_TRUE(WriteFileBytes(App("Scribe/Scribe"), "not a program"));
  chmod(App("Scribe/Scribe").fn_str(), 0644);
  EXPECT_FALSE(client.Launch(0));
  EXPECT_TRUE(m_log.Contains("Error: Unable to start the mail client"));
}

// ----------------------------------------------------------------- the other variants

TEST_F(ClientsTest, IniClientQuotesAndEscapesItsValues) {
  SetIdentity(m_env->ctx().GetTheRegistry());
  {
    CMailClientBaseIScribe ini;
    ini.InitPaths("/opt/O'Neil\\s \"app\"/tallora", "skipper", "Sam", "Tallora");
    ini.SetAccountInfo("skipper", "abc");
    ini.SetPorts(1100, 2500);
  }
  CIniBase file(wxFileName(Data("scribe.ini")));
  EXPECT_EQ("\"\\\"Wireless Gateway\\\",35,\\\"execute(\\'/opt/O\\'Neil\\\\s \\\"app\\\"/tallora\\')\\\"\"",
            file.GetString("Properties", "tool0", ""));
  EXPECT_EQ("\"" + Data("OutBox/") + "\"", file.GetString("Properties", "SndHotFolder", ""));
  EXPECT_EQ("\"" + Data("skipper") + "\"", file.GetString("Properties", "RecHotFolder", ""));
  EXPECT_EQ("\"skipper@zenthar-sat.example\"", file.GetString("Properties", "EmailAddr", ""));
  EXPECT_EQ("\"" + ExpectedBinary("abc").Upper().Mid(6).Prepend("B") + "\"",
            file.GetString("Properties", "Pop3EPw", ""));
  EXPECT_EQ("\"127.0.0.1:2500\"", file.GetString("Properties", "SmtpServer", ""));
  EXPECT_EQ("\"127.0.0.1:1100\"", file.GetString("Properties", "Pop3Server", ""));
  EXPECT_EQ("\"" + App("iScribe/folders.mail2") + "\"", file.GetString("Properties", "FolderMru.1", ""));
}

TEST_F(ClientsTest, ThunderbirdVariantKeepsAnExistingSignature) {
  SetIdentity(m_env->ctx().GetTheRegistry());
  CMailClientBaseThunderbird tb;
  wxString profile = tb.Mozilla().GetProfilePath();
  ASSERT_FALSE(profile.empty());
  ASSERT_TRUE(WriteFileBytes(profile + "/prefs.js", "user_pref(\"mail.server.server2.port\", 110);\n"));
  const mode_t mask = ::umask(0);
  tb.SetAccountInfo("skipper", "secret");
  ::umask(mask);
  tb.SetPorts(1100, 2500);
  std::string sig = ReadFileBytes(profile + "/signature");
  struct stat st;
  ASSERT_EQ(::stat((profile + "/signature").fn_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // the owner's alone, as the data folder's files are
  EXPECT_EQ("\n\n\n----\nThis e-mail was delivered via satellite phone using Harbour Radio's Tallora software.\n"
            "Please be kind and keep your replies short.\n\n\n",
            sig);
  EXPECT_EQ("user_pref(\"mail.server.server2.port\", 1100);\n"
            "user_pref(\"mail.server.server2.userName\",\"skipper\");\n"
            "user_pref(\"mail.identity.id1.reply_to\",\"skipper@zenthar-sat.example\");\n"
            "user_pref(\"mail.identity.id1.useremail\",\"skipper@zenthar-sat.example\");\n"
            "user_pref(\"mail.smtpserver.smtp1.port\",2500);\n",
            ReadFileBytes(profile + "/prefs.js"));
  EXPECT_EQ(std::string::npos, ReadFileBytes(profile + "/prefs.js").find("secret"));
  ASSERT_TRUE(WriteFileBytes(profile + "/signature", "mine\n"));
  tb.SetAccountInfo("skipper", "secret");
  EXPECT_EQ("mine\n", ReadFileBytes(profile + "/signature"));
}

// ------------------------------------------------------- the options file stays whole

TEST_F(ClientsTest, RouterRepliesReadAlikeAfterASetUp) {
  // The parser's white-space setting is the program's, as it starts.
  ASSERT_TRUE(TiXmlBase::IsWhiteSpaceCondensed());
  {
    CMailClientInit client;
    client.SetAccountInfo("skipper", "abc");
    client.SetPorts(1100, 2525);
    client.InitPaths("skipper", "Sam", "Tallora");
  }
  EXPECT_TRUE(TiXmlBase::IsWhiteSpaceCondensed());

  // A router that lays its replies out over lines.
  int signal = -1;
  t_CarrierStatus carrier = CARRIER_DOWN;
  ASSERT_TRUE(CCPParseDiags("<Diag>\n  <Interface name=\"USB1\">\n    <var name=\"SS\">\n      63\n    </var>\n"
                            "    <var name=\"CS\">\n      UP\n    </var>\n  </Interface>\n</Diag>\n",
                            signal, carrier));
  EXPECT_EQ(63, signal);
  EXPECT_EQ(CARRIER_UP, carrier);
  t_CCPRouterInfo info = CCPParseRouterInfo(
      "<Info>\n  <Router>\n    <Salt>\n      s4lt\n    </Salt>\n    <HWAddr> 00:11:22:33:44:55 </HWAddr>\n"
      "    <First>\n      0,2000,100\n    </First>\n  </Router>\n</Info>\n");
  ASSERT_TRUE(info.ok);
  EXPECT_EQ("s4lt", info.salt);
  EXPECT_EQ("00:11:22:33:44:55", info.hwaddr);
  EXPECT_EQ("0,2000,100", info.first);
}

TEST_F(ClientsTest, TextOfTheOptionsComesBackExactlyOverManySaves) {
  {
    CMailClientInit client;  // the file from the template
  }
  // What a mail client may keep in its options: text beside elements, blanks
  // and line breaks at the ends of a text, CDATA beside text, a remark.
  const std::string kept =
      "    <Templates>\n"
      "        <Template>Dear <b>friend</b>, see you</Template>\n"
      "        <Note>  two  blanks&#x0A; and a line &#x0A;</Note>\n"
      "        <Sig>Hi <![CDATA[<x> & y]]> there</Sig>\n"
      "        <Quote>a <b>b</b>, <u>c</u> d</Quote>\n"
      "        <!-- the client's own remark -->\n"
      "        <Empty />\n"
      "    </Templates>\n";
  AddToOptions(Data("ScribeOptions.xml"), "Options", kept);
  for (int start = 1; start <= 3; ++start) {
    CMailClientInit client;
    client.SetPorts(1100, 2525);
    client.InitPaths("skipper", "Sam", "Tallora");
    std::string now = ReadFileBytes(Data("ScribeOptions.xml"));
    EXPECT_NE(std::string::npos, now.find(kept)) << "after start " << start << ":\n" << now;
  }
}

TEST_F(ClientsTest, TwoSetUpsAtOnceKeepTheFileWholeAndEveryAccount) {
  SetIdentity(m_env->ctx().GetTheRegistry());
  {
    CMailClientInit client;
  }
  // A second account that only the user's file holds.
  AddToOptions(Data("ScribeOptions.xml"), "Accounts",
               "        <Account-1 AccName=\"Home\">\n"
               "            <Identity Name=\"Sam\" Email=\"sam@home.example\" />\n"
               "        </Account-1>\n");
  const wxString file = Data("ScribeOptions.xml");
  std::atomic<bool> done{false};
  std::atomic<int> damaged{0};
  std::string seen;
  // A reader, as the client is: every time it looks, the file is whole.
  std::thread reader([&] {
    while (!done) {
      std::string now = ReadFileBytes(file);
      if (now.find("</Options>") == std::string::npos || now.find("<Account-1") == std::string::npos) {
        if (damaged++ == 0) seen = now;
      }
    }
  });
  // The password set on a thread of its own while the window thread sets the client up.
  std::thread password([&] {
    CMailClientInit client;
    for (int i = 0; i < 150; ++i) client.SetAccountInfo("skipper", wxString::Format("pw%d", i));
  });
  for (int i = 0; i < 150; ++i) {
    CMailClientInit client;
    client.SetPorts(1100 + i, 2525);
    client.InitPaths("skipper", "Sam", "Tallora");
  }
  password.join();
  done = true;
  reader.join();
  EXPECT_EQ(0, damaged.load()) << "first seen:\n" << seen;
  EXPECT_EQ("Home", XmlAttr(file, "Account-1", "AccName"));
  EXPECT_EQ(ExpectedBinary("pw149"), XmlAttr(file, "Receive", "Password"));
  EXPECT_EQ("1249", XmlAttr(file, "Receive", "Port"));
  EXPECT_FALSE(m_log.Contains("Unable to load"));
  wxArrayString left;
  wxDir::GetAllFiles(Data(), &left, ".ScribeOptions.xml.*", wxDIR_FILES | wxDIR_HIDDEN);
  EXPECT_EQ(0u, left.size()) << "temporary files left behind";
}

TEST_F(ClientsTest, UnusableOptionsAreKeptBesideTheTemplateThatReplacesThem) {
  SetIdentity(m_env->ctx().GetTheRegistry());
  {
    CMailClientInit client;
  }
  const wxString file = Data("ScribeOptions.xml");
  std::string incomplete = ReadFileBytes(file);
  size_t from = incomplete.find("            <Receive");
  ASSERT_NE(std::string::npos, from);
  incomplete.erase(from, incomplete.find('\n', from) + 1 - from);
  incomplete.insert(incomplete.find("    </Accounts>"), "        <Account-1 AccName=\"Home\" />\n");
  struct Case {
    const char* what;
    std::string bytes;
    const char* keptAs;
    const char* why;
  } cases[] = {
      {"an element the set-up needs is missing", incomplete, ".damaged", "no element Receive"},
      {"not XML", "garbage <<<", ".damaged-1", "not readable XML"},
      {"empty", "", ".damaged-2", "not readable XML"},
  };
  std::vector<std::pair<wxString, std::string>> keptSoFar;
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteFileBytes(file, c.bytes)) << c.what;
    chmod(file.fn_str(), 0644);  // as a user may have left it
    CMailClientInit().InitPaths("skipper", "Sam", "Tallora");
    EXPECT_EQ("Tallora", XmlAttr(file, "Account-0", "AccName")) << c.what;
    EXPECT_EQ("127.0.0.1", XmlAttr(file, "Receive", "Server")) << c.what;
    wxString kept = file + c.keptAs;
    EXPECT_EQ(c.bytes, ReadFileBytes(kept)) << c.what;
    keptSoFar.emplace_back(kept, c.bytes);
    for (const auto& k : keptSoFar) EXPECT_EQ(k.second, ReadFileBytes(k.first)) << c.what << ": " << k.first;
    struct stat st;
    ASSERT_EQ(0, stat(kept.fn_str(), &st)) << c.what;
    EXPECT_EQ(0600u, st.st_mode & 0777) << c.what;
    bool logged = false;
    for (const wxString& m : m_log.Messages())
      logged = logged || (m.Contains(file + " could not be used (" + c.why) && m.Contains("kept as " + kept));
    EXPECT_TRUE(logged) << c.what;
  }
}

// A valid options file may begin with a byte-order mark and a line break: it
// is read as it stands, and the user's other accounts stay in it.
TEST_F(ClientsTest, OptionsThatBeginWithAByteOrderMarkAreReadAsTheyStand) {
  SetIdentity(m_env->ctx().GetTheRegistry());
  {
    CMailClientInit client;
  }
  const wxString file = Data("ScribeOptions.xml");
  AddToOptions(file, "Accounts", "        <Account-1 AccName=\"Home\" />\n");
  std::string plain = ReadFileBytes(file);
  if (plain.compare(0, 3, "\xEF\xBB\xBF") == 0) plain.erase(0, 3);
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a mark and a line feed", "\xEF\xBB\xBF\n" + plain},
      {"a mark and CR LF", "\xEF\xBB\xBF\r\n" + plain},
      {"a mark alone", "\xEF\xBB\xBF" + plain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFileBytes(file, c.bytes));
    CMailClientInit().InitPaths("skipper", "Sam", "Tallora");
    EXPECT_EQ("Home", XmlAttr(file, "Account-1", "AccName"));
    EXPECT_EQ("Tallora", XmlAttr(file, "Account-0", "AccName"));
    EXPECT_FALSE(wxFileExists(file + ".damaged"));
    EXPECT_FALSE(m_log.Contains("could not be used"));
  }
}

// What may sit at "ScribeOptions.xml" at start besides the client's options:
// a document nested far deeper than any (the parser would run out of stack,
// its layout would grow with the square of the depth), also in the forms that
// the parser nests while they look flat (a quote in unknown markup running to
// the end, a character's first byte after a byte-order mark hiding each end
// tag), one whose layout would
// be many times its size, a FIFO, a link to
// /dev/zero, a file far beyond any real one. The set-up returns, keeps the
// entry aside as it is under a name of its own, says why, and writes the
// options afresh from the template at their usual size.
TEST_F(ClientsTest, OptionsThatCannotBeReadSafelyAreKeptAsideAtStart) {
  SetIdentity(m_env->ctx().GetTheRegistry());
  {
    CMailClientInit client;
  }
  const wxString file = Data("ScribeOptions.xml");
  const std::string usual = ReadFileBytes(file), name(file.fn_str());
  // Options with `depth` levels more, holding `leaves` empty elements at the bottom.
  auto nested = [&](int depth, int leaves) {
    std::string deep = usual;
    std::string open, close;
    for (int i = 0; i < depth; ++i) open += "<a>", close += "</a>";
    for (int i = 0; i < leaves; ++i) open += "<b/>";
    deep.insert(deep.rfind("</Options>"), open + close);
    return deep;
  };
  auto repeated = [](const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const struct {
    const char* what;
    std::function<bool()> plant;
    mode_t kind;  // of the entry kept aside
    const char* why;
  } cases[] = {
      {"10,000 levels", [&] { return WriteFileBytes(file, nested(10000, 0)); }, S_IFREG, "nested deeper than"},
      {"100,000 levels", [&] { return WriteFileBytes(file, nested(100000, 0)); }, S_IFREG, "nested deeper than"},
      {"unknown markup with a quote, then 150,000 levels",
       [&] { return WriteFileBytes(file, "<1 \">" + repeated("<Info>", 150000)); }, S_IFREG, "nested deeper than"},
      {"unknown markup with an apostrophe, then 150,000 levels",
       [&] { return WriteFileBytes(file, "<'>" + repeated("<Info>", 150000)); }, S_IFREG, "nested deeper than"},
      {"a byte-order mark, then 120,000 levels whose end tags a lead byte hides",
       [&] { return WriteFileBytes(file, "\xEF\xBB\xBF" + repeated("<a>\xC2</a>", 120000)); }, S_IFREG,
       "nested deeper than"},
      // 200 KB read, and four blanks of indent a level at 50 levels: far more written.
      {"wide at 50 levels", [&] { return WriteFileBytes(file, nested(50, 50000)); }, S_IFREG, "laid out it would be"},
      {"a FIFO", [&] { return Plant(file, Planted::Fifo); }, S_IFIFO, "no regular file"},
      {"a link to /dev/zero", [&] { return Plant(file, Planted::LinkToZero); }, S_IFLNK, "symbolic link"},
      {"a sparse file of 4 GB", [&] { return Plant(file, Planted::Oversize); }, S_IFREG, "larger than"},
  };
  int n = 0;  // the cases said so far
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(name.c_str());
    ASSERT_TRUE(c.plant());
    {
      CMailClientInit client;
      client.Shutdown();
      client.InitPaths("skipper", "Sam", "Tallora");
    }
    const wxString kept = file + ".damaged";
    struct stat st;
    ASSERT_EQ(::lstat(kept.fn_str(), &st), 0) << kept;
    EXPECT_EQ(st.st_mode & S_IFMT, c.kind);
    std::vector<wxString> said;
    for (const wxString& m : m_log.Messages())
      if (m.Contains(file + " could not be used (")) said.push_back(m);
    ASSERT_EQ(said.size(), (size_t)++n);
    EXPECT_TRUE(said.back().Contains(c.why) && said.back().Contains("kept as " + kept)) << said.back();
    EXPECT_EQ("Tallora", XmlAttr(file, "Account-0", "AccName"));
    EXPECT_LT(ReadFileBytes(file).size(), 2 * usual.size()) << "the options are rewritten at their usual size";
    ::unlink(kept.fn_str());
  }
}

// The user's own options file that the start-up could not read for a moment
// (one open refused, one read failed) is no damaged file: it keeps every byte
// (his other accounts with it), is not set aside nor replaced by the
// template, and the log says so. The next set-up reads it and keeps them.
TEST_F(ClientsTest, OptionsRefusedForAMomentAtStartKeepTheirBytes) {
  SetIdentity(m_env->ctx().GetTheRegistry());
  {
    CMailClientInit client;
  }
  const wxString file = Data("ScribeOptions.xml");
  AddToOptions(file, "Accounts", "        <Account-1 AccName=\"Home\" />\n");
  const std::string mine = ReadFileBytes(file);
  const struct {
    const char* what;
    FileCall call;
    int err;
  } cases[] = {{"an open refused (EACCES)", FileCall::Open, EACCES},
               {"an open refused (EPERM)", FileCall::Open, EPERM},
               {"a read failed (EIO)", FileCall::Read, EIO}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FailFileCall(file, c.call, c.err);
    {
      // As the start-up does it.
      CMailClientInit client;
      client.Shutdown();
      client.InitPaths("/opt/tallora/bin/tallora", "skipper", "Sam", "Tallora");
    }
    EXPECT_EQ(TakeUnmadeFileFaults(), 0) << "the options were never read";
    EXPECT_EQ(ReadFileBytes(file), mine) << "the options were replaced";
    EXPECT_FALSE(wxFileExists(file + ".damaged"));
    EXPECT_TRUE(m_log.Contains(file + "\" cannot be read: " + strerror(c.err) + "; it is kept as it is"));
    EXPECT_FALSE(m_log.Contains("replaced by the template"));
  }
  {
    CMailClientInit client;
    client.InitPaths("skipper", "Sam", "Tallora");
  }
  EXPECT_EQ("Home", XmlAttr(file, "Account-1", "AccName"));
  EXPECT_EQ("Tallora", XmlAttr(file, "Account-0", "AccName"));
}
