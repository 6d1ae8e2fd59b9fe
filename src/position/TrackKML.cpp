#include "position/TrackKML.h"
#include "core/Bytes.h"
#include "core/FileIO.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#define DOT_HOST "http://track.zenthar-sat.example/pics/dots/"

const trackColor trackColors[16] = {
    {255, 140, 57, DOT_HOST "orange.gif"},     {242, 6, 0, DOT_HOST "red.gif"},
    {35, 108, 255, DOT_HOST "blue.gif"},       {225, 196, 0, DOT_HOST "gold.gif"},
    {148, 0, 0, DOT_HOST "brick.gif"},         {169, 255, 57, DOT_HOST "light_green.gif"},
    {85, 149, 1, DOT_HOST "drk_green.gif"},    {143, 207, 159, DOT_HOST "med_green.gif"},
    {113, 247, 255, DOT_HOST "teal_blue.gif"}, {138, 105, 232, DOT_HOST "purple.gif"},
    {212, 212, 212, DOT_HOST "silver.gif"},    {83, 83, 83, DOT_HOST "drk_gray.gif"},
    {67, 49, 42, DOT_HOST "brown.gif"},        {191, 0, 242, DOT_HOST "magenta.gif"},
    {255, 246, 122, DOT_HOST "bright_yellow.gif"}, {68, 51, 43, DOT_HOST "olive.gif"},
};

namespace {
const char kHeader[] = "EXTENDED YOTREPS";

// What a name keeps: tab and the characters from U+0020 up that XML 1.0
// allows (not the surrogates, U+FFFE or U+FFFF). Other control characters
// have no place in a name, though XML allows LF and CR.
bool KeptInName(wxUint32 c) {
  if (c < 0x20) return c == '\t';
  return c <= 0xD7FF || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Names come from the server's file: they must not break the document, which
// says it is UTF-8. A name that is not UTF-8 is read as Latin-1; what the
// document may not hold is dropped.
std::string XmlEscape(const char* text) {
  wxString out;
  for (wxUniChar c : TextFromBytes(text)) {
    switch (c.GetValue()) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (KeptInName(c.GetValue())) out += c;
    }
  }
  return Utf8(out);
}

// Reads one line whole, its LF kept, into `line` (room for kTrackLineLimit
// bytes and a NUL); false at the end of the file. A longer line is read to its
// end and `fits` cleared: none of it is taken, so no piece of it passes for a
// line of its own.
bool ReadTrackLine(FILE* in, char* line, bool& fits) {
  size_t n = 0;
  bool any = false;
  fits = true;
  int c;
  while ((c = getc(in)) != EOF) {
    any = true;
    if (n < kTrackLineLimit)
      line[n++] = (char)c;
    else
      fits = false;
    if (c == '\n') break;
  }
  line[n] = '\0';
  return any;
}

int SubInt(const char* field, int offset, int length) {
  char buf[16];
  return atoi(parse(field, offset, length, buf));
}
}  // namespace

char* trim(char* text) {
  if (!text) return nullptr;
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
  return text;
}

char* parse(const char* source, int offset, int length, char* destination) {
  if (!source || !destination || length <= 0) return destination;
  // A field shorter than the positions read from it gives an empty sub-field.
  size_t avail = strlen(source);
  int i = 0;
  if ((size_t)offset < avail)
    for (; i < length && source[offset + i]; ++i) destination[i] = source[offset + i];
  destination[i] = '\0';
  return destination;
}

FILE* OpenTrackStream(const char* path, const char* how, int64_t limit) {
  if (!path) return nullptr;
  const wxString name(path, *wxConvFileName);
  const bool write = how[0] == 'w';
  int fd = write ? OpenFileToWrite(name, O_WRONLY | O_CREAT | O_TRUNC) : OpenDataFile(name, "Tracking", limit);
  FILE* f = fd < 0 ? nullptr : fdopen(fd, how);
  if (!f && fd >= 0) ::close(fd);
  return f;
}

trackList* parseTrackFile(const char* path, const char* nameFilter) {
  FILE* in = OpenTrackStream(path, "r");
  if (!in) return nullptr;
  trackList* list = (trackList*)calloc(1, sizeof(trackList));
  if (!list) {
    fclose(in);
    return nullptr;
  }
  char line[kTrackLineLimit + 1];
  bool fits;
  if (!ReadTrackLine(in, line, fits)) {
    free(list);
    fclose(in);
    return nullptr;
  }
  size_t filterLen = nameFilter ? strlen(nameFilter) : 0;
  while (ReadTrackLine(in, line, fits)) {
    if (!fits || strlen(line) <= 54) continue;
    // Fields are the non-empty pieces between "|" separators.
    std::vector<char*> pieces;
    char* save = nullptr;
    for (char* p = strtok_r(line, "|", &save); p; p = strtok_r(nullptr, "|", &save)) pieces.push_back(p);
    if (pieces.size() < 7) continue;
    int id = atoi(pieces[0]);
    char name[12];
    const char* field = trim(pieces[1]);
    size_t cut = strlen(parse(field, 0, 11, name));
    // A UTF-8 name is cut between two characters, never inside one.
    if (IsValidUtf8(field, strlen(field)))
      while (cut > 0 && ((unsigned char)field[cut] & 0xC0) == 0x80) name[--cut] = '\0';
    if (nameFilter && strncmp(name, nameFilter, filterLen) != 0) continue;
    if (id <= 0) continue;
    trackRecord* grown = (trackRecord*)realloc(list->records, sizeof(trackRecord) * (list->count + 1));
    if (!grown) continue;
    list->records = grown;
    trackRecord& r = grown[list->count];
    memset(&r, 0, sizeof r);
    r.id = id;
    strcpy(r.name, name);
    const char* date = pieces[2];
    r.time.tm_mday = SubInt(date, 0, 2);
    r.time.tm_mon = SubInt(date, 3, 2);
    r.time.tm_year = SubInt(date, 6, 4);
    const char* tim = pieces[3];
    r.time.tm_hour = SubInt(tim, 0, 2);
    r.time.tm_min = SubInt(tim, 2, 2);
    const char* pos = pieces[4];
    size_t plen = strlen(pos);
    float lat = (float)SubInt(pos, 0, 2) + (float)SubInt(pos, 3, 2) / 60.0f;
    if (plen > 6 && pos[6] == 'S') lat = -lat;
    float lon = (float)SubInt(pos, 8, 3) + (float)SubInt(pos, 12, 2) / 60.0f;
    if (plen > 15 && pos[15] == 'W') lon = -lon;
    r.latitude = lat;
    r.longitude = lon;
    r.course = atoi(pieces[5]);
    r.speed = (float)atof(pieces[6]);
    list->count++;
  }
  fclose(in);
  return list;
}

bool isTrackFile(const char* path) {
  FILE* in = OpenTrackStream(path, "rb");
  if (!in) return false;
  char line[32];
  bool header = fgets(line, sizeof line, in) != nullptr;
  fclose(in);
  const size_t n = sizeof kHeader - 1;
  if (!header || strncmp(line, kHeader, n) != 0) return false;
  if (strcmp(line + n, "\n") != 0 && strcmp(line + n, "\r\n") != 0) return false;
  trackList* list = parseTrackFile(path, nullptr);
  bool records = list && list->count > 0;
  freeTrackList(list);
  return records;
}

void freeTrackList(trackList* list) {
  if (!list) return;
  free(list->records);
  free(list);
}

int compareTracks(const void* a, const void* b) {
  const trackRecord* x = (const trackRecord*)a;
  const trackRecord* y = (const trackRecord*)b;
  int c = strcmp(x->name, y->name);
  if (c) return c;
  if (x->time.tm_year != y->time.tm_year) return x->time.tm_year < y->time.tm_year ? -1 : 1;
  if (x->time.tm_mon != y->time.tm_mon) return x->time.tm_mon < y->time.tm_mon ? -1 : 1;
  if (x->time.tm_mday != y->time.tm_mday) return x->time.tm_mday < y->time.tm_mday ? -1 : 1;
  if (x->time.tm_hour != y->time.tm_hour) return x->time.tm_hour < y->time.tm_hour ? -1 : 1;
  if (x->time.tm_min != y->time.tm_min) return x->time.tm_min < y->time.tm_min ? -1 : 1;
  return 0;
}

void writeHeader(FILE* out) {
  fputs("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n", out);
  fputs("<kml xmlns=\"http://earth.google.com/kml/2.1\">\n", out);
  fputs("<Folder>\n", out);
}

void writeFooter(FILE* out) {
  fputs("</Folder>\n", out);
  fputs("</kml>\n", out);
}

void writeTrackHeader(FILE* out, const trackRecord* rec, const trackColor& color) {
  fputs("<Folder>\n", out);
  std::string name = rec ? XmlEscape(rec->name) : std::string();
  if (rec) fprintf(out, "<name>%s</name>\n", name.c_str());
  fputs("<Placemark>\n", out);
  if (rec) fprintf(out, "<name>%s Track</name>\n", name.c_str());
  fputs("<Style>\n<LineStyle>\n", out);
  fprintf(out, "<color>%02x%02x%02x%02x</color>\n", 255, color.blue & 0xFF, color.green & 0xFF,
          color.red & 0xFF);
  fputs("<width>2</width>\n</LineStyle>\n</Style>\n<LineString>\n<coordinates>\n", out);
}

void writeTrack(FILE* out, const trackRecord* rec) {
  if (!rec) return;
  fprintf(out, "%f,%f,0\n", rec->longitude, rec->latitude);
}

void writeTrackFooter(FILE* out, const trackList* list, const trackColor& color, int first, int last) {
  fputs("</coordinates>\n</LineString>\n</Placemark>\n", out);
  if (list)
    for (int i = first; i <= last && i < list->count; ++i) {
      bool newest = i == last;
      writeTrackMark(out, &list->records[i], color, newest ? 0.75f : 0.5f, newest);
    }
  fputs("</Folder>\n", out);
}

void writeTrackMark(FILE* out, const trackRecord* rec, const trackColor& color, float scale, bool visible) {
  if (!rec) return;
  fputs("<Placemark>\n", out);
  fprintf(out, "<name>%s on %04d-%02d-%02d %02d:%02d:%02d</name>\n", XmlEscape(rec->name).c_str(),
          rec->time.tm_year, rec->time.tm_mon, rec->time.tm_mday, rec->time.tm_hour, rec->time.tm_min,
          rec->time.tm_sec);
  fputs("<Style>\n<IconStyle>\n", out);
  fprintf(out, "<scale>%f</scale>\n", scale);
  fputs("<Icon>\n", out);
  fprintf(out, "<href>%s</href>\n", XmlEscape(color.href).c_str());
  fputs("</Icon>\n</IconStyle>\n</Style>\n", out);
  char pos[64];
  formattedPosition(rec->latitude, rec->longitude, pos);
  fprintf(out, "<visibility>%s</visibility><description>%s COG: %03u SOG: %.1f</description><Point>\n",
          visible ? "TRUE" : "FALSE", pos, (unsigned)rec->course, rec->speed);
  fprintf(out, "<coordinates>%f,%f,0</coordinates>\n", rec->longitude, rec->latitude);
  fputs("</Point>\n</Placemark>\n", out);
}

void formattedPosition(float latitude, float longitude, char* buffer) {
  if (!buffer) return;
  double la = std::fabs((double)latitude), lo = std::fabs((double)longitude);
  int lad = (int)la, lod = (int)lo;
  snprintf(buffer, 44, "LAT: %02d %3.0f %c LON: %03d %3.0f %c", lad, (la - lad) * 60.0,
           latitude >= 0 ? 'N' : 'S', lod, (lo - lod) * 60.0, longitude >= 0 ? 'E' : 'W');
}

namespace {
bool WriteKMLTo(FILE* out, trackList* list) {
  writeHeader(out);
  const char* current = "";
  int color = 0, first = 0;
  for (int i = 0; i < list->count; ++i) {
    const trackRecord* r = &list->records[i];
    if (i == 0 || strcmp(r->name, current) != 0) {
      if (i != 0) {
        writeTrackFooter(out, list, trackColors[color], first, i - 1);
        color = (color + 1) % 16;
      }
      writeTrackHeader(out, r, trackColors[color]);
      current = r->name;
      first = i;
    }
    writeTrack(out, r);
  }
  writeTrackFooter(out, list, trackColors[color], first, list->count - 1);
  writeFooter(out);
  // A document the disk refused in part is a failure, not a success.
  return fflush(out) == 0 && !ferror(out);
}
}  // namespace

int writeKML(const char* path, trackList* list) {
  if (!list || list->count <= 0) return 0;
  if (!path) return WriteKMLTo(stdout, list) ? 1 : 0;
  // What stands at the map's name and is no file of ours (a link, a FIFO, a
  // folder) is left where it is.
  struct stat st;
  if (::lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) return 0;
  // Written whole beside the last map, which it then replaces: a viewer that
  // opens the map meanwhile (it starts on its own) reads one map whole.
  // The map shows the boat's positions: the owner's alone, as the report is.
  CDurableFile file(wxString(path, *wxConvFileName));
  if (file.Fd() < 0) return 0;
  // Through the file's own writer, as every data file is written.
  cookie_io_functions_t io{};
  io.write = [](void* cookie, const char* p, size_t n) -> ssize_t {
    return static_cast<CDurableFile*>(cookie)->Write(p, n) ? (ssize_t)n : -1;
  };
  FILE* out = fopencookie(&file, "w", io);
  if (!out) return 0;
  bool ok = WriteKMLTo(out, list);
  ok = fclose(out) == 0 && ok;
  return ok && file.Commit() ? 1 : 0;
}

int trkKML(const char* in, const char* out, const char* nameFilter) {
  if (!in) return 0;
  trackList* list = parseTrackFile(in, nameFilter);
  if (!list) return 0;
  int written = 0;
  if (list->count > 0) {
    qsort(list->records, list->count, sizeof(trackRecord), compareTracks);
    if (writeKML(out, list) == 1) written = list->count;
  }
  freeTrackList(list);
  return written;
}
