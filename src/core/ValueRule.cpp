/*
 * Builds the field rules and checks typed text against them. Each factory sets kind and bounds
 * through the private constructor; Fault, Stored and Parse then branch on the kind, with Whole and
 * Choice rules reading numbers through ParseWholeNumber. Each shared rule in value_rules is a
 * function-local static, built on its first call and the same object after.
 */
#include "core/ValueRule.h"

#include "core/IniBase.h"

#include <wx/crt.h>

#include <climits>

bool ParseWholeNumber(const wxString& text, long min, long max, long& value) {
  wxString t = text;
  // Blanks at both ends go, so a text of blanks only becomes empty and is refused.
  t.Trim(true).Trim(false);
  if (t.empty()) return false;
  // Only digits pass, with a '-' allowed in the first place alone: "+5", "1e3" and "5 5" are
  // refused here, and a lone "-" fails in ToLong below.
  for (size_t i = 0; i < t.size(); ++i)
    if (!(wxIsdigit(t[i]) || (i == 0 && t[i] == '-'))) return false;
  long v;
  // ToLong also fails when the number does not fit a long; `value` is written only on success.
  if (!t.ToLong(&v) || v < min || v > max) return false;
  value = v;
  return true;
}

CValueRule CValueRule::Switch() { return CValueRule(SWITCH, 0, 1); }
CValueRule CValueRule::Whole(long min, long max) { return CValueRule(WHOLE, min, max); }
// Choice(4) gives a whole number rule from 0 to 3, and Count() gives 4 back.
CValueRule CValueRule::Choice(int count) { return CValueRule(WHOLE, 0, count - 1); }
CValueRule CValueRule::OneLine() { return CValueRule(ONE_LINE, 0, 0); }

CValueRule CValueRule::OneOf(const std::vector<wxString>& entries) {
  CValueRule r(ONE_OF, 0, (long)entries.size() - 1);
  r.m_entries = entries;
  return r;
}

wxString CValueRule::Fault(const wxString& text) const {
  long v;
  switch (m_kind) {
    case SWITCH:
      // Compared as typed, without trimming: " 1" is refused here, though a Whole(0, 1) rule would
      // take it.
      return text == "0" || text == "1" ? wxString() : wxString("is not 0 or 1 (a check box)");
    case WHOLE:
      if (Parse(text, v)) return wxEmptyString;
      return wxString::Format("is not a whole number from %ld to %ld", m_min, m_max);
    case ONE_OF:
      for (const wxString& e : m_entries)
        if (text == e) return wxEmptyString;
      // Every entry is listed with commas, e.g. "is none of 300,1200,...,115200" for GPSBaud.
      return "is none of " + wxJoin(wxArrayString(m_entries.size(), m_entries.data()), ',', '\0');
    case ONE_LINE:
      if (HoldsControlCharacter(text)) return "holds a line break or another control character";
      if (text.length() > kMaxFieldTextLength)
        return wxString::Format("is longer than %u characters", (unsigned)kMaxFieldTextLength);
      return wxEmptyString;
  }
  return "has no rule";
}

wxString CValueRule::Stored(const wxString& text) const {
  long v;
  // Only Whole and Choice rules parse, so " 007" is stored as "7"; Switch, OneOf and OneLine texts
  // come back unchanged.
  if (Parse(text, v)) return wxString::Format("%ld", v);
  return text;
}

namespace value_rules {
const CValueRule& NetworkTimeout() {
  static const CValueRule r = CValueRule::Whole(1, 86400);
  return r;
}
const CValueRule& FilterSizeKb() {
  // The largest number of Kb whose bytes an int holds.
  static const CValueRule r = CValueRule::Whole(1, 2097151);
  return r;
}
const CValueRule& BrowsingCompression() {
  static const CValueRule r = CValueRule::Choice(4);
  return r;
}
const CValueRule& BigMailNotification() {
  static const CValueRule r = CValueRule::Choice(3);
  return r;
}
const CValueRule& BlogImageWidth() {
  static const CValueRule r = CValueRule::Whole(1, 10000);
  return r;
}
const CValueRule& BlogImageQuality() {
  static const CValueRule r = CValueRule::Whole(0, 100);
  return r;
}
const CValueRule& GPSBaud() {
  static const CValueRule r =
      CValueRule::OneOf({"300", "1200", "2400", "4800", "9600", "19200", "28800", "38400", "57600", "115200"});
  return r;
}
const CValueRule& WeatherUnit() {
  static const CValueRule r = CValueRule::Choice(2);
  return r;
}
const CValueRule& FilesPerRequest() {
  static const CValueRule r = CValueRule::Whole(0, 1000000);
  return r;
}
const CValueRule& Switch() {
  static const CValueRule r = CValueRule::Switch();
  return r;
}
const CValueRule& OneLine() {
  static const CValueRule r = CValueRule::OneLine();
  return r;
}
const CValueRule& AnyInt() {
  static const CValueRule r = CValueRule::Whole(INT_MIN, INT_MAX);
  return r;
}
const CValueRule& AnyUnsigned() {
  static const CValueRule r = CValueRule::Whole(0, (long)UINT_MAX);
  return r;
}
}  // namespace value_rules
