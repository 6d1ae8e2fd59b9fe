#include "localmail/DataFile.h"

#include "core/AppLog.h"
#include "core/Archive.h"
#include "core/FileIO.h"

#include <wx/file.h>
#include <wx/wfstream.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

CDataFileWriter::CDataFileWriter(const wxFileName& target) : m_target(target.GetFullPath()) {
  static std::atomic<unsigned> serial{0};
  m_temp = target.GetPathWithSep() + "." + target.GetFullName() +
           wxString::Format(".%d.%u.tmp", (int)getpid(), serial.fetch_add(1));
  m_file.reset(new wxFile);
  if (!m_file->Create(m_temp, true, wxS_IRUSR | wxS_IWUSR)) {
    m_why = wxString::Format("cannot create %s: %s", m_temp, strerror(errno));
    m_file.reset();
    return;
  }
  m_stream.reset(new wxFileOutputStream(*m_file));
}

CDataFileWriter::~CDataFileWriter() {
  m_stream.reset();
  m_file.reset();
  if (!m_committed && !m_temp.empty() && wxFileExists(m_temp)) ::unlink(m_temp.fn_str());
}

bool CDataFileWriter::IsOk() const { return m_stream && m_stream->IsOk(); }

wxOutputStream& CDataFileWriter::Stream() {
  static wxFileOutputStream s_bad(wxFile::fd_invalid);
  return m_stream ? static_cast<wxOutputStream&>(*m_stream) : s_bad;
}

bool CDataFileWriter::Commit(wxString* why) { return Finish(nullptr, why); }

bool CDataFileWriter::CommitNew(const std::function<wxString()>& fresh, wxString* why) { return Finish(&fresh, why); }

bool CDataFileWriter::Finish(const std::function<wxString()>* fresh, wxString* why) {
  bool ok = IsOk();
  if (!ok && m_why.empty()) m_why = wxString::Format("cannot write %s", m_temp);
  if (m_file) {
    m_stream.reset();
    if (!m_file->Close() && ok) {
      ok = false;
      m_why = wxString::Format("cannot write %s", m_temp);
    }
    m_file.reset();
  }
  if (ok && fresh) {
    wxString named = RenameToFreeName(m_temp, m_target, *fresh);
    if (named.empty()) {
      ok = false;
      m_why = wxString::Format("cannot name %s: %s", m_temp, strerror(errno));
    } else {
      m_target = named;
    }
  } else if (ok && ::rename(m_temp.fn_str(), m_target.fn_str()) != 0) {
    ok = false;
    m_why = wxString::Format("cannot replace %s: %s", m_target, strerror(errno));
  }
  m_committed = ok;
  if (why) *why = m_why;
  return ok;
}

bool WriteFileWhole(const wxString& path, const std::string& bytes, wxString* why) {
  CDataFileWriter w{wxFileName(path)};
  if (w.IsOk() && !bytes.empty()) w.Stream().Write(bytes.data(), bytes.size());
  if (w.IsOk() && w.Stream().LastWrite() != bytes.size() && !bytes.empty()) {
    if (why) *why = wxString::Format("cannot write %s", path);
    return false;
  }
  return w.Commit(why);
}

CArchiveFileReader::CArchiveFileReader(const wxFileName& file, int64_t limit) {
  const wxString path = file.GetFullPath();
  int fd = OpenRegularFile(path, &m_why);
  // A folder at the name is no file, as it always was: nothing to read or
  // set aside. A link, a FIFO or a device is a file refused.
  struct stat st;
  m_exists = fd >= 0 || (errno != ENOENT && !(::lstat(PathBytes(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)));
  if (fd < 0) return;
  // Held whole (the bound checked first), then read through the open file
  // itself, so the archive meets a file's stream as before.
  const int err = ReadOpenFile(fd, m_bytes, limit);
  if (err || ::lseek(fd, 0, SEEK_SET) != 0) {
    m_why = RefusedFileText(path, err ? err : errno, limit);
    ::close(fd);
    return;
  }
  m_in.reset(new wxFileInputStream(fd));
  m_archive.reset(new wxArchive(*m_in, 0, wxEmptyString));
}

CArchiveFileReader::~CArchiveFileReader() {}

bool CArchiveFileReader::IsOk() const { return m_archive != nullptr; }
wxInputStream& CArchiveFileReader::Stream() { return *m_in; }
wxArchive& CArchiveFileReader::Archive() { return *m_archive; }

CArchiveFileWriter::CArchiveFileWriter(const wxFileName& target) : m_path(target.GetFullPath()), m_out(target) {}

CArchiveFileWriter::~CArchiveFileWriter() {}

wxArchive& CArchiveFileWriter::Archive() {
  if (!m_archive) m_archive.reset(new wxArchive(m_out.Stream(), 1, wxEmptyString));
  return *m_archive;
}

bool CArchiveFileWriter::Commit(const char* tag, const wxString& noCause) {
  wxString why;
  if (!Archive().IsArchiveOk() || !m_out.Commit(&why)) {
    AppLogLine(tag, 0, wxString::Format("ERROR: %s not written: %s.", m_path,
                                        why.empty() ? noCause : why));
    return false;
  }
  return true;
}
