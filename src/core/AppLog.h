// The application log: one line per event, "%s[%d] %s %s\n" (source tag, socket
// descriptor, local time, text), appended and flushed under one lock.
#pragma once

#include <wx/string.h>
#include <wx/thread.h>

#include <cstdint>
#include <string>
#include <vector>

extern wxMutex g_mtx_CIPGlue_CMailLog;

// One log line as bytes, "%s[%d] %s %s\n" with the local time now; an empty
// tag is written as "CMail".
std::string AppLogFormat(const wxString& tag, int fd, const wxString& text);
// Lines of one moment (one look at the clock for them all), as bytes.
std::string AppLogFormat(const wxString& tag, int fd, const std::vector<wxString>& texts);
// Appends one line to the application log of the data folder. Returns false
// when the log cannot be opened.
bool AppLogLine(const wxString& tag, int fd, const wxString& text);
// Empties the application log (the first transfer after start does this).
void AppLogTruncate();

// ---- The run's first session ----
// The first session of a run begins the application log anew, and keeps in
// it what this run logged before (its start's lines above all: a refusal met
// at start that has passed since is named nowhere else). BeginRunLog empties
// the log open for appending as `fd` and writes those lines back (the first
// kRunLinesLimit bytes of them, then a line that says how many more there
// were); from then on nothing more is kept. The caller holds
// g_mtx_CIPGlue_CMailLog. False (errno tells why) when the log could not be
// emptied.
bool BeginRunLog(int fd);
constexpr size_t kRunLinesLimit = 256 << 10;
// A new run begins: what was kept is forgotten, and lines are kept again
// until its first session (a test's environment starts one).
void AppLogBeginRun();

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
