// What the user's tools can leave at the name of a file that the program reads
// from the data folder or the settings file: a FIFO, a link to /dev/zero, a
// file far larger than any real one (sparse: it costs no disk). Every reader
// returns, holds no more memory than before, and the application log (or the
// words the reader gives back) names the file.
#include "connection/ConnectionProfile.h"
#include "core/AppLog.h"
#include "core/BZip.h"
#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/Init.h"
#include "core/Registry.h"
#include "core/RestartFolder.h"
#include "localmail/DataFile.h"
#include "localmail/NewMailFile.h"
#include "position/TrackKML.h"
#include "position/TrackReport.h"
#include "support/Isolated.h"
#include "support/PlantedFiles.h"
#include "support/TestEnv.h"
#include "transfer/FileTransferAccounts.h"
#include "transfer/FilterWhitelist.h"
#include "transfer/MIME.h"
#include "transfer/Mail.h"
#include "transfer/MailBot.h"
#include "transfer/MailPro.h"
#include "transfer/MailTools.h"
#include "transfer/RemoteMailAccounts.h"
#include "transfer/SubAccounts.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Reader {
  const char* what;
  std::function<wxString(const TestEnv&)> file;  // where the reader looks
  // Runs the reader on the file; returns the words it gives back, if any.
  std::function<wxString(const wxString& path)> read;
};

wxString InData(const TestEnv& env, const char* name) { return env.Path(name); }

const std::vector<Reader>& Readers() {
  static const std::vector<Reader> readers = {
      {"the settings file", [](const TestEnv&) { return TestEnv::Home() + "/.Tallora"; },
       [](const wxString&) {
         CRegistryBase settings;
         return wxString();
       }},
      {"a settings file imported", [](const TestEnv& e) { return InData(e, "tmp/snapshot.ini"); },
       [](const wxString& path) {
         CMailBot().DoImport(path);
         return wxString();
       }},
      {"\"Tallora.Ini\"", [](const TestEnv& e) { return InData(e, "Tallora.Ini"); },
       [](const wxString&) {
         CInit init;
         init.GetDomain();
         return wxString();
       }},
      {"\"Net.Ini\"", [](const TestEnv& e) { return InData(e, "Net.Ini"); },
       [](const wxString&) {
         CInit().GetISPType(wxString("Local Network"));
         return wxString();
       }},
      {"the password file", [](const TestEnv& e) { return InData(e, "passwords.ini"); },
       [](const wxString&) {
         CInit().GetUserNames();
         return wxString();
       }},
      {"the connection profiles", [](const TestEnv& e) { return InData(e, "conprof.dat"); },
       [](const wxString&) {
         ArrayOfCConnectionProfileObj list;
         wxString problem;
         CConnectionProfiles::Read(list, problem);
         return problem;
       }},
      {"the sub-accounts", [](const TestEnv& e) { return InData(e, "xsubacc.dat"); },
       [](const wxString&) {
         CSubAccounts().Read();
         return wxString();
       }},
      {"the remote mailboxes", [](const TestEnv& e) { return InData(e, "fetchmail.dat"); },
       [](const wxString&) {
         CRemoteMailAccounts().Read();
         return wxString();
       }},
      {"the file transfers", [](const TestEnv& e) { return InData(e, "xfile.dat"); },
       [](const wxString&) {
         CFileTransferAccounts().Read();
         return wxString();
       }},
      {"the filter's whitelist", [](const TestEnv& e) { return InData(e, "xmailfilt.dat"); },
       [](const wxString&) {
         CFilterWhitelist whitelist;
         return wxString();
       }},
      {"a download journal", [](const TestEnv& e) { return InData(e, "tmp/alice.server.x.lst"); },
       [](const wxString& path) {
         restart_files::ReceivedMailFiles(wxFileName(path).GetPath());
         return wxString();
       }},
      {"an outbox mail's header", [](const TestEnv& e) { return InData(e, "OutBox/note.Mail"); },
       [](const wxString& path) {
         CMailTools().GetSubject(path);
         return wxString();
       }},
      {"an outbox mail's sum", [](const TestEnv& e) { return InData(e, "OutBox/note.Mail"); },
       [](const wxString& path) {
         unsigned sum = 0;
         CMail::do_csum2(path, &sum);
         return wxString();
       }},
      {"a mail copied into a spool", [](const TestEnv& e) { return InData(e, "OutBox/note.Mail"); },
       [](const wxString& path) {
         CNewMailFile copy(wxFileName(path).GetPath(), "copy.Mail", 0);
         copy.Copy(path);
         return copy.Why();
       }},
      {"a batch compressed", [](const TestEnv& e) { return InData(e, "tmp/client.x"); },
       [](const wxString& path) {
         wxString error;
         BZipCompressFile(path, path + ".bz2", nullptr, error);
         return error;
       }},
      {"an attachment", [](const TestEnv& e) { return InData(e, "tmp/snapshot.ini"); },
       [](const wxString& path) {
         try {
           CMIME().mime64encode(path);
         } catch (int) {
         }
         return wxString();
       }},
      {"a sub-account's welcome text", [](const TestEnv& e) { return InData(e, "welcome.txt"); },
       [](const wxString& path) {
         CSubAccounts().WriteMsgFromFile("alice", "sat.example", "alice+crew", "Welcome", path);
         return wxString();
       }},
      {"a file-transfer mail unpacked", [](const TestEnv& e) { return InData(e, "tmp/files.Mail"); },
       [](const wxString& path) {
         wxString message;
         wxArrayString names;
         CFileTransferAccounts().MimeUnpack(path, wxFileName(path).GetPath(), message, names);
         return message;
       }},
      {"a tracking report", [](const TestEnv& e) { return InData(e, "Report.trk"); },
       [](const wxString& path) {
         isTrackFile(path.fn_str());
         return wxString();
       }},
  };
  return readers;
}

}  // namespace

TEST(DataFileReaders, EachReaderReturnsNamesTheFileAndHoldsNoMoreMemory) {
  std::vector<std::pair<std::string, std::unique_ptr<IsolatedRun>>> runs;
  for (const Reader& r : Readers()) {
    for (Planted p : kEveryPlanted) {
      runs.emplace_back(std::string(r.what) + " as " + PlantedName(p), std::make_unique<IsolatedRun>([&r, p]() {
                          TestEnv env;
                          const wxString file = r.file(env);
                          if (!Plant(file, p)) return std::string("could not plant it");
                          // A reader that copied the planted file whole would fill the disk.
                          rlimit written{size_t(64) << 20, RLIM_INFINITY};
                          if (setrlimit(RLIMIT_FSIZE, &written) != 0) return std::string("no bound on writing");
                          wxString words;
                          const std::optional<size_t> growth = PeakMemoryGrowth([&] { words = r.read(file); });
                          if (!growth) return std::string("cannot measure memory");
                          std::string failed;
                          // Far less than any bound of the readers, far more than the toolkit's own use.
                          const size_t grown = *growth;
                          if (grown > (size_t(16) << 20))
                            failed += "memory grew by " + std::to_string(grown >> 20) + " MB; ";
                          const std::string log = ReadFileBytes(env.Path("tallora.log"));
                          const std::string named(file.fn_str());
                          if (log.find(named) == std::string::npos && !words.Contains(file))
                            failed += "the file is named neither in the log nor in the words given back (" +
                                      std::string(words.utf8_str()) + "): " + log;
                          return failed;
                        }));
    }
  }
  for (auto& run : runs) EXPECT_EQ(run.second->Finish(), "") << run.first;
}

// Every store of the tagged serialiser, written whole by its own writer and
// then cut short by one or three bytes (a disk full or a copy broken off), is
// damaged: its reader names it with the cause and keeps it aside whole, never
// taking the entries before the cut for the whole list.
TEST(DataFileReaders, EveryStoreCutShortIsNamedAndKeptAside) {
  struct Store {
    const char* file;
    std::function<bool()> write;
    std::function<wxString()> read;  // the words it gives back, if any
  };
  const Store stores[] = {
      {"xsubacc.dat",
       [] {
         CSubAccounts s;
         return s.Add("alice", "crew", "c1") && s.Add("alice", "deck", "d1") && s.Write();
       },
       [] {
         CSubAccounts().Read();
         return wxString();
       }},
      {"fetchmail.dat",
       [] {
         CRemoteMailAccounts r;
         t_CRemoteMailInfo box;
         box.m_LocalUser = "alice";
         box.m_Server = "pop.shore.example";
         r.Add(box);
         box.m_LocalUser = "bob";
         r.Add(box);
         return r.Write(true, false, false, 10);
       },
       [] {
         CRemoteMailAccounts().Read();
         return wxString();
       }},
      {"xfile.dat",
       [] {
         CFileTransferAccounts f;
         t_CFileTransferInfo def;
         def.m_Account = "logs";
         def.m_Folder = wxFileName::DirName("/tmp/out");
         def.m_Mask = "*.txt";
         def.m_Direction = 1;
         if (!f.Add(def)) return false;
         def.m_Account = "charts";
         return f.Add(def) && f.Write();
       },
       [] {
         CFileTransferAccounts().Read();
         return wxString();
       }},
      {"xmailfilt.dat",
       [] {
         CFilterWhitelist w;
         w.GetExpressions().Add("shore.example");
         w.GetExpressions().Add("office.example");
         return w.Write();
       },
       [] {
         CFilterWhitelist w;
         return wxString();
       }},
      {"conprof.dat",
       [] {
         ArrayOfCConnectionProfileObj list;
         CConnectionProfileObj p;
         p.profile = "harbour";
         list.Add(p);
         p.profile = "sea";
         list.Add(p);
         wxString problem;
         return CConnectionProfiles::Write(list, problem);
       },
       [] {
         ArrayOfCConnectionProfileObj list;
         wxString problem;
         CConnectionProfiles::Read(list, problem);
         return problem;
       }},
      {"xmailbot.dat",
       [] {
         CMailBot bot;
         for (const char* id : {"BIG-1-a", "BIG-2-b"}) {
           CBigMailObj held;
           held.m_Received = wxDateTime::Now();
           held.m_Id = id;
           held.m_Subject = "held";
           bot.GetBigMails().Add(held);
         }
         return bot.Write();
       },
       [] {
         CMailBot().Read();
         return wxString();
       }},
  };
  for (const Store& store : stores) {
    for (size_t cut : {1, 3}) {
      SCOPED_TRACE(std::string(store.file) + " cut by " + std::to_string(cut));
      TestEnv env;
      const wxString path = env.Path(store.file);
      ASSERT_TRUE(store.write());
      std::string bytes = ReadFileBytes(path);
      ASSERT_GT(bytes.size(), cut);
      bytes.resize(bytes.size() - cut);
      ASSERT_TRUE(WriteFileBytes(path, bytes));
      AppLogTruncate();
      const wxString words = store.read();
      const std::string said = ReadFileBytes(env.Path("tallora.log")) + WxToBytes(words);
      EXPECT_NE(said.find(WxToBytes(path)), std::string::npos) << said;
      EXPECT_NE(said.find("damaged"), std::string::npos) << said;
      EXPECT_EQ(ReadFileBytes(path + ".damaged"), bytes) << said;
    }
  }
}

namespace {

struct Writer {
  const char* what;
  const char* file;  // in the data folder
  std::function<void(const wxString& path)> write;
};

}  // namespace

// A file that the program only writes, at a fixed name of the data folder:
// a FIFO there never holds the writer up, and a link there is never written
// through (what it names elsewhere stays as it was).
TEST(DataFileReaders, AWriterNeverWaitsOnAFifoNorWritesThroughALink) {
  const Writer writers[] = {
      {"the application log", "tallora.log", [](const wxString&) { AppLogLine("Test", 0, "a line"); }},
      {"the connection log", "connection.csv", [](const wxString&) { CMailPro(nullptr, false).WriteConLog(); }},
      {"the usage log", "usage.csv",
       [](const wxString&) { CMailPro(nullptr, false).WriteAccLog(true, "a", "b", 1, "s"); }},
      {"a tracking report decoded", "Report.trk",
       [](const wxString& path) {
         const std::string mail(wxFileName(path).GetPath().fn_str());
         std::ofstream(mail + "/report.Mail") << "Subject: r\n\nbegin 644 r.trk\n#86%R<F]R\n`\nend\n";
         CUU().decode((mail + "/report.Mail").c_str(), path.fn_str());
       }},
  };
  std::vector<std::pair<std::string, std::unique_ptr<IsolatedRun>>> runs;
  for (const Writer& w : writers) {
    for (bool fifo : {true, false}) {
      runs.emplace_back(std::string(w.what) + (fifo ? " at a FIFO" : " at a link"),
                        std::make_unique<IsolatedRun>([&w, fifo]() {
                          TestEnv env;
                          const wxString path = env.Path(w.file), elsewhere = TestEnv::Home() + "/elsewhere";
                          wxRemoveFile(path);
                          const bool planted = fifo ? Plant(path, Planted::Fifo)
                                                    : ::symlink(elsewhere.fn_str(), path.fn_str()) == 0;
                          if (!WriteFileBytes(elsewhere, "kept\n") || !planted)
                            return std::string("could not plant it");
                          w.write(path);
                          const std::string there = ReadFileBytes(elsewhere);
                          return there == "kept\n" ? std::string() : "written through the link: " + there;
                        }));
    }
  }
  for (auto& run : runs) EXPECT_EQ(run.second->Finish(), "") << run.first;
}

// Another user's link at the name of a CSV log cannot be set aside (the
// system lets only its owner link to it): each write of the log refuses it
// with its own cause, the link, which the failure to set it aside never
// turns into "Success".
TEST(DataFileReaders, ALogThatCannotBeSetAsideIsRefusedWithItsOwnCause) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the link must belong to another user than the session's";
  TestEnv env;
  const wxString home = TestEnv::Home(), usage = env.Path("usage.csv"), connection = env.Path("connection.csv");
  for (const wxString& log : {usage, connection}) {
    wxRemoveFile(log);
    ASSERT_EQ(::symlink((home + "/elsewhere").fn_str(), log.fn_str()), 0);
  }
  // The session runs as "nobody" in a child process: the data folder and
  // what it holds are its own, the links root's.
  wxArrayString files;
  wxDir::GetAllFiles(env.DataDir(), &files, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
  files.Add(env.DataDir());
  for (const wxString& f : files)
    if (f != usage && f != connection) { ASSERT_EQ(lchown(f.fn_str(), 65534, 65534), 0) << f; }
  struct stat homeState;
  ASSERT_EQ(::stat(home.fn_str(), &homeState), 0);
  ASSERT_EQ(chmod(home.fn_str(), 0711), 0);
  const wxString appLog = AppLogPath();
  ::unlink(appLog.fn_str());
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
    CMailPro session(nullptr, false);
    session.WriteAccLog(true, "a", "b", 1, "s");
    session.WriteConLog();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  chmod(home.fn_str(), homeState.st_mode & 07777);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "could not switch to the user nobody";
  const std::string log = ReadFileBytes(appLog);
  for (const wxString& name : {usage, connection}) {
    EXPECT_NE(log.find(std::string(name.fn_str()) + " is damaged"), std::string::npos) << log;
    EXPECT_NE(log.find("\"" + std::string(name.fn_str()) + "\" is a symbolic link, not a regular file: it is not "
                       "written"),
              std::string::npos)
        << log;
  }
  EXPECT_EQ(log.find("Success"), std::string::npos) << log;
}

namespace {
std::mutex g_syncedMutex;
std::vector<wxString> g_synced;
void OnSynced(const wxString& path, void*) {
  std::lock_guard<std::mutex> lock(g_syncedMutex);
  g_synced.push_back(wxFileName(path).GetFullPath());
}

// The serial in the name of the temporary file that a data-file writer of
// `target` takes now ("." name "." pid "." serial ".tmp"); -1 when none is seen.
long TemporarySerialNow(const wxString& target) {
  CDataFileWriter probe{wxFileName(target)};
  const std::string head = "." + std::string(wxFileName(target).GetFullName().fn_str()) + "." +
                           std::to_string(getpid()) + ".";
  wxDir dir(wxFileName(target).GetPath());
  wxString name;
  for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES | wxDIR_HIDDEN); more; more = dir.GetNext(&name)) {
    const std::string n(name.fn_str());
    if (n.compare(0, head.size(), head) == 0 && n.size() > head.size() + 4 && n.substr(n.size() - 4) == ".tmp")
      return atol(n.substr(head.size()).c_str());
  }
  return -1;
}
}  // namespace

// The data-file writer (the held-mail list, the connection profiles, the
// whitelist, the rejection notice...) makes its temporary file as the
// settings files' writer does: links planted at the names it may take next
// are never written through (what they name outside stays as it was), the
// temporary file is flushed before it takes the file's name and the folder
// after, and the file lands whole, for a file replaced and a new one alike.
TEST(DataFileReaders, TheDataFileWriterNeverWritesThroughALinkAtItsTemporaryNameAndFlushes) {
  for (bool fresh : {false, true}) {
    SCOPED_TRACE(fresh ? "a new file" : "a file replaced");
    TestEnv env;
    const wxString target = fresh ? env.Path("notice.Mail") : CMailBot::GetFilePath().GetFullPath();
    const wxString outside = TestEnv::Home() + "/outside.dat";
    ASSERT_TRUE(WriteFileBytes(outside, "kept\n"));
    if (!fresh) { ASSERT_TRUE(WriteFileBytes(target, "an older list")); }
    const long serial = TemporarySerialNow(target);
    ASSERT_GE(serial, 0) << "the writer's temporary file was not seen";
    const std::string prefix = std::string(env.DataDir().fn_str()) + "." +
                               std::string(wxFileName(target).GetFullName().fn_str()) + "." +
                               std::to_string(getpid()) + ".";
    for (long k = 1; k <= 64; ++k)
      ASSERT_EQ(::symlink(outside.fn_str(), (prefix + std::to_string(serial + k) + ".tmp").c_str()), 0);
    {
      std::lock_guard<std::mutex> lock(g_syncedMutex);
      g_synced.clear();
    }
    SetSyncObserver(&OnSynced, nullptr);
    bool written;
    if (fresh) {
      CDataFileWriter out{wxFileName(target)};
      out.Stream().Write("a new notice\n", 13);
      int n = 0;
      written = out.CommitNew([&] { return env.Path(wxString::Format("notice-%d.Mail", ++n)); });
    } else {
      CMailBot bot;
      CBigMailObj rec;
      rec.m_Id = "1-2-3";
      rec.m_Received = wxDateTime::UNow();
      bot.GetBigMails().Add(rec);
      written = bot.Write();
    }
    SetSyncObserver(nullptr, nullptr);
    EXPECT_TRUE(written);
    EXPECT_EQ(ReadFileBytes(outside), "kept\n") << "written through a link at the temporary name";
    if (fresh) {
      EXPECT_EQ(ReadFileBytes(target), "a new notice\n");
    } else {
      CMailBot reader;
      EXPECT_TRUE(reader.Read());
      ASSERT_EQ(reader.GetBigMails().GetCount(), 1u);
      EXPECT_EQ(reader.GetBigMails()[0].m_Id, "1-2-3");
    }
    std::lock_guard<std::mutex> lock(g_syncedMutex);
    const wxString folder = wxFileName(target).GetPath();
    const auto atFolder = std::find(g_synced.begin(), g_synced.end(), folder);
    EXPECT_NE(atFolder, g_synced.end()) << "the folder was not flushed after the rename";
    EXPECT_TRUE(std::any_of(g_synced.begin(), atFolder,
                            [&](const wxString& p) { return p.StartsWith(wxString(prefix.c_str(), wxConvFile)); }))
        << "the temporary file was not flushed before it took the name";
  }
}

// The writer holds its readers' bound: a data file larger than they take is
// never written, and the file in place keeps what it held.
TEST(DataFileReaders, TheDataFileWriterNeverWritesMoreThanItsReadersTake) {
  TestEnv env;
  const wxString target = CMailBot::GetFilePath().GetFullPath();
  ASSERT_TRUE(WriteFileBytes(target, "an older list"));
  std::string why;
  for (int64_t size : {kDataFileLimit, kDataFileLimit + 1}) {
    SCOPED_TRACE(size);
    CDataFileWriter out{wxFileName(target)};
    ASSERT_TRUE(out.IsOk());
    const std::string piece(1 << 20, 'x');
    for (int64_t left = size; left > 0; left -= (int64_t)piece.size())
      out.Stream().Write(piece.data(), (size_t)std::min<int64_t>(left, (int64_t)piece.size()));
    wxString cause;
    const bool committed = out.Commit(&cause);
    EXPECT_EQ(committed, size <= kDataFileLimit) << cause;
    if (!committed) {
      EXPECT_NE(cause.Find("larger than"), wxNOT_FOUND) << cause;
      EXPECT_EQ(ReadFileBytes(target).size(), (size_t)kDataFileLimit);  // the earlier whole file stays
    }
  }
}
