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

// Bytes read whole, as a stream that reports a read cut short as the end of
// the stream, as a file's stream does: a record cut short reads as damage.
class CBytesInputStream : public wxInputStream {
 public:
  explicit CBytesInputStream(const std::string& bytes) : m_bytes(bytes) {}
  wxFileOffset GetLength() const override { return (wxFileOffset)m_bytes.size(); }

 protected:
  size_t OnSysRead(void* buffer, size_t size) override;

 private:
  const std::string& m_bytes;
  size_t m_pos = 0;
};

// A store of archived records read back: the archive is open when the file
// exists and could be read whole as the data folder's readers read (never
// through a link, never waiting on a FIFO or a device, at most `limit`
// bytes). A file that is there but was refused is named in the log under
// `tag` and settled (SettleUnreadFile): one that is not the user's is set
// aside; the user's own, refused for a moment, stays as it is (Unread()),
// and its store must not be written from what was read of it, which is
// nothing. Why() names it and the cause. Without `setAside`, what is not the
// user's is left where it is, for the caller to keep aside its own way.
class CArchiveFileReader {
 public:
  CArchiveFileReader(const wxFileName& file, const wxString& tag, int64_t limit = kDataFileLimit,
                     bool setAside = true);
  ~CArchiveFileReader();

  bool Exists() const { return m_exists; }
  bool Refused() const { return m_exists && !m_in; }
  // Refused, and still where it was: the user's own file refused for a
  // moment, or one that could not be set aside. No writer replaces it.
  bool Unread() const { return Refused() && (m_settled == UnreadFile::Kept || m_settled == UnreadFile::Stuck); }
  // Refused, and set aside ("" when it was not).
  const wxString& Aside() const { return m_aside; }
  const wxString& Why() const { return m_why; }
  // What was read (empty when it was refused).
  const std::string& Bytes() const { return m_bytes; }
  bool IsOk() const;
  wxInputStream& Stream();
  wxArchive& Archive();

 private:
  bool m_exists = false;
  UnreadFile m_settled = UnreadFile::Missing;
  wxString m_why, m_aside;
  std::string m_bytes;
  std::unique_ptr<CBytesInputStream> m_in;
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
