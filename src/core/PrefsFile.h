// The preference files of a Mozilla-family program ("prefs.js", "user.js"),
// read as the program reads them at its start and edited so that what it
// reads is what the set-up wrote.
//
// The program reads a user preference file as a list of statements
// `user_pref("name", value);` (or `lockPref(...)`, which fixes the value
// whatever user_pref says), with comments of three kinds (# ..., // ... and
// /* ... */), single- or double-quoted strings with escapes, and the values
// true, false and a signed 32-bit number. A NUL byte ends the text for it. On
// a fault it skips to the next ';' and reads on: so a fault can hide what
// follows it, up to that ';', and text added after a file that ends inside a
// comment, a string or a broken statement is never read.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace prefsfile {

// One statement the program takes.
struct Statement {
  size_t begin = 0, end = 0;  // its text: from its first word to its ';' included
  std::string name;           // the preference's name, escapes resolved
  std::string valueText;      // the value as written ("true", "-1", "\"x\"")
  std::string value;          // the value as the program holds it (Value())
  bool locked = false;        // lockPref
};

struct Reading {
  std::vector<Statement> statements;  // in the order of the text
  bool clean = true;                  // read to its end without a fault
  std::string fault;                  // the first fault, in words
  int faultLine = 0;                  // and its line (from 1)
};

// The file's text as the program reads it.
Reading Read(const std::string& text);

// The value a literal (a value as written) stands for, as Statement::value
// holds it: the same for every way of writing one value ("1", "+1"; 'a',
// "a", "\x61"); empty for text that is no single value.
std::string Value(const std::string& literal);

// Preferences to set: each name with its value as written (a literal).
using Edits = std::vector<std::pair<std::string, std::string>>;

// The statement the set-up writes for a preference, in the two forms it has
// always written: in the place of another (`user_pref("name", value);`) and
// added at the end (`user_pref("name",value);`).
std::string ReplacedStatement(const std::string& name, const std::string& literal);
std::string AddedStatement(const std::string& name, const std::string& literal);

// What an edit of a file comes to.
struct Edited {
  std::string text;        // the new text
  bool changed = false;    // whether it differs from the old one
  bool rewritten = false;  // the old text did not read cleanly: `text` is made of the statements read
  int contrary = 0;        // statements that set one of the edits otherwise, replaced
  Reading old;             // the old text as the program reads it
};

// The set-up's own file ("prefs.js"): every statement that sets one of the
// edits' preferences otherwise (a user_pref of another value, a lockPref) is
// replaced by the set-up's, and a preference no statement sets is added at
// the end. A text that does not read cleanly (so that what is added might
// not be read) is made again from the statements the program takes from it,
// one a line, then the additions.
Edited EditOwnFile(const std::string& text, const Edits& edits);

// A file the program reads over the set-up's ("user.js"), which reads
// cleanly: every statement that sets one of the edits' preferences
// otherwise is replaced by the set-up's; nothing is added and nothing else
// changes.
Edited OverrideContrary(const std::string& text, const Reading& reading, const Edits& edits);

}  // namespace prefsfile
