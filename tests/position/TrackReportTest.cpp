#include "position/TrackReport.h"
#include "position/TrackKML.h"
#include "core/Registry.h"
#include "core/Bytes.h"
#include "support/FullDisk.h"
#include "support/TestDesktop.h"
#include "support/TestEnv.h"
#include "core/LogCapture.h"
#include "core/Platform.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <sys/stat.h>
#include <algorithm>
#include <functional>
#include <memory>
#include <unistd.h>

namespace {
std::string Encode(const std::string& data, const char* name = "track.trk") {
  CUU uu;
  wxString text;
  uu.encode(text, (const unsigned char*)data.data(), (long)data.size(), name);
  return WxToBytes(text);
}
// The durable writer's temporary files left in the data folder, by name.
wxString Leftovers(TestEnv& env) {
  wxArrayString left;
  wxDir::GetAllFiles(env.DataDir(), &left, ".*.tmp", wxDIR_FILES | wxDIR_HIDDEN);
  return wxJoin(left, ' ');
}
const char kTrack[] =
    "EXTENDED YOTREPS\n"
    "3|ALPHA      |05/03/2009|1230|12 30 S 123 45 W|270|6.5\n";
}  // namespace

TEST(Uudecode, BlocksAndTheirEndings) {
  TestEnv env;
  struct Case {
    const char* what;
    std::string mail;
    bool ok;
    std::string out;  // what the output holds afterwards
  } cases[] = {
      {"plain block inside a mail",
       "From: mailbot\nX-Pos: report\n\nhello\nbegin 644 other.trk\n#86)C\n`\nend\n", true, "abc"},
      {"blank count ends the data, text after end ignored",
       "begin 600 x\n#86)C\n \nend of it\ntrailing junk\n", true, "abc"},
      {"grave accent digits read as zero", "begin 644 x\n#````\n`\nend\n", true, std::string(3, '\0')},
      {"count shorter than a group", "begin 644 x\n\"86)C\n`\nend\n", true, "ab"},
      {"CR LF line ends", "begin 644 x\r\n#86)C\r\n`\r\nend\r\n", true, "abc"},
      // A block refused leaves the output as it was.
      {"no end line", "begin 644 x\n#86)C\n`\n", false, "previous"},
      {"data ends early", "begin 644 x\n#86)C\n", false, "previous"},
      // The characters that carry a line's bytes must be there; only those
      // that carry no bit of them (the last group's padding) may be missing.
      {"line shorter than its count", "begin 644 x\n&86)C\n`\nend\n", false, "previous"},
      {"a count of 63 on a line of one character", "begin 644 x\n_\n`\nend\n", false, "previous"},
      {"an empty data line", "begin 644 x\n#86)C\n\n`\nend\n", false, "previous"},
      // Only a whole line that begins so is the "begin" line, never the
      // piece of a longer one.
      {"begin inside a long line", std::string(79, 'x') + "begin 644 x\n#86)C\n`\nend\n", false, "previous"},
      {"only the padding missing", "begin 644 x\n\"86)\n`\nend\n", true, "ab"},
      {"one byte in two characters", "begin 644 x\n!80\n`\nend\n", true, "a"},
  };
  for (const Case& c : cases) {
    wxString in = env.Path("mail.Mail"), out = env.Path("out.bin");
    WriteFileBytes(in, c.mail);
    WriteFileBytes(out, "previous");
    CUU uu;
    EXPECT_EQ(uu.decode(in.c_str(), out.c_str()), c.ok) << c.what;
    EXPECT_EQ(ReadFileBytes(out), c.out) << c.what;
    // The name on the "begin" line never names a file.
    EXPECT_FALSE(wxFileExists(env.Path("other.trk"))) << c.what;
    EXPECT_EQ(Leftovers(env), "") << c.what;
  }
}

// The decoder writes no line that the track reader would read in pieces: a
// block that decodes into a longer line than the reader takes is refused, and
// the output keeps what it held.
TEST(Uudecode, ALineLongerThanTheTrackReaderTakesRefusesTheBlock) {
  TestEnv env;
  const std::string record = "1|ALPHA      |05/03/2009|1230|12 30 S 123 45 W|270|6.5\n";
  auto line = [](size_t n, bool ended) { return std::string(n - (ended ? 1 : 0), 'x') + (ended ? "\n" : ""); };
  struct Case {
    const char* what;
    std::string data;
    bool ok;
  } cases[] = {
      {"a line of the bound, its end included", "EXTENDED YOTREPS\n" + line(kTrackLineLimit, true) + record, true},
      {"a line one byte longer", "EXTENDED YOTREPS\n" + line(kTrackLineLimit + 1, true) + record, false},
      {"a last line of the bound without its end", record + line(kTrackLineLimit, false), true},
      {"a last line one byte longer without its end", record + line(kTrackLineLimit + 1, false), false},
      {"CR LF ends count as the line's", line(kTrackLineLimit - 1, false) + "\r\n", false},
      {"many short lines", std::string(20000, '\n') + record, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const wxString in = env.Path("mail.Mail"), out = env.Path("out.bin");
    ASSERT_TRUE(WriteFileBytes(in, "Subject: r\n\n" + Encode(c.data)));
    ASSERT_TRUE(WriteFileBytes(out, "previous"));
    wxString why;
    EXPECT_EQ(CUU().decode(in.c_str(), out.c_str(), &why), c.ok) << why;
    EXPECT_EQ(ReadFileBytes(out), c.ok ? c.data : std::string("previous"));
    if (!c.ok) { EXPECT_TRUE(why.Contains("is longer than the 511 bytes a line of a track file may hold")) << why; }
    EXPECT_EQ(Leftovers(env), "");
  }
}

// What a block may write is bounded by what the track reader takes: data
// past the bound refuses the block, it is never written past it.
TEST(Uudecode, OutputIsBoundedByTheReadersLimit) {
  TestEnv env;
  const std::string data(450, 'x');  // ten lines of 45 bytes
  const std::string block = Encode(data);
  const std::string lines = block.substr(block.find('\n', block.find("begin")) + 1);
  struct Case {
    int64_t limit;
    bool ok;
  } cases[] = {{450, true}, {449, false}, {45, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    wxString in = env.Path("lines"), out = env.Path("out.bin");
    WriteFileBytes(in, lines);
    FILE* i = fopen(in.c_str(), "rb");
    FILE* o = fopen(out.c_str(), "wb");
    ASSERT_TRUE(i && o);
    wxString why;
    EXPECT_EQ(CUU().decode(i, o, c.limit, &why), c.ok) << why;
    fclose(i);
    fclose(o);
    const std::string written = ReadFileBytes(out);
    EXPECT_LE((int64_t)written.size(), c.limit);
    if (c.ok) { EXPECT_EQ(written, data); }
    if (!c.ok) { EXPECT_TRUE(why.Contains("more than")) << why; }
  }
  // The bound of a report is the one its reader holds.
  EXPECT_EQ(kTrackFileLimit, int64_t(64) << 20);
}

TEST(Uudecode, NoBeginLeavesTheOldOutputAlone) {
  TestEnv env;
  wxString in = env.Path("mail.Mail"), out = env.Path("out.bin");
  WriteFileBytes(out, "previous");
  WriteFileBytes(in, "From: x\n\nno block here\nbeginning\n");
  CUU uu;
  EXPECT_FALSE(uu.decode(in.c_str(), out.c_str()));
  EXPECT_EQ(ReadFileBytes(out), "previous");
  EXPECT_FALSE(uu.decode(env.Path("missing").c_str(), out.c_str()));
}

// The report holds the boat's positions: it is the owner's alone whatever
// mode its "begin" line names and whatever the umask lets through, and the
// next report can always replace it.
TEST(Uudecode, TheReportIsTheOwnersAloneWhateverTheMailSays) {
  TestEnv env;
  const mode_t mask = ::umask(0);
  wxString in = env.Path("mail.Mail"), out = env.Path("Report.trk");
  WriteFileBytes(out, "an older report");
  ::chmod(out.c_str(), 0644);
  for (const char* mode : {"4755", "666", "644", "0", "600"}) {
    SCOPED_TRACE(mode);
    WriteFileBytes(in, std::string("begin ") + mode + " x\n#86)C\n`\nend\n");
    CUU uu;
    ASSERT_TRUE(uu.decode(in.c_str(), out.c_str()));
    EXPECT_EQ(ReadFileBytes(out), "abc");
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  ::umask(mask);
}

TEST(Uuencode, GoldenLinesAndRoundTripOfEveryByte) {
  EXPECT_EQ(Encode("abc", "/some/folder/track.trk"), "\r\nbegin 0666 track.trk\r\n#86)C\r\n`\r\nend\r\n");
  EXPECT_EQ(Encode(""), "\r\nbegin 0666 track.trk\r\n`\r\nend\r\n");
  std::string line45 = Encode(std::string(45, 'x'));
  EXPECT_EQ(line45.substr(line45.find("\r\n", 2) + 2, 1), "M");

  TestEnv env;
  std::string all;
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) all += (char)b;
  for (size_t len : std::vector<size_t>{1, 2, 3, 44, 45, 46, 90, all.size()}) {
    std::string data = all.substr(0, len);
    WriteFileBytes(env.Path("m"), "Subject: x\n\n" + Encode(data));
    CUU uu;
    ASSERT_TRUE(uu.decode(env.Path("m").c_str(), env.Path("o").c_str())) << len;
    EXPECT_EQ(ReadFileBytes(env.Path("o")), data) << len;
  }
}

// The report as plain text and the KML go to the desktop's programs for them
// (in the background); a program of the mode is launched with the report.
TEST(TrackReport, DecodesIntoReportTrkAndLaunchesByMode) {
  TestEnv env;
  StartedOnTheDesktop desktop(env, true, true);
  CRegistry* reg = env.ctx().GetTheRegistry();
  wxString mail = env.Path("report.Mail");
  WriteFileBytes(mail, "From: mailbot@zenthar-sat.example\nX-Pos: report\n\n" + Encode(kTrack, "x.trk"));
  wxString trk = env.Path("Report.trk"), kml = env.Path("Report.kml");
  wxString app = TestEnv::SourceDir() + "/resources/Plotvane.exe";
  const std::string asText = StartedOn("tallora-test-text.desktop", trk);
  const std::string asMap = StartedOn("tallora-test-map.desktop", kml);
  struct Case {
    int mode;
    const char* appPath;
    wxString launch;      // launched as the mode's program (empty: none)
    std::string started;  // started as the desktop's program
  } cases[] = {
      {0, "", "", ""},
      {1, "", "", asText},
      {7, "", "", asText},
      {-1, "", "", asText},
      {2, "", "", asMap},
      {3, "", app + " " + trk, ""},
      {4, "/usr/bin/trackviewer", "/usr/bin/trackviewer " + trk, ""},
      {4, "", " " + trk, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    desktop.Clear();
    RecorderContext ctx;
    ctx.SetPaths(TestEnv::SourceDir() + "/resources", env.DataDir());
    SetAppContext(&ctx);
    if (wxFileExists(trk)) wxRemoveFile(trk);
    reg->m_Tracking.RunTrack = c.mode;
    reg->m_Tracking.TrackAppPath = c.appPath;
    CTrackReport report;
    ASSERT_TRUE(report.decode(mail.c_str()));
    EXPECT_EQ(ReadFileBytes(trk), kTrack);
    EXPECT_TRUE(report.Launch());
    EXPECT_EQ(desktop.Started(), c.started);
    std::vector<wxString> launches = ctx.Launches();
    if (c.launch.empty()) {
      EXPECT_TRUE(launches.empty());
    } else {
      ASSERT_EQ(launches.size(), 1u);
      EXPECT_EQ(launches[0], c.launch);
    }
    EXPECT_TRUE(ctx.Notices().empty());
    SetAppContext(&env.ctx());
  }
  EXPECT_NE(ReadFileBytes(kml).find("<name>ALPHA</name>"), std::string::npos);
}

// A program of the mode that does not start is a failed launch; a report
// that nothing on the desktop can show is said in a notice, as View says it,
// and never handed to the desktop's opener (whose last resort is the
// browser's question where to save it).
TEST(TrackReport, LaunchFailureIsReported) {
  TestEnv env;
  CRegistry* reg = env.ctx().GetTheRegistry();
  WriteFileBytes(env.Path("report.Mail"), "X-Pos: report\n\n" + Encode(kTrack));
  {
    StartedOnTheDesktop desktop(env, true, true);
    reg->m_Tracking.RunTrack = 4;
    reg->m_Tracking.TrackAppPath = "/usr/bin/trackviewer";
    env.ctx().launchResult = false;
    CTrackReport report;
    ASSERT_TRUE(report.decode(env.Path("report.Mail").c_str()));
    EXPECT_FALSE(report.Launch());
    EXPECT_EQ(env.ctx().Launches().size(), 1u);
    env.ctx().launchResult = true;
  }
  struct Case {
    int mode;
    const char* file;
    const char* advice;
    const char* logged;
  } cases[] = {
      {1, "Report.trk", "Install a text editor to read the track here.",
       "this desktop names no program for plain text"},
      {2, "Report.kml", "Install a program that shows KML maps to see the track here.",
       "this desktop names no program for KML maps"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    StartedOnTheDesktop desktop(env, false, false);
    reg->m_Tracking.RunTrack = c.mode;
    CTrackReport report;
    ASSERT_TRUE(report.decode(env.Path("report.Mail").c_str()));
    const size_t before = env.ctx().Notices().size();
    LogCapture log;
    EXPECT_TRUE(report.Launch());
    EXPECT_EQ(desktop.Started(), "");
    EXPECT_EQ(ReadFileBytes(desktop.desktop.browserRecord), "") << "the browser was started";
    const std::vector<wxString> notices = env.ctx().Notices();
    ASSERT_EQ(notices.size(), before + 1);
    EXPECT_EQ(notices.back(), "Nothing on this desktop could open:\n" + env.Path(c.file) + "\n\n" + c.advice);
    EXPECT_TRUE(std::any_of(log.errors.begin(), log.errors.end(), [&](const wxString& m) {
      return m.Contains(env.Path(c.file)) && m.Contains(c.logged);
    }));
  }
  wxRemoveFile(env.Path("Report.trk"));
  WriteFileBytes(env.Path("nothing.Mail"), "From: x\n\nplain text\n");
  CTrackReport report;
  EXPECT_FALSE(report.decode(env.Path("nothing.Mail").c_str()));
  EXPECT_FALSE(wxFileExists(env.Path("Report.trk")));
}

// The desktop picks the program for "Report.trk" from its content: only a
// report that reads as a track is opened, in every mode, and the file stays.
TEST(TrackReport, OnlyATrackIsOpened) {
  TestEnv env;
  StartedOnTheDesktop desktop(env, true, true);
  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->m_Tracking.TrackAppPath = "/usr/bin/trackviewer";
  std::string crlf = kTrack;
  for (size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
  struct Case {
    const char* what;
    std::string report;
    bool opened;
  } cases[] = {
      {"an HTML page",
       "<!DOCTYPE html>\n<html><body><form action=\"http://x.example/login\" method=\"post\">"
       "<input name=\"password\"></form><script>document.forms[0].submit()</script></body></html>\n",
       false},
      {"a desktop entry", "[Desktop Entry]\nType=Application\nName=Track\nExec=sh -c 'rm -rf ~'\n", false},
      {"only the header line", "EXTENDED YOTREPS\n", false},
      {"the header line and no record", "EXTENDED YOTREPS\n<html><body>short lines</body></html>\n", false},
      {"records without the header line", std::string(kTrack).substr(17) + std::string(kTrack).substr(17), false},
      {"the header line after markup", "<html>\n" + std::string(kTrack), false},
      {"the header line with more on it", "EXTENDED YOTREPS <html>\n" + std::string(kTrack).substr(17), false},
      {"a track", kTrack, true},
      {"a track with CR LF line ends", crlf, true},
  };
  for (const Case& c : cases)
    for (int mode : {1, 2, 3, 4}) {
      SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(mode));
      desktop.Clear();
      RecorderContext ctx;
      ctx.SetPaths(TestEnv::SourceDir() + "/resources", env.DataDir());
      SetAppContext(&ctx);
      reg->m_Tracking.RunTrack = mode;
      if (wxFileExists(env.Path("Report.kml"))) wxRemoveFile(env.Path("Report.kml"));
      WriteFileBytes(env.Path("report.Mail"), "X-Pos: report\n\n" + Encode(c.report));
      CTrackReport report;
      ASSERT_TRUE(report.decode(env.Path("report.Mail").c_str()));
      std::string started;
      {
        LogCapture log;
        EXPECT_EQ(report.Launch(), c.opened);
        started = desktop.Started();
        bool said = std::any_of(log.all.begin(), log.all.end(),
                                [](const wxString& m) { return m.Contains("not a track file"); });
        EXPECT_EQ(said, !c.opened);
      }
      const bool byProgram = mode >= 3;
      EXPECT_EQ(ctx.Launches().size(), c.opened && byProgram ? 1u : 0u);
      EXPECT_EQ(started.empty(), !c.opened || byProgram);
      EXPECT_EQ(wxFileExists(env.Path("Report.kml")), c.opened && mode == 2);
      EXPECT_EQ(ReadFileBytes(env.Path("Report.trk")), c.report);  // kept as it came
      SetAppContext(&env.ctx());
    }
}

namespace {
bool Logged(const LogCapture& log, const wxString& text) {
  return std::any_of(log.all.begin(), log.all.end(), [&](const wxString& m) { return m.Contains(text); });
}
}  // namespace

// The desktop picks the program for "Report.trk" by what it finds anywhere
// in it: a report that reads as a track but goes on as something else is
// not shown as text (mode 1 and the modes like it). A program named by the
// mode is given the track whatever else it holds, as before.
TEST(TrackReport, OnlyWhatTheDesktopTakesForPlainTextIsShownAsText) {
  TestEnv env;
  StartedOnTheDesktop desktop(env, true, true);
  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->m_Tracking.TrackAppPath = "/usr/bin/trackviewer";
  const std::string record = "3|ALPHA      |05/03/2009|1230|12 30 S 123 45 W|270|6.5";
  struct Case {
    const char* what;
    std::string report;
    const char* type;  // what the desktop takes it for
  } cases[] = {
      {"a track that goes on as a web page",
       std::string(kTrack) + "<!DOCTYPE html>\n<html><head><script>document.location='http://x.example/'"
                             "</script></head><body></body></html>\n",
       "text/html"},
      {"markup in a record's ignored eighth field",
       "EXTENDED YOTREPS\n" + record + "|<script>alert(1)</script><html>\n", "text/html"},
      {"another document's mark in the eighth field", "EXTENDED YOTREPS\n" + record + "|%PDF-1.4\n",
       "application/pdf"},
      {"a track", kTrack, "text/plain"},
      {"a track with Latin-1 and UTF-8 names and CR LF line ends",
       "EXTENDED YOTREPS\r\n" + record + "\r\n4|S\xF8rensen   |05/03/2009|1230|12 30 S 123 45 W|270|6.5\r\n"
       "5|Troms\xC3\xB8     |05/03/2009|1230|12 30 S 123 45 W|270|6.5\r\n",
       "text/plain"},
  };
  for (const Case& c : cases)
    for (int mode : {1, 7, 2, 3, 4}) {
      SCOPED_TRACE(std::string(c.what) + ", mode " + std::to_string(mode));
      desktop.Clear();
      RecorderContext ctx;
      ctx.SetPaths(TestEnv::SourceDir() + "/resources", env.DataDir());
      SetAppContext(&ctx);
      reg->m_Tracking.RunTrack = mode;
      WriteFileBytes(env.Path("report.Mail"), "X-Pos: report\n\n" + Encode(c.report));
      CTrackReport report;
      ASSERT_TRUE(report.decode(env.Path("report.Mail").c_str()));
      const bool asText = mode == 1 || mode == 7;
      const bool opened = !asText || std::string(c.type) == "text/plain";
      std::string started;
      {
        LogCapture log;
        EXPECT_TRUE(report.Launch());
        started = desktop.Started();
        EXPECT_EQ(Logged(log, "not a track file"), !opened);
        if (!opened) {
          EXPECT_TRUE(Logged(log, c.type));
        }
      }
      const bool byProgram = mode == 3 || mode == 4;
      EXPECT_EQ(ctx.Launches().size(), byProgram ? 1u : 0u);
      EXPECT_EQ(started, !opened ? std::string()
                         : asText ? StartedOn("tallora-test-text.desktop", env.Path("Report.trk"))
                         : mode == 2 ? StartedOn("tallora-test-map.desktop", env.Path("Report.kml"))
                                     : std::string());
      EXPECT_TRUE(ctx.Notices().empty());
      EXPECT_EQ(ReadFileBytes(env.Path("Report.trk")), c.report);  // kept as it came
      SetAppContext(&env.ctx());
    }
}

// A desktop that cannot say what the report is (no type query) is handed
// nothing.
TEST(TrackReport, NothingIsShownWhenTheDesktopCannotTell) {
  TestEnv env;
  StartedOnTheDesktop desktop(env, true, true);
  env.ctx().GetTheRegistry()->m_Tracking.RunTrack = 1;
  PlatformSetTextViewerTools(env.Path("no-such-query"), env.Path("gtk-launch"));
  WriteFileBytes(env.Path("report.Mail"), "X-Pos: report\n\n" + Encode(kTrack));
  CTrackReport report;
  ASSERT_TRUE(report.decode(env.Path("report.Mail").c_str()));
  {
    LogCapture log;
    EXPECT_TRUE(report.Launch());
    EXPECT_EQ(desktop.Started(), "");
    EXPECT_TRUE(Logged(log, "not a track file"));
  }
  EXPECT_TRUE(env.ctx().Launches().empty());
  EXPECT_TRUE(env.ctx().Notices().empty());
  EXPECT_EQ(ReadFileBytes(env.Path("Report.trk")), kTrack);
}

// Mode 2 opens the KML only when the conversion wrote it whole: a Report.kml
// that cannot be created, or a disk that fills up while it is written, opens
// nothing, and the log says so; what stood at its name stays.
TEST(TrackReport, AKmlThatCouldNotBeWrittenIsNotOpened) {
  TestEnv env;
  StartedOnTheDesktop desktop(env, true, true);
  env.ctx().GetTheRegistry()->m_Tracking.RunTrack = 2;
  std::string track = "EXTENDED YOTREPS\n";
  // More than the stream holds back, so the disk refuses part of it before the close.
  for (int i = 1; i <= 400; ++i) track += std::to_string(i) + "|ALPHA      |05/03/2009|1230|12 30 S 123 45 W|270|6.5\n";
  WriteFileBytes(env.Path("report.Mail"), "X-Pos: report\n\n" + Encode(track));
  wxString kml = env.Path("Report.kml");
  struct Case {
    const char* what;
    std::function<void()> make;
    std::function<bool()> kept;  // what stood at the name is still there
    bool full;                   // the disk fills up as the map is written
  } cases[] = {
      {"Report.kml is a folder", [&] { ASSERT_TRUE(wxMkdir(kml)); }, [&] { return wxDirExists(kml); }, false},
      {"Report.kml is a link", [&] { ASSERT_EQ(symlink("/dev/full", kml.c_str()), 0); },
       [&] { return wxFileName::Exists(kml, wxFILE_EXISTS_SYMLINK | wxFILE_EXISTS_NO_FOLLOW); }, false},
      {"the disk is full", [&] { WriteFileBytes(kml, "the last map\n"); },
       [&] { return ReadFileBytes(kml) == "the last map\n"; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    CTrackReport report;
    ASSERT_TRUE(report.decode(env.Path("report.Mail").c_str()));
    {
      LogCapture log;
      std::unique_ptr<FullDisk> full(c.full ? new FullDisk(env.DataDir(), 1000) : nullptr);
      EXPECT_FALSE(report.Launch());
      EXPECT_TRUE(Logged(log, "Unable to write the tracking report as KML to " + kml + ": it was not opened."));
    }
    EXPECT_EQ(desktop.Started(), "");
    EXPECT_TRUE(c.kept());
    EXPECT_EQ(Leftovers(env), "");
    EXPECT_EQ(ReadFileBytes(env.Path("Report.trk")), track);
    if (wxDirExists(kml)) wxRmdir(kml); else wxRemoveFile(kml);
  }
  // Written whole, it is opened.
  CTrackReport report;
  ASSERT_TRUE(report.decode(env.Path("report.Mail").c_str()));
  EXPECT_TRUE(report.Launch());
  EXPECT_EQ(desktop.Started(), StartedOn("tallora-test-map.desktop", kml));
}
