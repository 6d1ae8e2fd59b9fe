#include "position/TrackReport.h"
#include "core/DataFolderNames.h"
#include "position/TrackKML.h"
#include "core/AppContext.h"
#include "core/Platform.h"
#include "core/Registry.h"

#include "core/FileIO.h"

#include <wx/log.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Six-bit value of one encoded character.
inline int Dec(char c) { return (c - ' ') & 0x3F; }

// A data line holds at most 63 bytes in 85 characters; what a longer line
// holds past that is never read.
const size_t kMaxUuLine = 128;

// Reads one line, ended by LF or CR LF (the end not kept); keeps at most
// kMaxUuLine bytes of it and passes over the rest. False at the end of the file.
bool ReadUuLine(FILE* in, std::string& line) {
  line.clear();
  bool any = false;
  int c;
  while ((c = getc(in)) != EOF) {
    any = true;
    if (c == '\n') break;
    if (line.size() < kMaxUuLine) line += (char)c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return any;
}

// Why the report's own file could not be had to write, in words naming it.
wxString NotWritable(const wxString& path, int err) {
  switch (err) {
    case ELOOP:
      return wxString::Format("\"%s\" is a symbolic link: the report is not written through it", path);
    case EINVAL:
      return wxString::Format("\"%s\" is no regular file (a folder, a FIFO or a device): the report is not "
                              "written there",
                              path);
    default:
      return wxString::Format("\"%s\" cannot be written: %s", path, wxString(strerror(err)));
  }
}

// The size of the uuencoded form of `bytes` bytes as the encoder writes it:
// lines of 45 bytes in 61 characters and CR LF, the line of count 0 and "end".
constexpr int64_t UuencodedSize(int64_t bytes) { return (bytes + 44) / 45 * 63 + 3 + 5; }

// What a report's mail may be: the uuencoded form of the largest track file,
// and room for the header section (the robot reads up to 16 MB of it), the
// "begin" line and text around the block. The bound that refuses a report is
// then the track file's own, reached while it is decoded.
constexpr int64_t kReportMailLimit = UuencodedSize(kTrackFileLimit) + (int64_t(17) << 20);
}  // namespace

// ---------------------------------------------------------------- CUU

namespace {
// The three bytes of one group of four characters.
void DecodeGroup(const char* p, unsigned char* bytes) {
  bytes[0] = (unsigned char)((Dec(p[0]) << 2) | (Dec(p[1]) >> 4));
  bytes[1] = (unsigned char)((Dec(p[1]) << 4) | (Dec(p[2]) >> 2));
  bytes[2] = (unsigned char)((Dec(p[2]) << 6) | Dec(p[3]));
}
}  // namespace

void CUU::outdec(const char* p, FILE* out, int n) {
  unsigned char bytes[3];
  DecodeGroup(p, bytes);
  for (int i = 0; i < n && i < 3; ++i) putc(bytes[i], out);
}

bool CUU::decode(FILE* in, FILE* out, int64_t limit, wxString* why) {
  auto refuse = [why](const wxString& text) {
    if (why) *why = text;
    return false;
  };
  std::string line;
  int64_t written = 0;
  size_t inLine = 0;          // bytes of the track line being written, its end included
  unsigned trackLine = 1;
  for (unsigned number = 1; ReadUuLine(in, line); ++number) {
    if (line.empty()) return refuse(wxString::Format("its data line %u is empty", number));
    const int n = Dec(line[0]);
    if (n == 0) return true;
    // The characters that carry the line's bytes must all be there: what a
    // short line lacks was lost, and is never made up. Only the bits past
    // the last byte may be missing.
    const size_t need = 1 + ((size_t)n * 4 + 2) / 3;
    if (line.size() < need)
      return refuse(wxString::Format("its data line %u holds %u characters where its count of %d bytes needs %u",
                                     number, (unsigned)line.size(), n, (unsigned)need));
    if (written + n > limit)
      return refuse(wxString::Format("it decodes into more than %lld bytes, the most a track file may hold",
                                     (long long)limit));
    line.resize(std::max(line.size(), 1 + ((size_t)n + 2) / 3 * 4), '`');
    unsigned char bytes[66];
    for (int i = 0; i < n; i += 3) DecodeGroup(line.c_str() + 1 + i / 3 * 4, bytes + i);
    // A line longer than the track reader takes would be read as more than
    // one line, and its pieces as records of their own.
    for (int i = 0; i < n; ++i) {
      if (++inLine > kTrackLineLimit)
        return refuse(wxString::Format("its track line %u is longer than the %u bytes a line of a track file "
                                       "may hold",
                                       trackLine, (unsigned)kTrackLineLimit));
      if (bytes[i] == '\n') {
        inLine = 0;
        ++trackLine;
      }
    }
    if (fwrite(bytes, 1, (size_t)n, out) != (size_t)n || ferror(out))
      return refuse(wxString::Format("it could not be written: %s", wxString(strerror(errno))));
    written += n;
  }
  return refuse("it ends before its last data line");
}

bool CUU::decode(const char* inPath, const char* outPath, wxString* why) {
  auto refuse = [why](const wxString& text) {
    if (why) *why = text;
    return false;
  };
  const wxString outName(outPath, *wxConvFileName);
  FILE* in = OpenTrackStream(inPath, "r", kReportMailLimit);
  if (!in) return refuse(RefusedFileText(wxString(inPath, *wxConvFileName), errno, kReportMailLimit));
  // Whole lines: a piece of a longer line never passes for the "begin" line.
  std::string line;
  bool found = false;
  while (ReadUuLine(in, line))
    if (line.compare(0, 6, "begin ") == 0) {
      found = true;
      break;
    }
  if (!found) {
    fclose(in);
    return refuse("it holds no uuencoded data");
  }
  // What stands at the report's name and is no file of ours (a link, a FIFO,
  // a folder) is left where it is.
  struct stat st;
  if (::lstat(outPath, &st) == 0 && !S_ISREG(st.st_mode)) {
    fclose(in);
    return refuse(NotWritable(outName, S_ISLNK(st.st_mode) ? ELOOP : EINVAL));
  }
  // The report is decoded beside the one in place and replaces it only when
  // it is whole: a refused report leaves the last good one. The boat's
  // positions are the owner's alone, whatever mode the "begin" line names.
  CDurableFile file(outName);
  const int fd = file.Fd() < 0 ? -1 : ::fcntl(file.Fd(), F_DUPFD_CLOEXEC, 0);
  FILE* out = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (!out) {
    if (fd >= 0) ::close(fd);
    fclose(in);
    return refuse(wxString::Format("\"%s\" cannot be written: %s", outName,
                                   file.Why().empty() ? wxString(strerror(errno)) : file.Why()));
  }
  wxString damage;
  bool ok = decode(in, out, kTrackFileLimit, &damage);
  if (ok && !(ReadUuLine(in, line) && line.compare(0, 3, "end") == 0)) {
    ok = false;
    damage = "it has no \"end\" line after its data";
  }
  if (fclose(out) != 0 && ok) {
    ok = false;
    damage = wxString::Format("it could not be written: %s", wxString(strerror(errno)));
  }
  fclose(in);
  wxString cause;
  if (ok && !file.Commit(&cause)) {
    ok = false;
    damage = "it could not be put in place: " + cause;
  }
  return ok || refuse(damage);
}

void CUU::encode(wxString& text, const unsigned char* data, long length, const wxString& name) {
  auto enc = [](int v) { return v == 0 ? '`' : (char)(v + ' '); };
  std::string s = "\r\nbegin 0666 ";
  s += wxFileName(name).GetFullName().ToStdString();
  s += "\r\n";
  for (long off = 0; off < length; off += 45) {
    long n = length - off < 45 ? length - off : 45;
    s += (char)(n + ' ');
    for (long i = 0; i < n; i += 3) {
      int x = data[off + i];
      int y = i + 1 < n ? data[off + i + 1] : 0;
      int z = i + 2 < n ? data[off + i + 2] : 0;
      s += enc(x >> 2);
      s += enc(((x << 4) | (y >> 4)) & 0x3F);
      s += enc(((y << 2) | (z >> 6)) & 0x3F);
      s += enc(z & 0x3F);
    }
    s += "\r\n";
  }
  s += "`\r\nend\r\n";
  text = wxString::From8BitData(s.data(), s.size());
}

int CUU::fr(FILE* fd, char* buf, int cnt) {
  int i = 0;
  for (; i < cnt; ++i) {
    int c = getc(fd);
    if (c == EOF) break;
    buf[i] = (char)c;
  }
  return i;
}

const char* CUU::index(const char* sp, char c) {
  if (!sp) return nullptr;
  for (; *sp; ++sp)
    if (*sp == c) return sp;
  return nullptr;
}

// ---------------------------------------------------------------- CTrackReport

CTrackReport::CTrackReport() : m_Reg(GetAppContext().GetTheRegistry()) {
  m_ReportPath = wxFileName(GetAppContext().m_DataPath.GetPath(), data_folder::kTrackReport);
}

CTrackReport::~CTrackReport() {}

bool CTrackReport::decode(const char* mailPath, wxString* why) {
  CUU uu;
  return uu.decode(mailPath, m_ReportPath.GetFullPath().fn_str(), why);
}

bool CTrackReport::Launch() { return PrepareLaunch() && StartPrepared(); }

bool CTrackReport::LaunchLastReport() { return PrepareLastReport() && StartPrepared(); }

bool CTrackReport::PrepareLaunch() {
  m_Prepared = false;
  if (m_Reg->m_Tracking.RunTrack == 0) return true;
  return PrepareLastReport();
}

bool CTrackReport::PrepareLastReport() {
  m_Prepared = false;
  wxString report = m_ReportPath.GetFullPath();
  // A file that its reader refuses is named with the reason, not taken for
  // one that holds no track.
  const int fd = OpenDataFile(report, "Tracking", kTrackFileLimit);
  if (fd < 0) {
    wxLogMessage("The tracking report was not opened: %s.", RefusedFileText(report, errno, kTrackFileLimit));
    return false;
  }
  ::close(fd);
  if (!isTrackFile(report.fn_str())) {
    wxLogMessage("The tracking report %s was not opened: it is not a track file (the line \"EXTENDED YOTREPS\" "
                 "first, then positions). The file is kept.",
                 report);
    return false;
  }
  m_Args = report;
  m_Dir = m_ReportPath.GetPath(wxPATH_GET_VOLUME);
  m_Open = OPEN_PROGRAM;
  switch (m_Reg->m_Tracking.RunTrack) {
    case 3:
      m_Program = wxFileName(GetAppContext().m_AppPath.GetPath(), "Plotvane.exe").GetFullPath();
      break;
    case 4:
      m_Program = m_Reg->m_Tracking.TrackAppPath;
      break;
    case 2: {
      wxFileName kml(m_ReportPath.GetPath(), data_folder::kTrackMap);
      if (trkKML(report.fn_str(), kml.GetFullPath().fn_str(), nullptr) == 0) {
        wxLogMessage("Unable to write the tracking report as KML to %s: it was not opened.", kml.GetFullPath());
        return false;
      }
      m_Open = OPEN_MAP;
      m_Args = kml.GetFullPath();
      break;
    }
    default:
      m_Open = OPEN_TEXT;
  }
  m_Prepared = true;
  return true;
}

namespace {
// The track shown as plain text. The desktop picks the program for a file
// by its content, anywhere in it: a track that goes on as a web page would
// be a web page to it. Only what the desktop itself takes for plain text is
// shown.
void ShowTrackAsText(const wxString& report) {
  const wxString type = DesktopFileType(report);
  if (BackgroundOpensStopped()) return;
  if (type != "text/plain") {
    wxLogMessage("The tracking report %s was not opened: it is not a track file in plain text (the desktop "
                 "takes it for %s). The file is kept.",
                 report, type.empty() ? wxString("an unknown type") : type);
    return;
  }
  const int rc = OpenAsPlainText(report);
  if (rc != 0 && rc != kOpenCancelled)
    GetAppContext().ShowNotice(
        NothingCouldOpenText(wxArrayString(1, &report), "Install a text editor to read the track here."), "Message");
}

void ShowTrackMap(const wxString& kml) {
  const int rc = OpenMapFile(kml);
  if (rc != 0 && rc != kOpenCancelled)
    GetAppContext().ShowNotice(
        NothingCouldOpenText(wxArrayString(1, &kml), "Install a program that shows KML maps to see the track here."),
        "Message");
}
}  // namespace

bool CTrackReport::StartPrepared() {
  if (!m_Prepared) return true;
  m_Prepared = false;
  // The desktop's programs start on their own thread: the session that
  // received the report goes on (and ends) while the desktop finds one and
  // the viewer stays open as long as the user likes.
  const wxString path = m_Args.Clone();
  switch (m_Open) {
    case OPEN_TEXT:
      OpenInBackground([path] { ShowTrackAsText(path); });
      return true;
    case OPEN_MAP:
      OpenInBackground([path] { ShowTrackMap(path); });
      return true;
    default:
      return GetAppContext().DoGUIwxExecute(m_Program, m_Args, m_Dir);
  }
}
