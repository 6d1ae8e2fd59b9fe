// Writing a file so that readers see either the old or the whole new content:
// the bytes go through the durable writer (CDurableFile): a hidden temporary
// file in the same folder, made exclusively (never through a link), flushed
// and renamed over the target only when everything was written, then the
// folder flushed. New files are owner-only.
#pragma once

#include "core/FileIO.h"

#include <wx/filename.h>
#include <wx/stream.h>
#include <wx/string.h>

#include <functional>
#include <memory>
#include <string>

class wxArchive;
class wxFileInputStream;

class CDataFileWriter {
 public:
  explicit CDataFileWriter(const wxFileName& target);
  ~CDataFileWriter();  // an uncommitted temporary file is removed

  bool IsOk() const;
  wxOutputStream& Stream();
  // Closes the temporary file and renames it over the target; false (and the
  // target unchanged) when anything failed. `why` tells the cause.
  bool Commit(wxString* why = nullptr);
  // The same for a new file, which never replaces another: while the name
  // tried is taken, the next one `fresh` gives is tried. Target() tells the
  // name it took.
  bool CommitNew(const std::function<wxString()>& fresh, wxString* why = nullptr);
  const wxString& Target() const { return m_target; }

 private:
  bool Finish(const std::function<wxString()>* fresh, wxString* why);

  wxString m_target;
  std::unique_ptr<CDurableFile> m_file;
  std::unique_ptr<wxOutputStream> m_stream;
};

// The whole byte string into `path` through CDataFileWriter.
bool WriteFileWhole(const wxString& path, const std::string& bytes, wxString* why = nullptr);

// A store of archived records read back: the archive is open when the file
// exists and could be read whole as the data folder's readers read (never
// through a link, never waiting on a FIFO or a device, at most `limit` bytes).
// A file that is there but was refused is treated by the caller as damaged:
// Why() names it and the cause.
class CArchiveFileReader {
 public:
  explicit CArchiveFileReader(const wxFileName& file, int64_t limit = kDataFileLimit);
  ~CArchiveFileReader();

  bool Exists() const { return m_exists; }
  bool Refused() const { return m_exists && !m_in; }
  const wxString& Why() const { return m_why; }
  // What was read (empty when it was refused).
  const std::string& Bytes() const { return m_bytes; }
  bool IsOk() const;
  wxInputStream& Stream();
  wxArchive& Archive();

 private:
  bool m_exists = false;
  wxString m_why;
  std::string m_bytes;
  std::unique_ptr<wxFileInputStream> m_in;
  std::unique_ptr<wxArchive> m_archive;
};

// A store of archived records written whole through CDataFileWriter. The
// archive (version 1, no header text) begins when first asked for.
class CArchiveFileWriter {
 public:
  explicit CArchiveFileWriter(const wxFileName& target);
  ~CArchiveFileWriter();

  bool IsOk() const { return m_out.IsOk(); }
  wxArchive& Archive();
  // Commits the file; on failure logs "ERROR: <file> not written: <why>." under
  // `tag` (`noCause` standing in for an empty cause) and returns false.
  bool Commit(const char* tag, const wxString& noCause = wxEmptyString);

 private:
  wxString m_path;
  CDataFileWriter m_out;
  std::unique_ptr<wxArchive> m_archive;
};
