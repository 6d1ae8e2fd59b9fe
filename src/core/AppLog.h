// The application log: one line per event, "%s[%d] %s %s\n" (source tag, socket
// descriptor, local time, text), appended and flushed under one lock.
#pragma once

#include <wx/string.h>
#include <wx/thread.h>

extern wxMutex g_mtx_CIPGlue_CMailLog;

// Appends one line to the application log of the data folder. Returns false
// when the log cannot be opened.
bool AppLogLine(const wxString& tag, int fd, const wxString& text);
// Empties the application log (the first transfer after start does this).
void AppLogTruncate();
// The full path of the application log.
wxString AppLogPath();
