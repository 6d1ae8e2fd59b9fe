/*
 * Tests of CRegistry, the settings record that is built from a settings file in the test home
 * folder and written back one section at a time. They cover the defaults built from no file, round
 * trips through each section writer, values kept byte for byte and not expanded, time-outs and the
 * default connection type taken from "Net.Ini", factory reset, exports and their failures, setting
 * aside a damaged file, owner-only rights, and the table that classes each key for snapshots. Each
 * test first builds a TestEnv and only then a CRegistry, so the record reads that environment's
 * files. A round trip is checked by letting one record go out of scope and building a second one,
 * which sees only what reached disk. RawEntry reads the file directly, so a check can tell a key
 * that was written from a field that only holds a default.
 */
#include "core/Init.h"
#include "core/Registry.h"
#include "support/AssertCount.h"
#include "support/FullDisk.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/filename.h>

#include <map>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace {

// The path is built from TestEnv::Home(), the place the raw-entry checks expect CRegistry to read
// and write, so it is only meaningful once a TestEnv exists.
wxString SettingsFile() { return TestEnv::Home() + "/.Tallora"; }

// Reads one raw entry of the settings file as text.
wxString RawEntry(const wxString& path) {
  // A new wxFileConfig on each call reads the file as it now stands on disk, so the result is what
  // some writer stored and never a field of a live record.
  wxFileConfig f(wxEmptyString, wxEmptyString, SettingsFile(), wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  // Without this, wxFileConfig would expand "$NAME" in the values it reads, and entries such as
  // "pa$HOME" could not be compared as stored.
  f.SetExpandEnvVars(false);
  // "<missing>" marks a key that is absent, which keeps it apart from a key written as an empty
  // string. Many keys default to "".
  return f.Read(path, "<missing>");
}

// The constructor takes connection names and numbers from this file, so a test must write it
// before it builds the CRegistry that has to see it.
void WriteNetIni(TestEnv& env, const std::string& text) { WriteFileBytes(env.Path("Net.Ini"), text); }

}  // namespace

TEST(Registry, DefaultsOfEveryKeyFromNoFile) {
  TestEnv env;
  // No settings file exists yet, so every field below comes from the key table's defaults or from
  // the seed files of the test environment.
  CRegistry reg;
  // Every default of the key table, against a record built from no file.
  EXPECT_EQ(reg.m_Gateway.realname, "");
  EXPECT_EQ(reg.m_Gateway.xport, 443u);
  EXPECT_EQ(reg.m_Gateway.connection_timeout, 20u);
  EXPECT_EQ(reg.m_Gateway.xfer_timeout, 60u);
  EXPECT_FALSE(reg.m_Gateway.is_password);
  EXPECT_FALSE(reg.m_Gateway.bTimeOutOverride);
  // The default gateway is "mail." followed by the provider domain constant. The key table further
  // down shows it stored as "mail.zenthar-sat.example".
  EXPECT_EQ(reg.m_Gateway.gateway, wxString("mail.") + tallora_defaults::kProviderDomain);
  EXPECT_EQ(reg.m_DUN.connection, "Zenthar Lumbrik WiFi");
  EXPECT_EQ(reg.m_DUN.type, 1);  // its number in the seed "Net.Ini"
  EXPECT_EQ(reg.m_DUN.attempts, 1u);
  EXPECT_EQ(reg.m_DUN.secs, 185u);
  EXPECT_EQ(reg.m_DUN.comtimeout, 10);
  EXPECT_EQ(reg.m_DUN.ipdialport, 0u);
  EXPECT_EQ(reg.m_Mail.smtpport, 2500u);
  EXPECT_EQ(reg.m_Mail.pop3port, 1100u);
  EXPECT_EQ(reg.m_Mail.readpipe, 1u);
  EXPECT_EQ(reg.m_Mail.writepipe, 1u);
  EXPECT_TRUE(reg.m_Mail.blockrestart);
  EXPECT_TRUE(reg.m_Mail.autorestart);
  EXPECT_FALSE(reg.m_Mail.concurrency);
  EXPECT_EQ(reg.m_Sat.MailRelayAddr, "0.0.0.0");
  EXPECT_EQ(reg.m_Sat.domain, "zenthar-sat.example");  // from "Tallora.Ini" [All] Domain0
  EXPECT_EQ(reg.m_Filt.outcutoffsize, "250");
  EXPECT_EQ(reg.m_Filt.cutoffsize, "50");
  EXPECT_EQ(reg.m_GPS.GPSTCPHost, "127.0.0.1");
  EXPECT_EQ(reg.m_GPS.GPSTCPPort, 2114u);
  EXPECT_EQ(reg.m_GPS.GSPBaud, "4800");
  EXPECT_EQ(reg.m_GPS.NetPort, 2112u);
  EXPECT_EQ(reg.m_Tracking.PauseKeepAliaveInterval, 15);
  EXPECT_EQ(reg.m_Tracking.PauseTerminateInterval, 900);
  EXPECT_EQ(reg.m_Tracking.UpdateInterval, 60u);
  EXPECT_EQ(reg.m_Tracking.RunTrack, 1);
  EXPECT_EQ(reg.m_Tracking.StaleCutOff, 3600u);
  EXPECT_TRUE(reg.m_Keelpost.InfoDlg);
  EXPECT_TRUE(reg.m_Keelpost.bPro);
  EXPECT_TRUE(reg.m_Keelpost.bResample);
  EXPECT_EQ(reg.m_Keelpost.ImageWidth, 300);
  EXPECT_EQ(reg.m_Keelpost.ImageQuality, 65);
  // No sender stored: none in the record either (the composer makes one from
  // the account as it stands when it opens).
  EXPECT_EQ(reg.m_SimpleMailer.eaddr, "");
  EXPECT_EQ(reg.m_Columns.mm_Splitter, -1);
  EXPECT_EQ(reg.m_Columns.cv_Size, 72);
  EXPECT_EQ(reg.m_Columns.cv_Path, 400);
  EXPECT_EQ(reg.m_Columns.bm_Size, 60);
  EXPECT_EQ(reg.m_Columns.xf_ArchivePath, -1);
  EXPECT_EQ(reg.m_Columns.fm_Password, -1);
  EXPECT_EQ(reg.m_MailPro.xack, 99999u);
  EXPECT_EQ(reg.m_Frame.width, 0);
  EXPECT_TRUE(reg.m_FileXfer.bEnable);
  EXPECT_EQ(reg.m_Brisko.compression, 1);
  EXPECT_TRUE(reg.m_Brisko.persist);
  EXPECT_EQ(reg.m_Brisko.proxy, tallora_defaults::kDefaultProxyName);
  EXPECT_EQ(reg.m_ZentWifi.reconnect, 2);
  EXPECT_EQ(reg.m_ZentWifi.idle, 1);
  EXPECT_TRUE(reg.m_Misc.allowplusbigmailonsend);
  EXPECT_EQ(reg.m_Misc.bigmailnotifyenum, 0);
  // No dealer in "Tallora.Ini": the brand block.
  EXPECT_FALSE(reg.m_Agent.Agent.empty());
  EXPECT_EQ(reg.m_Agent.Tier1Dealer, reg.m_Agent.Agent);

  // What Create writes back: the [Sat] keys, four [Mail] keys, the [Gateway] keys.
  EXPECT_EQ(RawEntry("Sat/domain"), "zenthar-sat.example");
  EXPECT_EQ(RawEntry("Mail/blockrestart"), "1");
  EXPECT_EQ(RawEntry("Gateway/xport"), "443");
  // A default held in the record does not mean the key is in the file. Mail/concurrency is absent
  // even though other [Mail] keys are written at construction.
  EXPECT_EQ(RawEntry("Mail/concurrency"), "<missing>");
  EXPECT_EQ(RawEntry("Tracking/RunTrack"), "<missing>");
}

TEST(Registry, ConnectionTypeDefaultFollowsNetIni) {
  struct Case {
    const char* netIni;
    int type;
  } cases[] = {
      {"[HOSTS]\na=b\n", -1},                       // no [ISPS]
      {"[ISPS]\n5=Other\n", 0},                     // default name not listed
      {"[ISPS]\n7=Zenthar Lumbrik WiFi\n", 7},
  };
  // Each case gets its own TestEnv, so neither the "Net.Ini" nor the settings file of the previous
  // case carries over. Traced: without [ISPS] the type is -1; if [ISPS] does not list the default
  // name it is 0; if the name is listed under 7 it is 7.
  for (const Case& c : cases) {
    TestEnv env;
    WriteNetIni(env, c.netIni);
    CRegistry reg;
    EXPECT_EQ(reg.m_DUN.type, c.type) << c.netIni;
  }
}

TEST(Registry, EverySectionRoundTripsThroughItsWriter) {
  TestEnv env;
  {
    // This scope ends before `again` is built, so the checks below see only what the writers
    // stored, not the fields of a live record.
    CRegistry reg;
    reg.m_Gateway.realname = "Jürgen Ås";
    reg.m_Gateway.xport = 4443;
    reg.m_Gateway.bTimeOutOverride = true;
    reg.WriteGatewayInfo();
    reg.m_DUN.attempts = 7;
    // A value with a dollar sign checks that a read does not expand environment variables, which
    // matters for passwords.
    reg.m_DUN.ipdevpassword = "pa$HOME";
    // A negative value checks that comtimeout is stored and read back as signed.
    reg.m_DUN.comtimeout = -3;
    reg.WriteDUNInfo();
    reg.m_Mail.concurrency = true;
    reg.m_Mail.runapptype = 2;
    reg.WriteMailInfo();
    // This is set after WriteMailInfo has already run, so reading back 0 depends on a later writer
    // also storing writepipe.
    reg.m_Mail.writepipe = 0;
    reg.m_Sat.relayflag = true;
    reg.WriteSatInfo();
    reg.m_Filt.outcutoffsize = "abc";
    reg.WriteFiltInfo();
    reg.m_GPS.LogVsp = true;
    reg.WriteGPSInfo();
    reg.m_Tracking.FleetPassword = "fl$eet";
    reg.m_Tracking.UpdateInterval = 5;
    reg.WriteTrackingInfo();
    reg.m_Keelpost.ImageWidth = 640;
    reg.WriteKeelpost();
    reg.m_SimpleMailer.eaddr = "me@here";
    reg.WriteSimpleMailer();
    reg.m_WxObs.PresUnit = 2;
    reg.WriteWxObs();
    reg.m_Columns.fm_SSL = 33;
    reg.WriteColumns();
    reg.m_SubAccounts.welcome = "Hello crew";
    reg.WriteSubAccounts();
    reg.m_MailPro.xack = 4242;
    reg.WriteMailPro();
    reg.m_Frame.height = 480;
    reg.WriteFrame();
    reg.m_FileXfer.bEnable = false;
    reg.WriteFileXfer();
    reg.m_Brisko.compression = 3;
    reg.WriteBrisko();
    reg.m_ZentWifi.firewall = 2;
    reg.WriteZentWifi();
    reg.m_Misc.exitsilently = true;
    reg.WriteMISCInfo();
    // SetHighPriorityMesg saves the flag itself. There is no separate Write call for [Misc] after
    // it.
    reg.SetHighPriorityMesg();
  }
  CRegistry again;
  EXPECT_EQ(again.m_Gateway.realname, "Jürgen Ås");
  EXPECT_EQ(again.m_Gateway.xport, 4443u);
  EXPECT_TRUE(again.m_Gateway.bTimeOutOverride);
  EXPECT_EQ(again.m_DUN.attempts, 7u);
  EXPECT_EQ(again.m_DUN.ipdevpassword, "pa$HOME");  // a password comes back as typed
  EXPECT_EQ(again.m_DUN.comtimeout, -3);
  EXPECT_TRUE(again.m_Mail.concurrency);
  EXPECT_EQ(again.m_Mail.runapptype, 2u);
  EXPECT_EQ(again.m_Mail.writepipe, 0u);
  EXPECT_TRUE(again.m_Sat.relayflag);
  EXPECT_EQ(again.m_Filt.outcutoffsize, "abc");  // string-typed numbers pass unchanged
  EXPECT_TRUE(again.m_GPS.LogVsp);
  EXPECT_EQ(again.m_Tracking.FleetPassword, "fl$eet");
  EXPECT_EQ(again.m_Tracking.UpdateInterval, 5u);
  EXPECT_EQ(again.m_Keelpost.ImageWidth, 640);
  EXPECT_EQ(again.m_SimpleMailer.eaddr, "me@here");
  EXPECT_EQ(again.m_WxObs.PresUnit, 2);
  EXPECT_EQ(again.m_Columns.fm_SSL, 33);
  EXPECT_EQ(again.m_SubAccounts.welcome, "Hello crew");
  EXPECT_EQ(again.m_MailPro.xack, 4242u);
  EXPECT_EQ(again.m_Frame.height, 480);
  EXPECT_FALSE(again.m_FileXfer.bEnable);
  EXPECT_EQ(again.m_Brisko.compression, 3);
  EXPECT_EQ(again.m_ZentWifi.firewall, 2);
  EXPECT_TRUE(again.m_Misc.exitsilently);
  EXPECT_TRUE(again.m_Misc.hiprioritymsg);
  // Reset writes "0" straight to the file, which the raw read right after it confirms without
  // building another record.
  again.ResetHighPriorityMesg();
  EXPECT_EQ(RawEntry("Misc/hiprioritymsg"), "0");
}

TEST(Registry, ScrambledValueKeepsEveryByte) {
  TestEnv env;
  std::string all;
  // Every byte value 0 to 255, including NUL, line breaks and bytes that are not valid UTF-8, must
  // come back unchanged.
  for (int i = 0; i < 256; ++i) all.push_back((char)i);
  // From8BitData turns each byte into one character, so the length of 256 and the bytes can both
  // be compared after To8BitData.
  wxString value = wxString::From8BitData(all.data(), all.size());
  {
    CRegistry reg;
    reg.m_Gateway.set_password = value;
    reg.WriteGatewayInfo();
  }
  CRegistry again;
  // The length is checked first and stops the test, so a value cut short at NUL or at a line break
  // fails here before any bytes are compared.
  ASSERT_EQ(again.m_Gateway.set_password.length(), 256u);
  wxCharBuffer back = again.m_Gateway.set_password.To8BitData();
  EXPECT_EQ(std::string(back.data(), back.length()), all);
}

TEST(Registry, NumbersAndFlagsFromHandEditedFile) {
  TestEnv env;
  // The file holds only two sections, so the constructor must take every other key from its
  // defaults and still accept the bad values below.
  WriteFileBytes(SettingsFile(),
                 "[Connection]\npersist=2\nattempts=lots\n[Gateway]\ngateway=my.host\n");
  CRegistry reg;
  EXPECT_TRUE(reg.m_DUN.persist);          // a flag stored as 2 reads as true
  EXPECT_EQ(reg.m_DUN.attempts, 1u);       // letters read as the default
  EXPECT_EQ(reg.m_Gateway.gateway, "my.host");  // a set gateway is never replaced
}

TEST(Registry, TimeOutsFollowTheConnectionType) {
  struct Case {
    const char* section;  // the connection type's values in "Net.Ini"
    bool override;
    unsigned gwConnect, gwXfer;
    int connect, xfer;
  } cases[] = {
      {"ipconto=0\nipxferto=30\n", false, 20, 60, 9999, 30},
      {"ipxferto=0\n", false, 20, 60, 20, 9999},       // absent connect: the setting
      {"ipconto=7\nipxferto=8\n", true, 0, 0, 0, 0},   // override keeps even 0
      {"ipconto=\nipxferto=x\n", false, 25, 65, 25, 9999},  // empty: setting; letters: 0
  };
  for (const Case& c : cases) {
    TestEnv env;
    // "Net.Ini" lists the default connection name under 1, which is the default m_DUN.type, so
    // GetTimeOuts reads that section's ipconto and ipxferto.
    WriteNetIni(env, std::string("[ISPS]\n1=Zenthar Lumbrik WiFi\n[Zenthar Lumbrik WiFi]\n") + c.section);
    CRegistry reg;
    reg.m_Gateway.bTimeOutOverride = c.override;
    reg.m_Gateway.connection_timeout = c.gwConnect;
    reg.m_Gateway.xfer_timeout = c.gwXfer;
    // Both outputs start at -5, so a case passes only if GetTimeOuts assigns both of them. Traced
    // from the cases: a 0 in "Net.Ini", whether written as 0 or read from letters, gives 9999; an
    // absent or empty value gives the gateway setting; with the override set, the settings win
    // even at 0.
    int connect = -5, xfer = -5;
    reg.GetTimeOuts(connect, xfer);
    EXPECT_EQ(connect, c.connect) << c.section;
    EXPECT_EQ(xfer, c.xfer) << c.section;
  }
  // A type without a name: the settings unchanged.
  TestEnv env;
  CRegistry reg;
  // Type 99 has no name under [ISPS], so there is no section to read, and GetConnectTimeout
  // returns the gateway setting unchanged, here 0.
  reg.m_DUN.type = 99;
  reg.m_Gateway.connection_timeout = 0;
  EXPECT_EQ(reg.GetConnectTimeout(), 0);
}

TEST(Registry, IsNetwork) {
  TestEnv env;
  CRegistry reg;
  reg.m_DUN.type = 0;
  EXPECT_TRUE(reg.IsNetwork());
  reg.m_DUN.type = 1;  // the router
  EXPECT_FALSE(reg.IsNetwork());
  // The same record that already gave false now sees type 4 as a network. This shows that
  // IsNetwork reads "Net.Ini" when it is called and not only when the record is built.
  WriteNetIni(env, "[ISPS]\n4=Lan\n[Lan]\nipproto=network\n");
  reg.m_DUN.type = 4;
  EXPECT_TRUE(reg.IsNetwork());
}

TEST(Registry, FactoryDefaultsLeavesOnlyWhatCreateWrites) {
  TestEnv env;
  CRegistry reg;
  reg.m_Tracking.RunTrack = 3;
  reg.WriteTrackingInfo();
  reg.m_Gateway.username = "skipper";
  reg.WriteGatewayInfo();
  // Both the record and the file are reset. RunTrack is gone from the file while Gateway/xport is
  // still there, so afterwards the file holds only what construction writes.
  reg.FactoryDefaults();
  EXPECT_EQ(reg.m_Tracking.RunTrack, 1);
  EXPECT_EQ(reg.m_Gateway.username, "");
  EXPECT_EQ(RawEntry("Tracking/RunTrack"), "<missing>");
  EXPECT_EQ(RawEntry("Gateway/xport"), "443");
}

TEST(Registry, Export) {
  TestEnv env;
  wxString snap = env.Path("snap.ini");
  CRegistry reg;
  reg.m_Gateway.username = "skipper";
  // Never saved: no [ZentWifi] section travels.
  ASSERT_TRUE(reg.Export(snap));
  // The username was only set in the record and never written, yet it appears in the export, so
  // the export carries the record's values. [ZentWifi] was never saved and stays out.
  EXPECT_EQ(wxString(ReadFileBytes(snap)).Find("[ZentWifi]"), wxNOT_FOUND);
  EXPECT_NE(wxString(ReadFileBytes(snap)).Find("username=skipper"), wxNOT_FOUND);
  // A target folder that does not exist makes Export return false instead of creating the folder.
  EXPECT_FALSE(reg.Export("/nonexistent-folder/x.ini"));
}

TEST(Registry, AnExportThatCannotBeWrittenFailsAndKeepsTheOldSnapshot) {
  TestEnv env;
  const wxString snap = env.Path("snap.ini");
  ASSERT_TRUE(WriteFileBytes(snap, "[Old]\nkey=1\n"));
  CRegistry reg;
  reg.m_Gateway.username = "skipper";
  {
    // While the FullDisk object lives, writes under the data folder are expected to fail. Export
    // must report the failure rather than leave a partial snapshot.
    FullDisk full(env.DataDir(), 0);
    EXPECT_FALSE(reg.Export(snap));
  }
  // The old snapshot survives byte for byte, so the failed export left the target untouched.
  EXPECT_EQ(ReadFileBytes(snap), "[Old]\nkey=1\n");
  ASSERT_TRUE(reg.Export(snap));
  const std::string text = ReadFileBytes(snap);
  EXPECT_NE(text.find("username=skipper"), std::string::npos) << text;
  // [Old] also survives the export that succeeds, so Export merges into an existing snapshot
  // rather than replacing it.
  EXPECT_NE(text.find("[Old]"), std::string::npos) << text;
  struct stat st;
  ASSERT_EQ(stat(snap.fn_str(), &st), 0);
  // The snapshot ends up owner-only even though it was first created by WriteFileBytes.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A hand-edited settings file with a "/" in a name (a path to the toolkit,
// which no copy of the settings could take) is set aside at start and what
// can be held of it kept: an export holds that, never the entry, and the
// settings are still read and saved where the next start reads them.
TEST(Registry, AnExportThatStopsHalfWayLeavesTheSettingsWhereTheyAreRead) {
  TestEnv env;
  AssertCount asserts;  // an assertion over the entry with a "/" does not stop the test
  const std::string hand = "[Gateway]\nusername=skipper\n[Mail]\nx/y=1\nreadpipe=3\n";
  // The home folder outlives a test's environment.
  if (wxFileExists(SettingsFile() + ".damaged")) { ASSERT_TRUE(wxRemoveFile(SettingsFile() + ".damaged")); }
  ASSERT_TRUE(WriteFileBytes(SettingsFile(), hand));
  {
    CRegistry reg;
    // Building the record copies the damaged file, byte for byte, to ".damaged" before anything
    // else is written.
    EXPECT_EQ(ReadFileBytes(SettingsFile() + ".damaged"), hand);
    // The start tells the user: the settings it lacks are the defaults now.
    wxString why;
    EXPECT_TRUE(reg.SettingsSetAside(&why));
    EXPECT_TRUE(why.StartsWith("The settings file " + SettingsFile() + " was damaged (")) << why;
    EXPECT_TRUE(why.Contains("It was set aside as " + SettingsFile() + ".damaged")) << why;
    EXPECT_TRUE(reg.Export(env.Path("snap.ini")));
    const std::string snap = ReadFileBytes(env.Path("snap.ini"));
    // The export leaves out the entry whose name holds "/" but keeps the rest of its section, such
    // as readpipe=3.
    EXPECT_EQ(snap.find("x/y"), std::string::npos) << snap;
    EXPECT_NE(snap.find("readpipe=3"), std::string::npos) << snap;
    EXPECT_EQ(reg.GetPath(), "");  // the root
    // Create builds the record again from the salvaged settings, so the hand-edited username and
    // readpipe still come through.
    reg.Create();
    EXPECT_EQ(reg.m_Gateway.username, "skipper");
    EXPECT_EQ(reg.m_Mail.readpipe, 3u);
    reg.m_Mail.readpipe = 9;
    // WriteSatInfo also stores readpipe, which lets the next start read 9 back.
    reg.WriteSatInfo();
  }
  CRegistry next;
  // The next start finds a file without the "/" entry, so nothing is set aside again. The
  // ".damaged" copy left from this run does not count.
  EXPECT_FALSE(next.SettingsSetAside());
  EXPECT_EQ(next.m_Mail.readpipe, 9u);
  EXPECT_EQ(next.m_Gateway.username, "skipper");
}

TEST(Registry, SettingsFileIsOwnerOnly) {
  TestEnv env;
  CRegistry reg;
  // A password is written, so the file holds a secret whose rights must be 0600.
  reg.m_Gateway.password = "secret";
  reg.WriteGatewayInfo();
  wxStructStat st;
  ASSERT_EQ(wxStat(SettingsFile(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Every key of the settings file, spelt as stored (misspellings included), with
// the text its default is written as. A key renamed, dropped, given the wrong
// type or the wrong default shows here.
TEST(Registry, EveryKeyIsWrittenUnderItsNameWithItsDefault) {
  TestEnv env;
  struct Key {
    const char* path;
    const char* value;
  };
  // Each value is the raw text the file stores, with flags written as "1" or "0", so a change of
  // type shows even when the default stays the same.
  const std::vector<Key> keys = {
      {"Gateway/realname", ""}, {"Gateway/username", ""}, {"Gateway/password", ""},
      {"Gateway/gateway", "mail.zenthar-sat.example"}, {"Gateway/xport", "443"},
      {"Gateway/connection_timeout", "20"}, {"Gateway/xfer_timeout", "60"},
      {"Gateway/is_password", "0"}, {"Gateway/is_password_spool", "0"},
      {"Gateway/is_password_accounts", "0"}, {"Gateway/set_password", ""},
      {"Gateway/bTimeOutOverride", "0"},
      {"Connection/profile", ""}, {"Connection/username", ""}, {"Connection/password", ""},
      {"Connection/connection", "Zenthar Lumbrik WiFi"}, {"Connection/phonenum", ""},
      {"Connection/dialoveride", "0"}, {"Connection/type", "1"},  // its number in the seed "Net.Ini"
      {"Connection/persist", "0"}, {"Connection/attempts", "1"}, {"Connection/secs", "185"},
      {"Connection/useifopen", "0"}, {"Connection/leaveopen", "0"}, {"Connection/comtimeout", "10"},
      {"Connection/ipdialaddr", ""}, {"Connection/ipdialport", "0"},
      {"Connection/ipdialoverride", "0"}, {"Connection/ipdevpassword", ""},
      {"Mail/mailapp", ""}, {"Mail/hidewhendone", "0"}, {"Mail/concurrency", "0"},
      {"Mail/poplog", "0"}, {"Mail/smtplog", "0"}, {"Mail/runapptype", "0"},
      {"Mail/smtpport", "2500"}, {"Mail/pop3port", "1100"}, {"Mail/toolbarmailapp", "0"},
      {"Mail/transread", "0"}, {"Mail/transwrite", "0"}, {"Mail/transsilent", "0"},
      {"Mail/readpipe", "1"}, {"Mail/writepipe", "1"}, {"Mail/blockrestart", "1"},
      {"Mail/autorestart", "1"},
      {"Sat/MailRelayAddr", "0.0.0.0"}, {"Sat/domain", "zenthar-sat.example"}, {"Sat/relayflag", "0"},
      {"MailFilter/outcutoffsize", "250"}, {"MailFilter/cutoffsize", "50"},
      {"MailFilter/smssattype", "0"}, {"MailFilter/smssatnum", ""},
      {"GPSRepeater/EnableGPS", "0"}, {"GPSRepeater/GPSOnTCPPort", "0"},
      {"GPSRepeater/GPSTCPHost", "127.0.0.1"}, {"GPSRepeater/GPSTCPPort", "2114"},
      {"GPSRepeater/GPSComIn", ""}, {"GPSRepeater/GSPBaud", "4800"},
      {"GPSRepeater/EnableGPSRepeaterComA", "0"}, {"GPSRepeater/GPSComAOut", ""},
      {"GPSRepeater/EnableGPSRepeaterComB", "0"}, {"GPSRepeater/GPSComBOut", ""},
      {"GPSRepeater/EnableNetRepeater", "0"}, {"GPSRepeater/NetPort", "2112"},
      {"GPSRepeater/NMEADebug", "0"}, {"GPSRepeater/LogVsp", "0"},
      {"Tracking/EnableTracking", "0"}, {"Tracking/StampOutGoingMail", "0"},
      {"Tracking/AutomaticUpdates", "0"}, {"Tracking/PauseAutomaticUpdates", "0"},
      {"Tracking/PauseKeepAlive", "0"}, {"Tracking/PauseKeepAliaveInterval", "15"},
      {"Tracking/PauseTerminate", "0"}, {"Tracking/PauseTerminateInterval", "900"},
      {"Tracking/UpdateInterval", "60"}, {"Tracking/FleetName", ""}, {"Tracking/FleetPassword", ""},
      {"Tracking/RunTrack", "1"}, {"Tracking/TrackAppPath", ""}, {"Tracking/StaleCutOff", "3600"},
      {"Keelpost/Title", ""}, {"Keelpost/Location", ""}, {"Keelpost/Author", ""}, {"Keelpost/Lat", ""},
      {"Keelpost/Lon", ""}, {"Keelpost/bPos", "0"}, {"Keelpost/bBypassBigMail", "0"},
      {"Keelpost/InfoDlg", "1"}, {"Keelpost/bPro", "1"}, {"Keelpost/Secret", ""},
      {"Keelpost/RemoteEmail", ""}, {"Keelpost/ImageWidth", "300"}, {"Keelpost/ImageQuality", "65"},
      {"Keelpost/bResample", "1"},
      {"simplemailer/eaddr", ""},
      {"WxObs/TempUnit", "0"}, {"WxObs/HeightUnit", "0"}, {"WxObs/PresUnit", "0"},
      {"ColumnSize/mm_Splitter", "-1"}, {"ColumnSize/cv_From", "100"}, {"ColumnSize/cv_To", "100"},
      {"ColumnSize/cv_Subject", "200"}, {"ColumnSize/cv_Size", "72"}, {"ColumnSize/cv_Date", "200"},
      {"ColumnSize/cv_Path", "400"}, {"ColumnSize/bm_Size", "60"}, {"ColumnSize/bm_To", "60"},
      {"ColumnSize/bm_From", "200"}, {"ColumnSize/bm_Date", "200"}, {"ColumnSize/bm_Subject", "200"},
      {"ColumnSize/xf_Account", "-1"}, {"ColumnSize/xf_Enabled", "-1"},
      {"ColumnSize/xf_Direction", "-1"}, {"ColumnSize/xf_XFerImmediately", "-1"},
      {"ColumnSize/xf_Folder", "-1"}, {"ColumnSize/xf_Mask", "-1"},
      {"ColumnSize/xf_RemoteEmail", "-1"}, {"ColumnSize/xf_Subject", "-1"},
      {"ColumnSize/xf_Archive", "-1"}, {"ColumnSize/xf_ArchivePath", "-1"},
      {"ColumnSize/fm_Enabled", "-1"}, {"ColumnSize/fm_LocalUser", "-1"},
      {"ColumnSize/fm_ServerType", "-1"}, {"ColumnSize/fm_Server", "-1"},
      {"ColumnSize/fm_TCPPort", "-1"}, {"ColumnSize/fm_SSL", "-1"},
      {"ColumnSize/fm_Username", "-1"}, {"ColumnSize/fm_Password", "-1"},
      {"SubAccounts/welcome", ""},
      {"MailPro/xack", "99999"},
      {"Frame/x", "0"}, {"Frame/y", "0"}, {"Frame/width", "0"}, {"Frame/height", "0"},
      {"FileTransfer/bEnable", "1"},
      {"Brisko/briskoonly", "0"}, {"Brisko/browser", "0"}, {"Brisko/compression", "1"},
      {"Brisko/persist", "1"}, {"Brisko/images", "0"}, {"Brisko/proxy", "proxy.zenthar-sat.example"},
      {"ZentWifi/reconnect", "2"}, {"ZentWifi/idle", "1"}, {"ZentWifi/firewall", "0"},
      {"ZentWifi/login", "0"},
      {"Misc/hiprioritymsg", "0"}, {"Misc/numcrew", "0"}, {"Misc/usewhitelistonsend", "0"},
      {"Misc/allowplusbigmailonsend", "1"}, {"Misc/bigmailnotifyenum", "0"},
      {"Misc/exitsilently", "0"},
  };
  {
    CRegistry reg;  // from no settings file
    // WriteAll is followed by three more writers so that the file holds every key of the table.
    // The check below flags any key that one of them leaves out.
    reg.WriteAll();
    reg.WriteZentWifi();
    reg.ResetHighPriorityMesg();
    reg.UpdateNumCrewAccount();
  }
  std::set<wxString> expected;
  for (const Key& k : keys) {
    expected.insert(k.path);
    EXPECT_EQ(RawEntry(k.path), k.value) << k.path;
  }

  // Nothing else is written, apart from the eight [Agent] keys ("Tier1Dealer" is not).
  wxFileConfig f(wxEmptyString, wxEmptyString, SettingsFile(), wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  wxString group, entry;
  long gi, ei;
  std::vector<wxString> groups;
  // All groups are collected first because the loop below calls SetPath, and changing the path
  // during a group enumeration would upset its index.
  for (bool more = f.GetFirstGroup(group, gi); more; more = f.GetNextGroup(group, gi)) groups.push_back(group);
  size_t agentKeys = 0;
  for (const wxString& g : groups) {
    // The leading "/" makes the path absolute, so only the entries of this one group are listed.
    f.SetPath("/" + g);
    for (bool more = f.GetFirstEntry(entry, ei); more; more = f.GetNextEntry(entry, ei)) {
      if (g == "Agent") {
        ++agentKeys;
        EXPECT_NE(entry, "Tier1Dealer");
      } else {
        EXPECT_TRUE(expected.count(g + "/" + entry)) << "unexpected key " << g << "/" << entry;
      }
    }
  }
  // [Agent] keys are counted rather than named, since their values come from the brand block.
  // Tier1Dealer is never stored, as the record derives it.
  EXPECT_EQ(agentKeys, 8u);
}

// Every key of the settings is classed, where it is declared, as one that a
// mailed settings snapshot may change or one it keeps. The table names each
// key of the store once: a key added, dropped or classed otherwise shows here.
TEST(Registry, EveryKeyIsClassedForSnapshots) {
  struct Section {
    const char* name;
    const char* importable;  // what a support team tunes
    const char* kept;        // where things go, whom to trust, what runs, who may use it
  } table[] = {
      {"Gateway", "realname username password connection_timeout xfer_timeout bTimeOutOverride",
       "gateway xport is_password is_password_spool is_password_accounts set_password"},
      // When the link comes up, how long it stays up and how often it dials
      // cost the user money: kept.
      {"Connection", "",
       "persist attempts secs useifopen leaveopen comtimeout profile username password connection phonenum "
       "dialoveride type ipdialaddr ipdialport ipdialoverride ipdevpassword"},
      // autorestart off holds the link up on a question to the user: kept.
      {"Mail", "hidewhendone concurrency poplog smtplog blockrestart readpipe writepipe",
       "autorestart mailapp runapptype smtpport pop3port toolbarmailapp transread transwrite transsilent"},
      {"Sat", "", "MailRelayAddr relayflag domain"},
      {"MailFilter", "outcutoffsize cutoffsize", "smssattype smssatnum"},
      {"GPSRepeater", "EnableGPS GPSOnTCPPort GSPBaud NMEADebug LogVsp",
       "GPSTCPHost GPSTCPPort GPSComIn EnableGPSRepeaterComA GPSComAOut EnableGPSRepeaterComB GPSComBOut "
       "EnableNetRepeater NetPort"},
      {"Tracking", "StaleCutOff",
       "EnableTracking AutomaticUpdates PauseAutomaticUpdates PauseKeepAlive PauseKeepAliaveInterval PauseTerminate "
       "PauseTerminateInterval UpdateInterval StampOutGoingMail FleetName FleetPassword RunTrack TrackAppPath"},
      {"Agent", "", "Agent Tier1Dealer AppName CompanyName Domain SupEmail SupFax SupTel SupUrl"},
      {"Keelpost", "Title Location Author bBypassBigMail InfoDlg ImageWidth ImageQuality bResample",
       "Lat Lon bPos bPro Secret RemoteEmail"},
      {"simplemailer", "", "eaddr"},
      {"WxObs", "TempUnit HeightUnit PresUnit", ""},
      {"ColumnSize",
       "mm_Splitter cv_From cv_To cv_Subject cv_Size cv_Date cv_Path bm_Size bm_To bm_From bm_Date bm_Subject "
       "xf_Account xf_Enabled xf_Direction xf_XFerImmediately xf_Folder xf_Mask xf_RemoteEmail xf_Subject "
       "xf_Archive xf_ArchivePath fm_Enabled fm_LocalUser fm_ServerType fm_Server fm_TCPPort fm_SSL fm_Username "
       "fm_Password",
       ""},
      {"SubAccounts", "", "welcome"},
      {"MailPro", "", "xack"},
      {"Frame", "x y width height", ""},
      {"FileTransfer", "", "bEnable"},
      {"Brisko", "briskoonly compression images", "browser proxy persist"},
      {"ZentWifi", "", "reconnect idle firewall login"},
      {"Misc", "allowplusbigmailonsend bigmailnotifyenum exitsilently", "usewhitelistonsend hiprioritymsg numcrew"},
  };
  // emplace returns false for a key listed twice, or listed as both importable and kept, and that
  // fails the test.
  std::map<wxString, bool> expected;  // "Section/key" -> importable
  for (const Section& s : table)
    for (bool importable : {true, false})
      for (const wxString& k : wxSplit(importable ? s.importable : s.kept, ' ', '\0')) {
        if (k.empty()) continue;
        EXPECT_TRUE(expected.emplace(wxString(s.name) + "/" + k, importable).second) << k;
      }

  std::map<wxString, bool> declared;
  // KeyClasses is the store's own declaration. A key declared twice there is caught in the same
  // way.
  for (const CRegistry::KeyClass& k : CRegistry::KeyClasses())
    EXPECT_TRUE(declared.emplace(k.section + "/" + k.key, k.importable).second) << "declared twice: " << k.key;
  // The check runs both ways: every key in the table must be declared with the same class, and
  // every declared key must appear in the table.
  for (const auto& e : expected) {
    auto d = declared.find(e.first);
    if (d == declared.end()) {
      ADD_FAILURE() << "not in the store's tables: " << e.first;
    } else {
      EXPECT_EQ(d->second, e.second) << e.first << (e.second ? " should be importable" : " should be kept");
    }
  }
  for (const auto& d : declared) EXPECT_TRUE(expected.count(d.first)) << "a key the table does not class: " << d.first;

  // Named without regard to case, as the settings file names them; a key of
  // no table is never importable.
  EXPECT_TRUE(CRegistry::IsImportable("gateway", "XFER_TIMEOUT"));
  EXPECT_FALSE(CRegistry::IsImportable("SAT", "Domain"));
  EXPECT_FALSE(CRegistry::IsImportable("Gateway", "newkey"));
  EXPECT_FALSE(CRegistry::IsImportable("Unknown", "realname"));
  for (const char* refused :
       {"Sat/domain", "Connection/connection", "Connection/type", "Connection/username", "Sat/MailRelayAddr",
        "Sat/relayflag", "GPSRepeater/GPSTCPHost", "GPSRepeater/GPSTCPPort", "Mail/smtpport", "Mail/pop3port",
        "Gateway/is_password", "Gateway/set_password", "Agent/SupEmail"})
    EXPECT_FALSE(CRegistry::IsImportable(wxString(refused).BeforeFirst('/'), wxString(refused).AfterFirst('/')))
        << refused;

  // Each importable key has the rule of the field where a user types it: the
  // very rule that the page or dialog checks with; the others, their type's.
  const std::map<wxString, const CValueRule*> fields = {
      {"Gateway/connection_timeout", &value_rules::NetworkTimeout()},
      {"Gateway/xfer_timeout", &value_rules::NetworkTimeout()},
      {"MailFilter/outcutoffsize", &value_rules::FilterSizeKb()},
      {"MailFilter/cutoffsize", &value_rules::FilterSizeKb()},
      {"Brisko/compression", &value_rules::BrowsingCompression()},
      {"Misc/bigmailnotifyenum", &value_rules::BigMailNotification()},
      {"Keelpost/ImageWidth", &value_rules::BlogImageWidth()},
      {"Keelpost/ImageQuality", &value_rules::BlogImageQuality()},
      {"GPSRepeater/GSPBaud", &value_rules::GPSBaud()},
      {"WxObs/TempUnit", &value_rules::WeatherUnit()},
      {"WxObs/HeightUnit", &value_rules::WeatherUnit()},
      {"WxObs/PresUnit", &value_rules::WeatherUnit()},
      {"Mail/readpipe", &value_rules::FilesPerRequest()},
      {"Mail/writepipe", &value_rules::FilesPerRequest()},
  };
  // Every importable key must carry a rule. Where the field map names one, the rule must be the
  // very same object, so each value_rules function has to return one shared instance.
  for (const CRegistry::KeyClass& k : CRegistry::KeyClasses()) {
    const wxString name = k.section + "/" + k.key;
    if (!k.importable) continue;
    ASSERT_NE(k.rule, nullptr) << name;
    auto f = fields.find(name);
    if (f != fields.end()) { EXPECT_EQ(k.rule, f->second) << name; }
  }
}

// The settings file is read as stored: "$NAME" and "${NAME}" stay text.
TEST(Registry, ValuesAreReadAsStored) {
  TestEnv env;
  WriteFileBytes(SettingsFile(),
                 "[Gateway]\nrealname=$HOME\npassword=p$USER\n[Tracking]\nTrackAppPath=${HOME}/bin/viewer\n");
  CRegistry reg;
  EXPECT_EQ(reg.m_Gateway.realname, "$HOME");
  EXPECT_EQ(reg.m_Gateway.password, "p$USER");
  EXPECT_EQ(reg.m_Tracking.TrackAppPath, "${HOME}/bin/viewer");
}

// A write leaves the settings file, and an exported copy of it, owner-only
// whatever rights they had.
TEST(Registry, AWriteNarrowsWiderRights) {
  TestEnv env;
  wxString snap = env.Path("snap.ini");
  {
    CRegistry reg;
    reg.m_Gateway.password = "secret";
    reg.WriteGatewayInfo();
    WriteFileBytes(snap, "");
    // The rights are widened after the first write, so the second write must narrow them again and
    // not only set them when the file is created.
    ASSERT_EQ(chmod(SettingsFile().fn_str(), 0644), 0);
    ASSERT_EQ(chmod(snap.fn_str(), 0644), 0);
    reg.m_Gateway.password = "secret2";
    reg.WriteGatewayInfo();
    // Exporting over an existing 0644 file must narrow its rights too, just as the settings file's
    // rights are narrowed.
    ASSERT_TRUE(reg.Export(snap));
  }
  for (const wxString& f : {SettingsFile(), snap}) {
    wxStructStat st;
    ASSERT_EQ(wxStat(f, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
}

// Tests in one process share the one settings record: each environment
// starts it afresh from the defaults.
TEST(Registry, EachTestEnvironmentStartsFromTheDefaults) {
  {
    TestEnv env;
    // The environment's shared record is used instead of a local CRegistry, so any state it keeps
    // across environments would show in the next one.
    CRegistry* reg = env.ctx().GetTheRegistry();
    reg->m_Mail.blockrestart = false;
    reg->m_Gateway.username = "left-over";
    reg->WriteSatInfo();
    reg->WriteGatewayInfo();
  }
  TestEnv env;
  // The check reads the shared record of the new environment through GetCopy, so values left over
  // from the previous environment would fail it.
  t_Settings s = env.ctx().GetTheRegistry()->GetCopy();
  EXPECT_TRUE(s.m_Mail.blockrestart);
  EXPECT_EQ(s.m_Gateway.username, "");
}
