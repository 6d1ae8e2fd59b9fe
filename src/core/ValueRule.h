// The rule of the field where a user types a setting. A page checks what is
// typed with it; a value that arrives from outside (a mailed settings
// snapshot) passes the same rule. Each key of the settings' key tables names
// the rule of its field there (core/Registry.cpp); the pages name the same
// rules below.
#pragma once

#include <wx/string.h>

#include <cstddef>
#include <vector>

// The longest text a one-line field takes, in characters. Every settings
// text of the settings file and the INI files fits many times over into
// what their reader takes (kIniFileLimit): no single value can make a file
// that the next start refuses.
constexpr size_t kMaxFieldTextLength = 1024;

// Reads a whole number typed into a field. False when the text (blanks around
// it aside) is not a number in [min, max].
bool ParseWholeNumber(const wxString& text, long min, long max, long& value);

class CValueRule {
 public:
  // A check box: "0" or "1".
  static CValueRule Switch();
  // A whole number from `min` to `max`.
  static CValueRule Whole(long min, long max);
  // One of `count` buttons or entries, by its index (0 to count - 1).
  static CValueRule Choice(int count);
  // One of the entries of a fixed list, as its text.
  static CValueRule OneOf(const std::vector<wxString>& entries);
  // Text on one line: no line break nor other control character, and at most
  // kMaxFieldTextLength characters.
  static CValueRule OneLine();

  // "" when the field takes `text`; else why not, in words for the log
  // ("is not a whole number from 1 to 2097151").
  wxString Fault(const wxString& text) const;
  // The text as the field stores it: a number without blanks or leading
  // zeros; other texts as they are. Only for a text that Fault accepts.
  wxString Stored(const wxString& text) const;

  // A Whole or Choice rule: the number in `text` when the field takes it.
  bool Parse(const wxString& text, long& value) const {
    return m_kind == WHOLE && ParseWholeNumber(text, m_min, m_max, value);
  }

  long Min() const { return m_min; }
  long Max() const { return m_max; }
  // The number of choices of a Choice rule.
  int Count() const { return (int)(m_max + 1); }
  const std::vector<wxString>& Entries() const { return m_entries; }

 private:
  enum Kind { SWITCH, WHOLE, ONE_OF, ONE_LINE };
  CValueRule(Kind kind, long min, long max) : m_kind(kind), m_min(min), m_max(max) {}

  Kind m_kind;
  long m_min, m_max;
  std::vector<wxString> m_entries;
};

// The rules of the fields that the settings pages and dialogs share with the
// settings store's key tables.
namespace value_rules {
// Gateway page: the connect and transfer time-outs, in seconds.
const CValueRule& NetworkTimeout();
// Mail filtering dialog: the incoming and outgoing size limits (and the purge
// size), in Kb.
const CValueRule& FilterSizeKb();
// Web page: the compression level, one of four buttons (t_brisko_compression_type).
const CValueRule& BrowsingCompression();
// Mail filtering page: who is told of a held big mail, one of three buttons
// (t_BigMailNotificationEnum).
const CValueRule& BigMailNotification();
// Blog page: the width pictures are scaled to, in pixels, and the JPEG quality.
const CValueRule& BlogImageWidth();
const CValueRule& BlogImageQuality();
// GPS page: the serial port's speed, an entry of its list.
const CValueRule& GPSBaud();
// Weather observation dialog: each unit, one of two buttons.
const CValueRule& WeatherUnit();
// Files asked for or sent in one request of the per-file transfer (0: all),
// as many as the wire's count carries and a block may hold.
const CValueRule& FilesPerRequest();
// A check box.
const CValueRule& Switch();
// Text fields of one line.
const CValueRule& OneLine();
// A value no field takes, kept by the program itself (a column width, the
// window's place): a whole number of its type.
const CValueRule& AnyInt();
const CValueRule& AnyUnsigned();
}  // namespace value_rules
