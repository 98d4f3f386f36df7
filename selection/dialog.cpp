#include "selection/dialog.h"

namespace romwright {
namespace {

std::vector<std::u16string_view> SplitAt(std::u16string_view text, char16_t separator) {
  std::vector<std::u16string_view> parts;
  for (std::size_t p = text.find(separator); p != std::u16string_view::npos;
       p = text.find(separator)) {
    parts.push_back(text.substr(0, p));
    text = text.substr(p + 1);
  }
  parts.push_back(text);
  return parts;
}

std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

}  // namespace

std::vector<FilterPair> ParseFilter(std::u16string_view filter) {
  const std::vector<std::u16string_view> fields = SplitAt(filter, u'|');
  std::vector<FilterPair> pairs;
  // Fields alternate description, patterns; an unpaired last description has no patterns
  // to offer and is dropped.
  for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
    FilterPair pair{std::u16string(fields[i]), {}};
    for (std::u16string_view pattern : SplitAt(fields[i + 1], u';')) {
      pattern = Trimmed(pattern);
      if (!pattern.empty()) pair.patterns.emplace_back(pattern);
    }
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

std::u16string Win32FilterString(std::u16string_view filter) {
  std::u16string result;
  for (const FilterPair& pair : ParseFilter(filter)) {
    result += pair.description;
    result += u'\0';
    for (std::size_t i = 0; i < pair.patterns.size(); ++i) {
      if (i > 0) result += u';';
      result += pair.patterns[i];
    }
    result += u'\0';
  }
  result += u'\0';
  return result;
}

std::vector<std::u16string> QtNameFilters(std::u16string_view filter) {
  std::vector<std::u16string> result;
  for (const FilterPair& pair : ParseFilter(filter)) {
    // Qt takes the patterns from the last parenthesised group, so a description that
    // already ends in "(*.ips)" still gets its own group appended.
    std::u16string text = pair.description + u" (";
    for (std::size_t i = 0; i < pair.patterns.size(); ++i) {
      if (i > 0) text += u' ';
      text += pair.patterns[i];
    }
    text += u')';
    result.push_back(std::move(text));
  }
  return result;
}

}  // namespace romwright
