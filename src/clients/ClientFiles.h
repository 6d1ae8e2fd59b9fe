// The files the mail client's and the browser's set-ups read and replace. A
// replacement is whole or nothing: readers (the client, the browser, another
// set-up) see either the old bytes or all the new ones, never an empty file.
#pragma once

#include <wx/string.h>

#include <sys/types.h>
#include <string>

// The whole file; false when it cannot be read.
bool ReadClientFile(const wxString& path, std::string& bytes);
// Writes the bytes under a temporary name of their own beside `path` (two
// writers at once never share one), flushes them to disk, gives them `mode`
// and renames them over `path`. False, with `path` untouched and the cause in
// `why`, when any step fails.
bool ReplaceClientFile(const wxString& path, const std::string& bytes, mode_t mode, wxString* why = nullptr);
