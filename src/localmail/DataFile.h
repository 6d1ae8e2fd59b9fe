// Writing a file so that readers see either the old or the whole new content:
// the bytes go to a hidden temporary file in the same folder, which is renamed
// over the target only when everything was written. New files are owner-only.
#pragma once

#include <wx/filename.h>
#include <wx/stream.h>
#include <wx/string.h>

#include <memory>
#include <string>

class wxFile;
class wxFileOutputStream;

class CDataFileWriter {
 public:
  explicit CDataFileWriter(const wxFileName& target);
  ~CDataFileWriter();  // an uncommitted temporary file is removed

  bool IsOk() const;
  wxOutputStream& Stream();
  // Closes the temporary file and renames it over the target; false (and the
  // target unchanged) when anything failed. `why` tells the cause.
  bool Commit(wxString* why = nullptr);

 private:
  wxString m_target, m_temp;
  std::unique_ptr<wxFile> m_file;
  std::unique_ptr<wxFileOutputStream> m_stream;
  bool m_committed = false;
  wxString m_why;
};

// The whole byte string into `path` through CDataFileWriter.
bool WriteFileWhole(const wxString& path, const std::string& bytes, wxString* why = nullptr);
