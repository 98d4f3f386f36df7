#pragma once

// UTF-8 <-> UTF-16, the one conversion every part of the program shares: the core's
// char16_t text, Windows' wchar_t paths and messages, and the UTF-8 bytes that Linux file
// names and every program's output are read as. Portable code, so its rules are tested on
// Linux whatever the system that uses them.
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace romwright {

// A 16-bit code unit: char16_t, or wchar_t where the system makes it 16 bits (Windows).
template <typename Unit>
concept Utf16Unit = (std::same_as<Unit, char16_t> || std::same_as<Unit, wchar_t>)&&sizeof(Unit) ==
                    2;

namespace utf_detail {

constexpr char32_t kReplacement = 0xFFFD;

// The code point starting at bytes[at], and how many bytes it takes; nothing and the length
// of the longest start of a valid sequence found there (at least 1) when the bytes there
// are not UTF-8: overlong forms, surrogates, code points past U+10FFFF and sequences cut
// short are refused, as the Unicode standard asks.
struct Decoded {
  std::optional<char32_t> code_point;
  std::size_t length;
};

inline Decoded DecodeOne(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t code_point = 0;
  // The second byte's range is narrower for some leads: that is what rules out overlong
  // forms, surrogates and code points past U+10FFFF.
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {std::nullopt, 1};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= bytes.size() || byte(at + i) < low || byte(at + i) > high) {
      return {std::nullopt, i};
    }
    code_point = (code_point << 6) | (byte(at + i) & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {code_point, length};
}

template <Utf16Unit Unit>
void AppendUtf16(std::basic_string<Unit>& text, char32_t code_point) {
  if (code_point < 0x10000) {
    text.push_back(static_cast<Unit>(code_point));
    return;
  }
  code_point -= 0x10000;
  text.push_back(static_cast<Unit>(0xD800 + (code_point >> 10)));
  text.push_back(static_cast<Unit>(0xDC00 + (code_point & 0x3FF)));
}

}  // namespace utf_detail

// The code point that starts at bytes[at] (at < bytes.size()) and how many bytes it takes; no
// code point, and the length of the stretch that is not UTF-8, where the bytes there are not.
inline utf_detail::Decoded DecodeUtf8At(std::string_view bytes, std::size_t at) {
  return utf_detail::DecodeOne(bytes, at);
}

// bytes as UTF-16; nothing when they are not UTF-8.
template <Utf16Unit Unit = char16_t>
std::optional<std::basic_string<Unit>> DecodeUtf8(std::string_view bytes) {
  std::basic_string<Unit> text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const utf_detail::Decoded decoded = utf_detail::DecodeOne(bytes, at);
    if (!decoded.code_point) return std::nullopt;
    utf_detail::AppendUtf16(text, *decoded.code_point);
    at += decoded.length;
  }
  return text;
}

// bytes as UTF-16, each stretch that is not UTF-8 (the longest start of a sequence, or one
// byte) shown as U+FFFD: a message with one bad byte keeps the rest of its words.
template <Utf16Unit Unit = char16_t>
std::basic_string<Unit> DecodeUtf8Lossy(std::string_view bytes) {
  std::basic_string<Unit> text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const utf_detail::Decoded decoded = utf_detail::DecodeOne(bytes, at);
    utf_detail::AppendUtf16(text, decoded.code_point.value_or(utf_detail::kReplacement));
    at += decoded.length;
  }
  return text;
}

// text as UTF-8; a surrogate without its other half, which no UTF-8 can carry, becomes
// U+FFFD.
template <Utf16Unit Unit>
std::string EncodeUtf8(std::basic_string_view<Unit> text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    char32_t code_point = static_cast<char16_t>(text[at]);
    if (code_point >= 0xD800 && code_point <= 0xDFFF) {
      const char32_t next = at + 1 < text.size() ? static_cast<char16_t>(text[at + 1]) : 0;
      if (code_point <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (next - 0xDC00);
        ++at;
      } else {
        code_point = utf_detail::kReplacement;
      }
    }
    if (code_point < 0x80) {
      bytes += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
      bytes += static_cast<char>(0xC0 | (code_point >> 6));
      bytes += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
      bytes += static_cast<char>(0xE0 | (code_point >> 12));
      bytes += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
      bytes += static_cast<char>(0xF0 | (code_point >> 18));
      bytes += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
      bytes += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (code_point & 0x3F));
    }
  }
  return bytes;
}

template <Utf16Unit Unit>
std::string EncodeUtf8(const std::basic_string<Unit>& text) {
  return EncodeUtf8(std::basic_string_view<Unit>(text));
}

template <Utf16Unit Unit>
std::string EncodeUtf8(const Unit* text) {
  return EncodeUtf8(std::basic_string_view<Unit>(text));
}

}  // namespace romwright
