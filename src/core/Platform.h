// Platform helpers: folder copy, application folder, serial ports, launching
// files and pages, the Bonjour helper and socket shims (Linux layer).
//
// Files and pages open through the desktop opener ("xdg-open"); programs start
// with an argument vector, never through a shell. The opener, the helper tool
// and the system folders can be replaced (tests do).
#pragma once

#include "core/BackgroundOpens.h"

#include <functional>
#include <string>

#include <wx/string.h>
#include <wx/arrstr.h>

// Copies the folder tree at source into target: missing folders are made,
// existing files overwritten (or, with overwrite false, left as they are). An
// empty source copies nothing; symbolic links to folders are not followed.
// What it makes is owner-only (the copies keep the owner's execute right):
// both trees it copies into hold mail and account data. The target paths of
// the files written are added to *copied when given.
// Returns false when anything failed; *failed (when given) then names the
// first file or folder that failed and why. With `accept`, a file is copied
// only when it accepts the bytes read (else `why` is logged and it is not
// copied).
bool wxCopyDir(const wxString& source, const wxString& target, bool overwrite = true,
               wxArrayString* copied = nullptr, wxString* failed = nullptr,
               const std::function<bool(const wxString& from, const std::string& bytes, wxString& why)>& accept = {});

// The application folder: the environment variable's value, else the folder
// of an absolute argv[0], else of cwd/argv[0] (or cwd/app.app/Contents/MacOS),
// else of argv[0] found along PATH; empty when not found.
wxString wxFindAppPath(const wxString& argv0, const wxString& cwd, const wxString& appVariableName,
                       const wxString& appName);

// Serial ports from the kernel's tty class (ttyS with a real port, ttyUSB,
// ttyACM), appended as device paths. Returns 0, or the error number when the
// class folder cannot be read (the list is then left as it was).
int EnumerateSerialPorts(wxArrayString& ports);
// Empties the list, then adds "/dev/ttyp0" .. "/dev/ttypf" where they exist.
void EnumerateFreeVirtualSerialPorts(wxArrayString& ports);

// Opens each file with the desktop opener. -50 for no files; 0 when every
// opener run reported success; else the first failing opener's exit code (or -1).
int FinderLaunch(long count, const wxString* files);

// Opening files with the desktop's program for their type: the program the
// desktop names for the type (asked of "xdg-mime"), started on the files by
// "gtk-launch", once for all of them. A program that starts and ends at
// once in failure opened nothing. Never through the desktop opener, whose
// last resort is the browser. Each waits for the desktop's tools and for the
// program's first moments: a window or a mail session hands it to
// OpenInBackground (core/BackgroundOpens.h). Each program they start is the
// user's (CSpawnOptions::UsersProgram). They return 0 when a program started; -1 when the
// desktop names none; kOpenCancelled when the background opens were
// stopped; else a positive number (the last failure's result). What opened
// nothing is an error in the application log, with the reason.
enum { kOpenCancelled = -2 };
// Shows files as plain text with the desktop's program for "text/plain".
int OpenAsPlainText(const wxString& file);
// Shows mail files: with the desktop's program for mail files
// ("message/rfc822") when it names one that starts, else as plain text.
int OpenMailFiles(const wxArrayString& files);
// Shows a map in KML with the desktop's program for KML.
int OpenMapFile(const wxString& file);
// The type the desktop gives a file, as its opener decides it (by name, else
// by content), asked of "xdg-mime"; empty when it cannot tell.
wxString DesktopFileType(const wxString& file);

// The first few of the files, one after another with `separator` between,
// then how many more there are: a list of any length that a box or a log
// line can hold.
wxString SomeOfTheFiles(const wxArrayString& files, const wxString& separator);
// The words for files that nothing on the desktop could open, and `advice`.
wxString NothingCouldOpenText(const wxArrayString& files, const wxString& advice);

// Shows a page or a file in the browser: "file:", "http:" and "https:" texts
// go as they are, anything else is a path made into a "file:" URL.
// Returns whether the opener reported success.
bool wxViewHTMLFile(const wxString& text);
// Splits a line at its first blank when the part before it is an existing
// file; otherwise the whole line is the command. Always true.
bool wxSeparateCommandAndArguments(const wxString& line, wxString& command, wxString& arguments);
// HTML files go to the browser, other files with an extension to the desktop
// opener, anything else is started as a program (with its arguments when the
// text is an existing program followed by arguments). Returns the real result
// of the launch.
bool wxLaunchFile(const wxString& text, const wxString& message = wxEmptyString);
// The same for one path taken whole, blanks and all (never split): an HTML
// file to the browser, another file with an extension to the opener, else
// the program itself, without arguments.
bool LaunchPath(const wxString& path);
bool wxPlaySoundFile(const wxString& file);
bool wxViewPDFFile(const wxString& file);

class CMacHelper {
 public:
  virtual ~CMacHelper() {}
  // Pause and resume Bonjour through the helper tool, when it is installed;
  // nothing otherwise. The tool runs on its own; its result is not looked at.
  static void StopBonjour();
  static void StartBonjour();
  // Stop, a pause of one second, start.
  static void RestartBonjour();
  static bool isHelperInstalled();

  // The helper tool ("/usr/local/bin/tallorahelper" unless set).
  static void SetHelperPath(const wxString& path);
  static wxString GetHelperPath();
  // The pause of RestartBonjour in milliseconds (tests shorten it).
  static void SetRestartPauseMs(unsigned ms);
};

int OsVer();

// --- Replaceable parts of the layer (tests point them at their own files). ---
// The desktop opener: "xdg-open" unless set.
void PlatformSetOpener(const wxString& program);
wxString PlatformGetOpener();
// The text viewer's tools: the desktop's type query ("xdg-mime") and the
// starter of a desktop entry ("gtk-launch") unless set.
void PlatformSetTextViewerTools(const wxString& mimeQuery, const wxString& launcher);
// The tty class folder ("/sys/class/tty") and the device folder ("/dev").
void PlatformSetSystemFolders(const wxString& ttyClass, const wxString& dev);

// --- Socket helpers and Windows-style shims. ---
int sendTCP(int sock, const char* data, int length);
// Reads up to *length bytes (the buffer holds one more for the NUL).
int getTCP(int sock, char* buffer, int* length);
int stopTCP(int sock);
int AckSend(int sock);
int sendSMTP(int sock, char* text);
void YieldIfYouCan();
int WSACleanup();
int WSAGetLastError();
int closesocket(int fd);
char* itoa(int value, char* buffer, int radix);
void strreverse(char* first, char* last);

// Buffer sizes _splitpath fills at most (each with its NUL).
enum { _MAX_DRIVE = 3, _MAX_DIR = 256, _MAX_FNAME = 256, _MAX_EXT = 256 };
void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);
