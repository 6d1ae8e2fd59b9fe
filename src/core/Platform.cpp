#include "core/Platform.h"
#include "core/FileIO.h"
#include "core/FolderWalk.h"
#include "core/Spawn.h"

#include <wx/cmdline.h>
#include <wx/file.h>
#include <wx/filename.h>
#include <wx/filefn.h>
#include <wx/filesys.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {
// Why the folder `path` could not be made, in words naming it.
wxString FolderNotMade(const wxString& path, int err) {
  struct stat st;
  if ((err == EEXIST || err == ENOTDIR) && lstat(path.fn_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    return wxString::Format("\"%s\" is no folder (a file, a link, a FIFO or a device stands at its name)", path);
  return wxString::Format("the folder \"%s\" could not be made: %s", path, wxString(strerror(err)));
}
}  // namespace

bool wxCopyDir(const wxString& source, const wxString& target, bool overwrite, wxArrayString* copied,
               wxString* failed,
               const std::function<bool(const wxString& from, const std::string& bytes, wxString& why)>& accept) {
  auto fail = [failed](const wxString& why) {
    if (failed && failed->empty()) *failed = why;
  };
  if (source.empty() || target.empty()) return false;
  wxString from = wxFileName::DirName(source).GetPath();
  wxString to = wxFileName::DirName(target).GetPath();
  if (!wxDirExists(from)) {
    wxLogError("%s %s", wxFileName::DirName(source).GetPathWithSep(),
               "does not exist.  Can not copy directory.");
    fail(wxString::Format("\"%s\" is no folder that can be read", from));
    return false;
  }
  // Made by the project's own maker: the toolkit's logs its failure, and
  // errno no longer holds the cause once it has.
  if (!MakeFolderOnDisk(to, 0700, true)) {
    fail(FolderNotMade(to, errno));
    return false;
  }

  // The source tree is walked as every folder tree is (no link to a folder
  // followed, no descriptor held per level, the depth bounded); a link to a
  // file is copied as the file it names: an install may lay out its files so.
  const wxString fromPrefix = from + wxFILE_SEP_PATH, toPrefix = to + wxFILE_SEP_PATH;
  bool ok = true;
  const bool whole = WalkFolder(from, [&](const wxString& src, FolderEntry kind) {
    const wxString dst = toPrefix + src.Mid(fromPrefix.length());
    struct stat st;
    if (kind == FolderEntry::Folder) {
      if (!MakeFolderOnDisk(dst, 0700, true)) {
        fail(FolderNotMade(dst, errno));
        ok = false;
      }
      return true;
    }
    if (kind == FolderEntry::Other || stat(src.fn_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
    // Whatever is at the target's name (a link or a FIFO too) stays when
    // nothing is overwritten; it is never opened.
    struct stat at;
    if (!overwrite && lstat(dst.fn_str(), &at) == 0) return true;
    std::string bytes;
    wxString why;
    if (ReadWholeFile(src, bytes, kDataFileLimit, &why, FileLinks::Follow) && (!accept || accept(src, bytes, why)) &&
        ReplaceFileDurably(dst, bytes, &why, (st.st_mode & 0700) | 0600)) {
      if (copied) copied->Add(dst);
    } else {
      wxLogError("%s not copied to %s: %s", src, dst, why);
      fail(wxString::Format("%s not copied to %s: %s", src, dst, why));
      ok = false;
    }
    return true;
  });
  // A folder of the tree that could not be read (or was too deep) is not copied.
  if (!whole) fail(wxString::Format("not every folder of \"%s\" could be read (the log names it)", from));
  return whole && ok;
}

// ---------------------------------------------------------------- layer ----

namespace {

std::mutex g_layerMtx;
wxString g_opener = "xdg-open";
wxString g_mimeQuery = "xdg-mime";
wxString g_desktopLauncher = "gtk-launch";
wxString g_ttyClass = "/sys/class/tty";
wxString g_devDir = "/dev";
wxString g_helperPath = "/usr/local/bin/tallorahelper";
unsigned g_restartPauseMs = 1000;

// How long an opener run may take to tell its result; one that is still
// running afterwards has started its program and counts as a success. So
// long, too, is a program the desktop started watched for an end in
// failure: one that has not failed by then has started.
const int kOpenerWaitMs = 10000;
// How long the desktop may take to say what a file is (a script that starts
// others, slow on a busy machine); an answer not given by then counts as none.
const int kTypeQueryWaitMs = 30000;

std::string Fn(const wxString& s) { return std::string(s.fn_str()); }

template <class T>
T Get(const T& v) {
  std::lock_guard<std::mutex> l(g_layerMtx);
  return v;
}

// Starts a program with an argument vector (no shell), where the options
// place it. Returns -1 when it could not be started (logged); otherwise,
// with wait, its exit code (0 when it still runs after waitMs, or when the
// opens are stopped meanwhile), without wait 0. With output (wait only),
// what it writes on its standard output is gathered there (its first 64 KiB).
int Spawn(const std::vector<std::string>& args, const CSpawnOptions& options, bool wait,
          std::string* output = nullptr, int waitMs = kOpenerWaitMs) {
  if (args.empty()) return -1;
  int err = 0;
  int rc;
  if (wait) {
    CRunWait until;
    until.limitMs = waitMs;
    until.stop = [] { return BackgroundOpensStopped(); };
    rc = RunProgram(args[0], args, options, until, output, &err);
  } else {
    rc = SpawnDetached(args[0], args, options, &err) < 0 ? -1 : 0;
  }
  if (rc == -1 && err) wxLogError("Cannot start %s: %s", wxString(args[0]), wxString(strerror(err)));
  return rc;
}

// Hands a file or URL to the desktop opener; its exit code, -1 when it
// could not start. A failure is logged unless the caller has another way.
int OpenWithDesktop(const wxString& what, bool logFailure = true) {
  int rc = Spawn({Fn(Get(g_opener)), Fn(what)}, CSpawnOptions::UsersProgram(), true);
  if (rc != 0 && logFailure) wxLogError("Could not open %s (opener result %d)", what, rc);
  return rc;
}

wxString AbsolutePath(const wxString& text) {
  wxFileName fn(text);
  fn.Normalize(wxPATH_NORM_TILDE | wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
  return fn.GetFullPath();
}

}  // namespace

void PlatformSetOpener(const wxString& program) {
  std::lock_guard<std::mutex> l(g_layerMtx);
  g_opener = program;
}
wxString PlatformGetOpener() { return Get(g_opener); }
void PlatformSetTextViewerTools(const wxString& mimeQuery, const wxString& launcher) {
  std::lock_guard<std::mutex> l(g_layerMtx);
  g_mimeQuery = mimeQuery;
  g_desktopLauncher = launcher;
}
void PlatformSetSystemFolders(const wxString& ttyClass, const wxString& dev) {
  std::lock_guard<std::mutex> l(g_layerMtx);
  g_ttyClass = ttyClass;
  g_devDir = dev;
}

// ------------------------------------------------------- application path ----

wxString wxFindAppPath(const wxString& argv0, const wxString& cwd, const wxString& appVariableName,
                       const wxString& appName) {
  wxString value;
  if (!appVariableName.empty() && wxGetEnv(appVariableName, &value) && !value.empty()) return value;
  if (wxIsAbsolutePath(argv0)) return wxFileName(argv0).GetPath();
  if (!cwd.empty()) {
    wxString dir = cwd.EndsWith("/") ? cwd : cwd + "/";
    if (!argv0.empty() && wxFileExists(dir + argv0)) {
      wxFileName fn(dir + argv0);
      fn.Normalize(wxPATH_NORM_DOTS);
      return fn.GetPath();
    }
    if (!appName.empty() && wxDirExists(dir + "/" + appName + ".app"))
      return dir + "/" + appName + ".app" + "/Contents/MacOS";
  }
  wxString path;
  if (!argv0.empty() && wxGetEnv("PATH", &path)) {
    wxStringTokenizer tok(path, ":");
    while (tok.HasMoreTokens()) {
      wxString dir = tok.GetNextToken();
      if (dir.empty()) continue;
      wxString candidate = dir + "/" + argv0;
      if (wxFileExists(candidate)) return wxFileName(candidate).GetPath();
    }
  }
  return wxEmptyString;
}

// ------------------------------------------------------------ serial ports ----

int EnumerateSerialPorts(wxArrayString& ports) {
  wxString ttyClass = Get(g_ttyClass), dev = Get(g_devDir);
  DIR* d = opendir(Fn(ttyClass).c_str());
  if (!d) return errno ? errno : -1;
  wxArrayString found;
  while (struct dirent* e = readdir(d)) {
    wxString name(e->d_name);
    if (name.StartsWith("ttyUSB") || name.StartsWith("ttyACM")) {
      found.Add(name);
    } else if (name.StartsWith("ttyS")) {
      // The kernel lists every possible 8250 port; type 0 means no hardware.
      wxFile type;
      wxString typePath = ttyClass + "/" + name + "/type";
      if (!wxFileExists(typePath) || !type.Open(typePath)) continue;
      char buf[16] = {0};
      ssize_t n = type.Read(buf, sizeof buf - 1);
      if (n > 0 && atoi(buf) != 0) found.Add(name);
    }
  }
  closedir(d);
  // By kind, then by number: ttyS2 before ttyS10.
  found.Sort([](const wxString& a, const wxString& b) {
    size_t ia = std::min(a.find_first_of("0123456789"), a.length());
    size_t ib = std::min(b.find_first_of("0123456789"), b.length());
    int kind = a.Left(ia).Cmp(b.Left(ib));
    if (kind != 0) return kind;
    long na = 0, nb = 0;
    a.Mid(ia).ToLong(&na);
    b.Mid(ib).ToLong(&nb);
    return na < nb ? -1 : na > nb ? 1 : 0;
  });
  for (const wxString& name : found) ports.Add(dev + "/" + name);
  return 0;
}

void EnumerateFreeVirtualSerialPorts(wxArrayString& ports) {
  ports.Clear();
  wxString dev = Get(g_devDir);
  for (int x = 0; x < 16; ++x) {
    wxString path = wxString::Format("%s/ttyp%x", dev, x);
    if (wxFileName::Exists(path)) ports.Add(path);
  }
}

// --------------------------------------------------------------- launching ----

namespace {
// Opens each file with the desktop opener; the first failing result, 0 when all opened.
int OpenEach(long count, const wxString* files) {
  if (count <= 0 || !files) return -50;
  int first = 0;
  for (long i = 0; i < count; ++i) {
    int rc = OpenWithDesktop(files[i]);
    if (rc != 0 && first == 0) first = rc;
  }
  return first;
}

// The desktop entry ("org.xfce.mousepad.desktop") the desktop names for a type, as
// "xdg-mime query default" tells it; empty when it names none.
std::string DesktopEntryFor(const std::string& type) {
  std::string answer;
  int rc = Spawn({Fn(Get(g_mimeQuery)), "query", "default", type}, CSpawnOptions(), true, &answer);
  // One desktop entry id; a list gives its first.
  std::string id = answer.substr(0, answer.find_first_of(";\r\n"));
  id.erase(0, id.find_first_not_of(" \t"));
  id.erase(id.find_last_not_of(" \t") + 1);
  const std::string suffix = ".desktop";
  bool named = id.size() > suffix.size() && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0 &&
               id[0] != '-';
  return rc == 0 && named ? id : std::string();
}

// Starts the program the desktop names for the first of `types` that names
// one that starts, on the files, all at once: 0 when one started; -1 when
// the desktop names none; kOpenCancelled when the opens were stopped; else a
// positive number. Only what opens nothing is an error in the log.
int OpenWithProgramFor(const wxArrayString& files, const std::vector<std::pair<std::string, const char*>>& types) {
  if (files.empty()) return -1;
  wxArrayString paths;
  for (const wxString& f : files) paths.Add(AbsolutePath(f));
  const wxString named = SomeOfTheFiles(paths, ", ");
  int rc = -1;
  wxString failures;
  for (const auto& type : types) {
    std::string id = DesktopEntryFor(type.first);
    if (BackgroundOpensStopped()) return kOpenCancelled;
    if (id.empty()) continue;
    const wxString entry = wxString::FromUTF8(id.c_str());
    const std::string launcher = Fn(Get(g_desktopLauncher));
    std::vector<std::string> argv{launcher, id};
    for (const wxString& p : paths) argv.push_back(Fn(p));
    CWatchedStart watched;
    int err = 0;
    const bool started =
        SpawnWatched(launcher, argv, CSpawnOptions::UsersProgram(), kOpenerWaitMs, [] { return BackgroundOpensStopped(); }, &watched, &err);
    if (BackgroundOpensStopped()) return kOpenCancelled;
    if (started && watched.code == 0 && !watched.leftFailed) {
      if (!failures.empty()) wxLogMessage("%s opened with %s%s", named, entry, failures);
      return 0;
    }
    if (!started) {
      rc = 1;
      failures += wxString::Format("; %s, the program for %s, could not be started: %s cannot run (%s)", entry,
                                   type.second, wxString::FromUTF8(launcher.c_str()), wxString(strerror(err)));
    } else if (watched.code != 0) {
      rc = watched.code > 0 ? watched.code : 1;
      failures += wxString::Format("; %s, the program for %s, did not start (result %d)", entry, type.second,
                                   watched.code);
    } else {
      rc = watched.leftCode > 0 ? watched.leftCode : 1;
      failures += wxString::Format("; %s, the program for %s, started and ended at once (result %d)", entry,
                                   type.second, watched.leftCode);
    }
  }
  if (failures.empty()) {
    wxString kinds;
    for (const auto& type : types) kinds += (kinds.empty() ? "" : " nor for ") + wxString(type.second);
    wxLogError("Could not open %s: this desktop names no program for %s", named, kinds);
  } else {
    wxLogError("Could not open %s%s", named, failures);
  }
  return rc;
}

wxArrayString OneFile(const wxString& file) {
  wxArrayString files;
  files.Add(file);
  return files;
}
}  // namespace

int FinderLaunch(long count, const wxString* files) { return OpenEach(count, files); }

int OpenMailFiles(const wxArrayString& files) {
  // Never through the opener: on a desktop without a mail program it hands
  // the file to the browser, which only offers to save it.
  return OpenWithProgramFor(files, {{"message/rfc822", "mail files"}, {"text/plain", "plain text"}});
}

int OpenAsPlainText(const wxString& file) { return OpenWithProgramFor(OneFile(file), {{"text/plain", "plain text"}}); }

int OpenMapFile(const wxString& file) {
  return OpenWithProgramFor(OneFile(file), {{"application/vnd.google-earth.kml+xml", "KML maps"}});
}

wxString SomeOfTheFiles(const wxArrayString& files, const wxString& separator) {
  // Enough to tell which files they are; a selection of a whole folder
  // would make a box taller than the screen.
  const size_t kNamed = 5;
  wxString text;
  for (size_t i = 0; i < files.size() && i < kNamed; ++i) text += (i ? separator : wxString()) + files[i];
  if (files.size() > kNamed) text += wxString::Format("%sand %zu more", separator, files.size() - kNamed);
  return text;
}

wxString NothingCouldOpenText(const wxArrayString& files, const wxString& advice) {
  return "Nothing on this desktop could open:\n" + SomeOfTheFiles(files, "\n") + "\n\n" + advice;
}

wxString DesktopFileType(const wxString& file) {
  std::string answer;
  if (Spawn({Fn(Get(g_mimeQuery)), "query", "filetype", Fn(AbsolutePath(file))}, CSpawnOptions(), true, &answer,
            kTypeQueryWaitMs) != 0)
    return wxString();
  // "text/plain", perhaps with parameters after a ";", as the opener reads it.
  std::string type = answer.substr(0, answer.find_first_of("; \t\r\n"));
  return wxString::FromUTF8(type.c_str());
}

bool wxViewHTMLFile(const wxString& text) {
  wxString url = text;
  if (!text.StartsWith("file:") && !text.StartsWith("http:") && !text.StartsWith("https:"))
    url = wxFileSystem::FileNameToURL(wxFileName(AbsolutePath(text)));
  return OpenWithDesktop(url) == 0;
}

bool wxSeparateCommandAndArguments(const wxString& line, wxString& command, wxString& arguments) {
  command = line;
  arguments.clear();
  int blank = line.Find(' ');
  if (blank == wxNOT_FOUND) return true;
  wxString head = line.Left(blank);
  if (wxFileExists(head)) {
    command = head;
    arguments = line.Mid(blank + 1);
  }
  return true;
}

bool wxLaunchFile(const wxString& text, const wxString& message) {
  wxString command, arguments;
  wxSeparateCommandAndArguments(text, command, arguments);
  wxString ext = wxFileName(command).GetExt().Lower();
  if (ext == "html" || ext == "htm" || ext == "sgml") return wxViewHTMLFile(text);
  if (!arguments.empty()) {
    // An existing program followed by its arguments: split like a shell
    // would split words, but run without one.
    std::vector<std::string> args{Fn(AbsolutePath(command))};
    for (const wxString& a : wxCmdLineParser::ConvertStringToArgs(arguments, wxCMD_LINE_SPLIT_UNIX))
      args.push_back(Fn(a));
    return Spawn(args, CSpawnOptions::UsersProgram(), false) == 0;
  }
  return LaunchPath(text);
}

bool LaunchPath(const wxString& text) {
  wxString ext = wxFileName(text).GetExt().Lower();
  if (ext == "html" || ext == "htm" || ext == "sgml") return wxViewHTMLFile(text);
  wxString path = AbsolutePath(text);
  if (wxFileName(path).HasExt()) return FinderLaunch(1, &path) == 0;
  return Spawn({Fn(path)}, CSpawnOptions::UsersProgram(), false) == 0;
}

bool wxPlaySoundFile(const wxString& file) {
  return wxLaunchFile(file, _("Please install a suitable sound player."));
}

bool wxViewPDFFile(const wxString& file) { return wxLaunchFile(file, wxEmptyString); }

// ----------------------------------------------------------------- Bonjour ----

void CMacHelper::SetHelperPath(const wxString& path) {
  std::lock_guard<std::mutex> l(g_layerMtx);
  g_helperPath = path;
}
wxString CMacHelper::GetHelperPath() { return Get(g_helperPath); }
void CMacHelper::SetRestartPauseMs(unsigned ms) {
  std::lock_guard<std::mutex> l(g_layerMtx);
  g_restartPauseMs = ms;
}

bool CMacHelper::isHelperInstalled() { return wxFileExists(GetHelperPath()); }

void CMacHelper::StopBonjour() {
  if (isHelperInstalled()) Spawn({Fn(GetHelperPath()), "stop"}, CSpawnOptions(), false);
}

void CMacHelper::StartBonjour() {
  if (isHelperInstalled()) Spawn({Fn(GetHelperPath()), "start"}, CSpawnOptions(), false);
}

void CMacHelper::RestartBonjour() {
  // "start" follows the end of "stop": a stop left running on its own can
  // come after the start on a busy machine and leave the service stopped.
  if (isHelperInstalled()) Spawn({Fn(GetHelperPath()), "stop"}, CSpawnOptions(), true);
  wxMilliSleep(Get(g_restartPauseMs));
  StartBonjour();
}

int OsVer() { return -1; }

// ----------------------------------------------------------------- sockets ----

int sendTCP(int sock, const char* data, int length) {
  int sent = 0;
  while (sent < length) {
    int piece = std::min(length - sent, 4096);
    ssize_t n = send(sock, data + sent, piece, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    sent += static_cast<int>(n);
  }
  return 0;
}

int getTCP(int sock, char* buffer, int* length) {
  buffer[0] = '\0';
  ssize_t n;
  while ((n = recv(sock, buffer, *length, 0)) < 0 && errno == EINTR) {
  }
  if (n > 0) {
    *length = static_cast<int>(n);
    buffer[n] = '\0';
    return 0;
  }
  int err = n < 0 ? errno : 0;
  return err ? err : -1;
}

int stopTCP(int sock) {
  shutdown(sock, SHUT_WR);
  char buf[256];
  for (;;) {
    ssize_t n = recv(sock, buf, sizeof buf, 0);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  return close(sock);
}

int AckSend(int sock) {
  char buf[1025];
  int len = 1024;
  int rc = getTCP(sock, buf, &len);
  if (rc == -1) return -1;
  if (rc != 0) return 0;
  return atoi(buf);
}

int sendSMTP(int sock, char* text) {
  if (sendTCP(sock, text, static_cast<int>(strlen(text))) == -1) return -1;
  return AckSend(sock);
}

void YieldIfYouCan() {}

int WSACleanup() { return 0; }
int WSAGetLastError() { return errno; }
int closesocket(int fd) { return close(fd); }

char* itoa(int value, char* buffer, int radix) {
  // Decimal whatever the radix: its one caller passes 10.
  sprintf(buffer, "%d", value);
  return buffer;
}

void strreverse(char* first, char* last) {
  while (first && last && first < last) {
    char c = *first;
    *first++ = *last;
    *last-- = c;
  }
}

void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext) {
  auto put = [](char* out, size_t room, const char* from, size_t n) {
    if (!out) return;
    n = std::min(n, room - 1);
    memcpy(out, from, n);
    out[n] = '\0';
  };
  if (!path) path = "";
  size_t len = strlen(path);
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  size_t dirLen = slash ? static_cast<size_t>(slash - path) : 0;
  if (slash && dirLen == 0) dirLen = 1;  // the root folder keeps its "/"
  const char* dot = strrchr(name, '.');
  if (dot == name) dot = nullptr;  // a hidden file's leading dot is no extension
  size_t nameLen = dot ? static_cast<size_t>(dot - name) : static_cast<size_t>(path + len - name);
  put(drive, _MAX_DRIVE, "", 0);
  put(dir, _MAX_DIR, path, dirLen);
  put(fname, _MAX_FNAME, name, nameLen);
  put(ext, _MAX_EXT, dot ? dot + 1 : "", dot ? strlen(dot + 1) : 0);
}
