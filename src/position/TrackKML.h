// Track files ("EXTENDED YOTREPS": one reported position a line, fields split by
// "|") and their conversion into a KML 2.1 document, one folder per vessel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

// What a track file may hold: the readers below refuse a larger one, so a
// report is never written larger either.
constexpr int64_t kTrackFileLimit = int64_t(64) << 20;
// The most bytes one line of a track file holds, its line end included. The
// reader skips a longer line whole, and the decoder refuses a report that
// holds one: a line read in pieces would give records that no report holds.
constexpr size_t kTrackLineLimit = 511;

struct trackRecord {
  int id;
  char name[12];
  struct tm time;  // month 1 to 12 and the full year, as the file holds them
  float latitude;
  float longitude;
  int course;
  float speed;
};

struct trackList {
  int count;
  trackRecord* records;
};

struct trackColor {
  int red, green, blue;
  char href[256];
};

extern const trackColor trackColors[16];

// Removes trailing blanks in place; returns its argument.
char* trim(char* text);
// Copies at most length characters from source + offset into destination and
// ends it with a NUL; stops early at the end of the source text.
char* parse(const char* source, int offset, int length, char* destination);
// A file of the data folder (a received mail, a track, its KML document) as a
// stream: to read ("r"), a regular file of at most kTrackFileLimit bytes, never
// through a link and never waiting on a FIFO (a refused one is named in the
// application log); to write ("w"), made or emptied the same way. Null when
// it cannot be had.
// `limit` bounds what is read (a received mail is larger than the track it
// carries).
FILE* OpenTrackStream(const char* path, const char* how, int64_t limit = kTrackFileLimit);
// Reads a track file; null when it cannot be opened, holds no line, or memory runs out.
trackList* parseTrackFile(const char* path, const char* nameFilter);
// True when the file reads as a track: the header line first, then at least one
// record that the reader accepts.
bool isTrackFile(const char* path);
void freeTrackList(trackList* list);
int compareTracks(const void* a, const void* b);

void writeHeader(FILE* out);
void writeFooter(FILE* out);
void writeTrackHeader(FILE* out, const trackRecord* rec, const trackColor& color);
void writeTrack(FILE* out, const trackRecord* rec);
void writeTrackFooter(FILE* out, const trackList* list, const trackColor& color, int first, int last);
void writeTrackMark(FILE* out, const trackRecord* rec, const trackColor& color, float scale, bool visible);
// "LAT: %02d %3.0f %c LON: %03d %3.0f %c" into buffer (at least 44 characters).
void formattedPosition(float latitude, float longitude, char* buffer);
// 1 when the whole document was written, else 0 (null path: standard output).
// A file replaces the one at its name once it is whole; what is there and is
// no regular file is left and nothing is written.
int writeKML(const char* path, trackList* list);
// Reads, sorts and writes; the number of records written, 0 when nothing was written.
int trkKML(const char* in, const char* out, const char* nameFilter);
