// Platform helpers: folder copy, application folder, serial ports, launching
// files and pages, the Bonjour helper and socket shims (Linux layer).
#pragma once

#include <wx/string.h>
#include <wx/arrstr.h>

// Copies the folder tree at source into target: missing folders are made,
// existing files overwritten. An empty source copies nothing; symbolic links
// to folders are not followed. Returns false when anything failed.
bool wxCopyDir(const wxString& source, const wxString& target);
