// Connection profiles: named copies of the [Connection] block, kept in
// "conprof.dat" in the data folder (tagged serialiser). The connection page
// edits them; nothing else reads them.
#pragma once

#include "core/Registry.h"

#include <wx/dynarray.h>
#include <wx/filename.h>
#include <wx/string.h>

class wxArchive;

class CConnectionProfileObj : public t_DUNInfo {
 public:
  // A new profile: empty strings, zero numbers, false flags.
  CConnectionProfileObj();

  // Writes the record on a writing archive, reads it on a reading one; false
  // when the archive has failed.
  bool Serialize(wxArchive& ar);
  void Save(wxArchive& ar) const;
  bool Load(wxArchive& ar);
};

WX_DECLARE_OBJARRAY(CConnectionProfileObj, ArrayOfCConnectionProfileObj);

class CConnectionProfiles {
 public:
  static wxFileName GetFilePath();
  // Where a damaged profile file is copied before anything can overwrite it.
  static wxFileName GetDamagedCopyPath();

  // Replaces `list` by the profiles of the file. True when the whole file was
  // read. False either with `problem` empty (no file, or an empty one: no
  // profiles) or with `problem` telling the user what happened: a damaged or
  // short file gives the profiles stored before the damage and is copied aside
  // first, so that the next save does not lose what could not be read.
  static bool Read(ArrayOfCConnectionProfileObj& list, wxString& problem);
  // Replaces the file whole (temporary file, then rename; owner-only). False
  // with `problem` telling the user why; the old file is then unchanged.
  static bool Write(const ArrayOfCConnectionProfileObj& list, wxString& problem);

  // The position of the profile of exactly this name (case counts), or -1.
  static int Find(const ArrayOfCConnectionProfileObj& list, const wxString& name);
};
