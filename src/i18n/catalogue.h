#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

namespace tembro::i18n {

// A gettext PO catalogue: msgid -> msgstr. It reads the subset the program's
// catalogues use and a little more: comments, the empty-msgid header entry,
// quoted strings with C-style escapes, continuation lines made of one quoted
// string, and "msgstr[0]" of plural entries. Entries with a message context,
// and entries it cannot make sense of, are skipped; nothing is reported.
class Catalogue {
 public:
  // Adds the entries of `po` (UTF-8 text; a byte-order mark is ignored). A
  // later entry with the same msgid replaces an earlier one.
  void Parse(std::string_view po);

  // The msgstr of `msgid` when the entry exists and its msgstr is not empty;
  // otherwise `msgid` itself.
  [[nodiscard]] std::string Get(std::string_view msgid) const;

  // Number of entries held (the header entry is not one).
  [[nodiscard]] std::size_t size() const noexcept { return entries_.size(); }

 private:
  std::unordered_map<std::string, std::string> entries_;
};

}  // namespace tembro::i18n
