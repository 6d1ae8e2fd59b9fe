// The application log: one line per event, "%s[%d] %s %s\n" (source tag, socket
// descriptor, local time, text), appended and flushed under one lock.
#pragma once

#include <wx/string.h>
#include <wx/thread.h>

#include <string>

extern wxMutex g_mtx_CIPGlue_CMailLog;

// One log line as bytes, "%s[%d] %s %s\n" with the local time now; an empty
// tag is written as "CMail".
std::string AppLogFormat(const wxString& tag, int fd, const wxString& text);
// Appends one line to the application log of the data folder. Returns false
// when the log cannot be opened.
bool AppLogLine(const wxString& tag, int fd, const wxString& text);
// Empties the application log (the first transfer after start does this).
void AppLogTruncate();
// The full path of the application log.
wxString AppLogPath();
