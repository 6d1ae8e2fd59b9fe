// The application log: one line per event, "%s[%d] %s %s\n" (source tag, socket
// descriptor, local time, text), appended and flushed under one lock.
#pragma once

#include <wx/string.h>
#include <wx/thread.h>

#include <cstdint>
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

// ---- Logs emptied in place ----
// A log is emptied where it stands, never replaced: other writers may hold it
// open and go on writing into it. Its length alone cannot tell a follower
// that it began again (by its next look it may be longer than before), so
// whoever empties a log a monitor follows does it here, and the follower asks
// LogEmptyings before and after each read.
// Empties the log open for writing as `fd`. False (errno tells why) when it
// cannot be emptied.
bool EmptyOpenLog(int fd);
// How often the file open as `fd` (whatever name reached it) was emptied by
// EmptyOpenLog in this process; odd while an emptying is under way.
uint64_t LogEmptyings(int fd);
// The full path of the application log.
wxString AppLogPath();
