// The browser's preference files and the set-up's edits of them: for any
// bytes, the reading's statements lie in the text in order, each ending in
// its ';'. The set-up's own file once edited reads cleanly, the browser holds
// every edit's value from it (no lock left on one), and takes every other
// setting it took before, in the same order; edited again, nothing changes.
// A clean file read over it ("user.js") changes only where it set an edit
// otherwise, and then holds the edit's value there.
#include "core/PrefsFile.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

using prefsfile::Statement;

// Short names, so that inputs reach them; each value as the set-up writes it.
const prefsfile::Edits kEdits = {{"a", "1"}, {"b", "\"x\\\"y\""}, {"network.proxy.type", "true"}, {"a", "-7"}};

bool IsEdited(const std::string& name) {
  for (const auto& e : kEdits)
    if (e.first == name) return true;
  return false;
}

// The value of an edit, the last given for its name.
std::string Wanted(const std::string& name) {
  std::string v;
  for (const auto& e : kEdits)
    if (e.first == name) v = prefsfile::Value(e.second);
  return v;
}

std::vector<std::tuple<std::string, std::string, bool>> Others(const prefsfile::Reading& r) {
  std::vector<std::tuple<std::string, std::string, bool>> out;
  for (const Statement& s : r.statements)
    if (!IsEdited(s.name)) out.emplace_back(s.name, s.value, s.locked);
  return out;
}

void CheckShape(const std::string& text, const prefsfile::Reading& r) {
  size_t at = 0;
  for (const Statement& s : r.statements) {
    if (s.begin < at || s.end <= s.begin || s.end > text.size() || text[s.end - 1] != ';') __builtin_trap();
    if (s.value.empty() || prefsfile::Value(s.valueText) != s.value) __builtin_trap();
    at = s.end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const prefsfile::Reading before = prefsfile::Read(text);
  CheckShape(text, before);

  const prefsfile::Edited own = prefsfile::EditOwnFile(text, kEdits);
  const prefsfile::Reading after = prefsfile::Read(own.text);
  CheckShape(own.text, after);
  if (!after.clean) __builtin_trap();
  std::map<std::string, std::string> held;
  for (const Statement& s : after.statements) {
    if (IsEdited(s.name) && s.locked) __builtin_trap();
    held[s.name] = s.value;
  }
  for (const auto& e : kEdits)
    if (held[e.first] != Wanted(e.first)) __builtin_trap();
  if (Others(after) != Others(before)) __builtin_trap();
  if (prefsfile::EditOwnFile(own.text, kEdits).changed) __builtin_trap();

  if (before.clean) {
    const prefsfile::Edited over = prefsfile::OverrideContrary(text, before, kEdits);
    const prefsfile::Reading read = prefsfile::Read(over.text);
    if (!read.clean || read.statements.size() != before.statements.size()) __builtin_trap();
    for (size_t i = 0; i < read.statements.size(); ++i) {
      const Statement &was = before.statements[i], &now = read.statements[i];
      if (now.name != was.name) __builtin_trap();
      if (IsEdited(was.name)) {
        if (now.locked || now.value != Wanted(was.name)) __builtin_trap();
      } else if (now.locked != was.locked || now.value != was.value ||
                 over.text.compare(now.begin, now.end - now.begin, text, was.begin, was.end - was.begin) != 0) {
        __builtin_trap();
      }
    }
    if (over.changed != (over.text != text)) __builtin_trap();
  }
  return 0;
}
