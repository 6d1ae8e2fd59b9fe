/*
 * Writes data files through a durable writer and reads archive files whole into memory.
 * CDurableStream adapts CDurableFile to a wxOutputStream and refuses any write that would take the
 * file past kDataFileLimit; CDataFileWriter owns both and commits only if the stream stayed ok.
 * CArchiveFileReader reads the file's bytes once and serves them to a wxArchive from memory, or
 * records why it could not and may set the file aside. CArchiveFileWriter builds its archive over
 * a data file writer on first use.
 */
#include "localmail/DataFile.h"

#include "core/AppLog.h"
#include "core/Archive.h"
#include "core/FileIO.h"


#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The data file's bytes as a stream, written straight to the durable
// writer's temporary file.
class CDurableStream : public wxOutputStream {
 public:
  explicit CDurableStream(CDurableFile& file) : m_file(file) {
    // A temporary file that did not open puts the stream in error at once, so IsOk is false before
    // any write.
    if (file.Fd() < 0) m_lasterror = wxSTREAM_WRITE_ERROR;
  }

 protected:
  size_t OnSysWrite(const void* buffer, size_t size) override {
    // The data files' readers take at most kDataFileLimit bytes: a file the
    // program could not read again is never written.
    if (size > (size_t)kDataFileLimit - std::min(m_written, (size_t)kDataFileLimit)) {
      m_tooLarge = true;
      m_lasterror = wxSTREAM_WRITE_ERROR;
      return 0;
    }
    if (m_file.Fd() < 0 || !m_file.Write(static_cast<const char*>(buffer), size)) {
      m_lasterror = wxSTREAM_WRITE_ERROR;
      return 0;
    }
    m_written += size;
    return size;
  }

 public:
  bool TooLarge() const { return m_tooLarge; }

 private:
  CDurableFile& m_file;
  size_t m_written = 0;
  bool m_tooLarge = false;
};
}  // namespace

CDataFileWriter::CDataFileWriter(const wxFileName& target)
    : m_target(target.GetFullPath()), m_file(new CDurableFile(m_target)), m_stream(new CDurableStream(*m_file)) {}

CDataFileWriter::~CDataFileWriter() {}  // the durable writer removes an uncommitted temporary file

bool CDataFileWriter::IsOk() const { return m_file->Fd() >= 0 && m_stream->IsOk(); }

wxOutputStream& CDataFileWriter::Stream() { return *m_stream; }

bool CDataFileWriter::Commit(wxString* why) { return Finish(nullptr, why); }

bool CDataFileWriter::CommitNew(const std::function<wxString()>& fresh, wxString* why) { return Finish(&fresh, why); }

bool CDataFileWriter::Finish(const std::function<wxString()>* fresh, wxString* why) {
  wxString cause;
  // Short-circuit: a failed stream never reaches the durable writer's commit.
  bool ok = m_stream->IsOk() && m_file->Commit(&cause, fresh);
  if (!ok && static_cast<CDurableStream&>(*m_stream).TooLarge()) {
    cause = wxString::Format("%s would be larger than the %lld bytes its reader takes; it keeps what it held",
                             m_target, (long long)kDataFileLimit);
  } else if (!ok && cause.empty()) {
    // The stream failed: the durable writer is told nothing more, and its
    // temporary file goes with it.
    cause = m_file->Why().empty() ? wxString::Format("cannot write %s", m_file->TempPath()) : m_file->Why();
  }
  // m_target takes the target the durable writer reports after committing.
  if (ok) m_target = m_file->Target();
  if (why) *why = ok ? wxString() : cause;
  return ok;
}

bool WriteFileWhole(const wxString& path, const std::string& bytes, wxString* why) {
  CDataFileWriter w{wxFileName(path)};
  // Empty bytes skip the write but still go to Commit.
  if (w.IsOk() && !bytes.empty()) w.Stream().Write(bytes.data(), bytes.size());
  if (w.IsOk() && w.Stream().LastWrite() != bytes.size() && !bytes.empty()) {
    if (why) *why = wxString::Format("cannot write %s", path);
    return false;
  }
  return w.Commit(why);
}

size_t CBytesInputStream::OnSysRead(void* buffer, size_t size) {
  // n never passes the bytes left: with 10 bytes, position 8 and 4 asked, 2 are copied and the
  // stream reports EOF.
  size_t n = std::min(size, m_bytes.size() - m_pos);
  memcpy(buffer, m_bytes.data() + m_pos, n);
  m_pos += n;
  m_lasterror = n < size ? wxSTREAM_EOF : wxSTREAM_NO_ERROR;
  return n;
}

CArchiveFileReader::CArchiveFileReader(const wxFileName& file, const wxString& tag, int64_t limit, bool setAside) {
  const wxString path = file.GetFullPath();
  if (ReadDataFile(path, m_bytes, tag, limit)) {
    m_exists = true;
    m_in.reset(new CBytesInputStream(m_bytes));
    m_archive.reset(new wxArchive(*m_in, 0, wxEmptyString));
    return;
  }
  // errno is saved before lstat can change it.
  const int err = errno;
  // A folder at the name is no file, as it always was: nothing to read or
  // set aside.
  struct stat st;
  // For a missing file or a folder, m_exists stays false and m_why stays empty.
  if (err == ENOENT || (::lstat(PathBytes(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return;
  m_why = RefusedFileText(path, err, limit);
  m_exists = true;
  // Unless setting aside is asked for, a file NotTheUsersFile flags keeps m_why, keeps m_exists
  // true, and is left where it is.
  if (!setAside && NotTheUsersFile(path, limit)) return;
  m_settled = SettleUnreadFile(tag, path, err, m_why, limit, false, &m_aside);
  // Only a settled outcome of Missing clears m_exists.
  m_exists = m_settled != UnreadFile::Missing;
}

CArchiveFileReader::~CArchiveFileReader() {}

bool CArchiveFileReader::IsOk() const { return m_archive != nullptr; }
// Both dereference their pointers unchecked, so call them only when IsOk is true.
wxInputStream& CArchiveFileReader::Stream() { return *m_in; }
wxArchive& CArchiveFileReader::Archive() { return *m_archive; }

CArchiveFileWriter::CArchiveFileWriter(const wxFileName& target) : m_path(target.GetFullPath()), m_out(target) {}

CArchiveFileWriter::~CArchiveFileWriter() {}

wxArchive& CArchiveFileWriter::Archive() {
  // Created on the first call, so Commit creates one even when nothing was written.
  if (!m_archive) m_archive.reset(new wxArchive(m_out.Stream(), 1, wxEmptyString));
  return *m_archive;
}

bool CArchiveFileWriter::Commit(const char* tag, const wxString& noCause) {
  wxString why;
  if (!Archive().IsArchiveOk() || !m_out.Commit(&why)) {
    // noCause stands in the log when the archive failed or the commit gave no reason.
    AppLogLine(tag, 0, wxString::Format("ERROR: %s not written: %s.", m_path,
                                        why.empty() ? noCause : why));
    return false;
  }
  return true;
}
