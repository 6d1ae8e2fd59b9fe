// Received tracking reports: the track carried uuencoded in a robot mail is
// decoded into "Report.trk" in the data folder and opened as [Tracking] RunTrack says.
#pragma once

#include <wx/filename.h>
#include <wx/string.h>
#include <cstdint>
#include <cstdio>

class CRegistry;

// The uuencode codec.
class CUU {
 public:
  CUU() {}
  virtual ~CUU() {}
  // Decodes the first uuencoded block of the input file into the output file
  // (the name on the "begin" line is not used). The block is decoded into a
  // hidden file beside the output, which it replaces only once it is whole:
  // without a block, and with a block refused (damaged, larger than a track
  // file may be or with a longer line than its reader takes, not written
  // whole), the output is left as it was. False, `why` (when given) saying
  // why in words, when nothing was decoded.
  bool decode(const char* in, const char* out, wxString* why = nullptr);
  // Decodes the data lines after "begin" up to and including the line of
  // count 0. A line that holds fewer characters than its count needs is
  // damaged, and so is data that would decode into more than `limit` bytes or
  // into a line (up to its LF) longer than kTrackLineLimit bytes: each stops
  // the decoding (false, `why` saying which).
  bool decode(FILE* in, FILE* out, int64_t limit, wxString* why = nullptr);
  // Writes the first n (at most 3) bytes of one group of four characters.
  void outdec(const char* p, FILE* out, int n);
  // Replaces text with the uuencoded form of the data under the file name part of name.
  void encode(wxString& text, const unsigned char* data, long length, const wxString& name);
  int fr(FILE* fd, char* buf, int cnt);
  const char* index(const char* sp, char c);
};

class CTrackReport {
 public:
  CTrackReport();
  virtual ~CTrackReport();
  // Decodes the report in a received mail file into "Report.trk"; false, with
  // `why` in words, when the report is refused ("Report.trk" then keeps the
  // last good report).
  bool decode(const char* mailPath, wxString* why = nullptr);
  // Opens the report as [Tracking] RunTrack says (0: nothing, true). Only a
  // report that reads as a track file is opened, the KML only when it was
  // written whole. The desktop's programs (the report as plain text, the KML)
  // start in the background (OpenInBackground), never through the desktop's
  // opener: the report only when the desktop takes it for plain text (it
  // picks the program for "Report.trk" from its content); what nothing could
  // show is said in a notice. A program of the mode starts from the main
  // thread, and its failure is the result.
  bool Launch();
  bool LaunchLastReport();
  // Launch in two steps, for a caller that keeps the report's files to itself
  // under a lock it must not hold while the main thread starts the viewer.
  // PrepareLaunch reads and writes the files and chooses what to start (false:
  // nothing is to be opened, and the log says why); StartPrepared starts it.
  bool PrepareLaunch();
  bool StartPrepared();
  wxFileName GetReportPath() const { return m_ReportPath; }

 private:
  bool PrepareLastReport();

  CRegistry* m_Reg;
  wxFileName m_ReportPath;
  bool m_Prepared = false;  // a launch is chosen
  // What is started: the mode's program, or the desktop's for the report
  // as text, or for the KML map (m_Args holds the file then).
  enum { OPEN_PROGRAM, OPEN_TEXT, OPEN_MAP } m_Open = OPEN_PROGRAM;
  wxString m_Program, m_Args, m_Dir;
};
