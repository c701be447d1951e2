/*
 * Turns PO text into a map of translations in one pass and answers lookups from it. Parse cuts the
 * text into lines, has unquote decode the quoted part of each, and gathers the pieces of one entry
 * in a Pending. The entry reaches the map only when the next one begins or the text ends, so a
 * fault found on its last line can still discard all of it. Damage stays within its entry: reading
 * resumes with the next msgid or msgctxt line.
 */
#include "i18n/catalogue.h"

#include <optional>

namespace tembro::i18n {
namespace {

// Newline is left out because Parse has already split at it; '\r' is in, so CRLF files read the
// same.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one quoted string that makes up all of `s` (surrounding blanks
// already trimmed). Nothing when the quoting or an escape is malformed.
std::optional<std::string> unquote(std::string_view s) {
  // The size test comes first for a lone quote mark, which would otherwise pass as both the
  // opening and the closing one.
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return std::nullopt;
  s = s.substr(1, s.size() - 2);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') return std::nullopt;  // an unescaped quote inside the string
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash in last place had escaped what looked like the closing quote, so the string
    // never ended.
    if (++i == s.size()) return std::nullopt;
    const char e = s[i];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
      case '"':
      case '\'':
      case '?':
        out += e;
        break;
      case 'x': {
        int value = 0;
        std::size_t digits = 0;
        // Takes at most two digits: "\x414" gives 4 * 16 + 1 = 65, an 'A', and then a plain '4'.
        while (i + 1 < s.size() && digits < 2 && hexValue(s[i + 1]) >= 0) {
          value = value * 16 + hexValue(s[++i]);
          ++digits;
        }
        if (digits == 0) return std::nullopt;
        out += static_cast<char>(value);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          int value = e - '0';
          // The first digit is already in `value`, so up to two more follow: "\101" gives (1 * 8 +
          // 0) * 8 + 1 = 65. Three digits can reach 511, hence the check against one byte below.
          for (int digits = 1; digits < 3 && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7';
               ++digits) {
            value = value * 8 + (s[++i] - '0');
          }
          if (value > 0xFF) return std::nullopt;
          out += static_cast<char>(value);
          break;
        }
        return std::nullopt;
    }
  }
  return out;
}

// One entry while it is being read.
struct Pending {
  std::optional<std::string> msgctxt;
  std::optional<std::string> msgid;
  std::optional<std::string> msgstr;
  bool plural = false;
  bool broken = false;
  // Where a continuation line goes; null when none may follow.
  std::string* target = nullptr;
  // The plural form a "msgstr[n]" line belongs to (only [0] is kept).
  std::string ignoredForm;

  bool started() const { return msgctxt || msgid || msgstr || broken; }
};

}  // namespace

void Catalogue::Parse(std::string_view po) {
  if (po.substr(0, 3) == "\xEF\xBB\xBF") po.remove_prefix(3);

  Pending cur;
  auto flush = [&] {
    // The header entry has an empty msgid and is dropped here, as are entries with a context or
    // without a msgstr.
    if (!cur.broken && !cur.msgctxt && cur.msgid && cur.msgstr && !cur.msgid->empty()) {
      entries_[*cur.msgid] = *cur.msgstr;
    }
    // Also clears `target`, which points into `cur` itself and must not outlive the strings it
    // refers to.
    cur = Pending{};
  };

  while (!po.empty()) {
    const std::size_t nl = po.find('\n');
    std::string_view line = trim(po.substr(0, nl));
    // A last line without a newline takes all that is left, which ends the loop.
    po.remove_prefix(nl == std::string_view::npos ? po.size() : nl + 1);

    // Blank and comment lines leave `target` alone, so a continuation line may still follow them.
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '"') {
      auto text = unquote(line);
      if (!text || cur.target == nullptr) {
        cur.broken = true;
        cur.target = nullptr;
      } else {
        *cur.target += *text;
      }
      continue;
    }

    const std::size_t sp = line.find_first_of(" \t");
    const std::string_view keyword = line.substr(0, sp);
    auto text = sp == std::string_view::npos ? std::nullopt : unquote(trim(line.substr(sp)));

    // A context, or a msgid that does not follow a context, begins the next entry.
    if ((keyword == "msgctxt" && cur.started()) ||
        (keyword == "msgid" && (cur.msgid || cur.msgstr || cur.broken))) {
      flush();
    }
    // Checked only after the flush above, so a malformed msgid spoils the entry it opens and not
    // the finished one before it.
    if (!text) {
      cur.broken = true;
      cur.target = nullptr;
      continue;
    }
    if (keyword == "msgctxt") {
      cur.msgctxt = std::move(*text);
      cur.target = &*cur.msgctxt;
    } else if (keyword == "msgid") {
      cur.msgid = std::move(*text);
      cur.target = &*cur.msgid;
    } else if (keyword == "msgid_plural" && cur.msgid && !cur.msgstr) {
      cur.plural = true;
      cur.ignoredForm = std::move(*text);
      cur.target = &cur.ignoredForm;
    } else if (keyword == "msgstr" && cur.msgid && !cur.plural && !cur.msgstr) {
      cur.msgstr = std::move(*text);
      cur.target = &*cur.msgstr;
    } else if (keyword.starts_with("msgstr[") && cur.msgid && cur.plural) {
      if (keyword == "msgstr[0]" && !cur.msgstr) {
        cur.msgstr = std::move(*text);
        cur.target = &*cur.msgstr;
      } else {
        // Other plural forms are parked here so that their continuation lines do not run on into
        // form [0].
        cur.ignoredForm = std::move(*text);
        cur.target = &cur.ignoredForm;
      }
    } else {
      cur.broken = true;
      cur.target = nullptr;
    }
  }
  // No later keyword closes the last entry.
  flush();
}

std::string Catalogue::Get(std::string_view msgid) const {
  const auto it = entries_.find(std::string(msgid));
  if (it == entries_.end() || it->second.empty()) return std::string(msgid);
  return it->second;
}

}  // namespace tembro::i18n
