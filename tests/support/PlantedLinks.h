// What sync and backup tools leave in a mail folder: a link to the folder
// itself, one to a folder elsewhere and one to a file elsewhere, named as the
// folder's own files are. What the links name must stay where it is: never
// listed, sent or deleted through the folder.
#pragma once

#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <wx/filename.h>

#include <string>
#include <unistd.h>

struct PlantedLinks {
  wxString farFolder;  // elsewhere, with a file of its own
  wxString farFile;    // that file
  wxString loneFile;   // a file elsewhere that a link names directly

  // Plants "loop" -> ".", "away" -> farFolder and "stray<ext>" -> loneFile in
  // folder (made as needed); the files elsewhere end in ext and hold bytes.
  PlantedLinks(const wxString& folder, const wxString& elsewhere, const wxString& ext, const std::string& bytes) {
    const wxString dir = wxFileName::DirName(folder).GetPathWithSep();
    farFolder = wxFileName::DirName(elsewhere).GetPathWithSep() + "far";
    farFile = farFolder + "/far" + ext;
    loneFile = wxFileName::DirName(elsewhere).GetPathWithSep() + "lone" + ext;
    EXPECT_TRUE(wxFileName::Mkdir(dir, 0700, wxPATH_MKDIR_FULL)) << dir;
    EXPECT_TRUE(wxFileName::Mkdir(farFolder, 0700, wxPATH_MKDIR_FULL)) << farFolder;
    EXPECT_TRUE(WriteFileBytes(farFile, bytes));
    EXPECT_TRUE(WriteFileBytes(loneFile, bytes));
    EXPECT_EQ(::symlink(".", (dir + "loop").fn_str()), 0);
    EXPECT_EQ(::symlink(farFolder.fn_str(), (dir + "away").fn_str()), 0);
    EXPECT_EQ(::symlink(loneFile.fn_str(), (dir + "stray" + ext).fn_str()), 0);
  }
  // True when both files elsewhere are still there, whole.
  bool Untouched(const std::string& bytes) const {
    return ReadFileBytes(farFile) == bytes && ReadFileBytes(loneFile) == bytes;
  }
};
