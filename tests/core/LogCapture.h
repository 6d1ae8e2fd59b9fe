// Records the errors that reach the toolkit's log while it lives.
#pragma once

#include <wx/log.h>
#include <vector>

class LogCapture : public wxLog {
 public:
  LogCapture() { m_old = wxLog::SetActiveTarget(this); }
  ~LogCapture() override { wxLog::SetActiveTarget(m_old); }
  std::vector<wxString> errors;
  std::vector<wxString> all;

 protected:
  void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
    if (level == wxLOG_Error) errors.push_back(msg);
    all.push_back(msg);
  }

 private:
  wxLog* m_old;
};
