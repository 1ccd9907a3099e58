#include "byte_text.h"

#include <cstdint>
#include <cstdio>

namespace judge {
namespace {

// The first and last code points that carried() takes for a byte that is no UTF-8.
constexpr uint32_t carried_first = 0x10FF80, carried_last = 0x10FFFF;

uint8_t byte_at(const std::string& text, size_t i) { return static_cast<uint8_t>(text[i]); }

// The code point of the well-formed sequence of `length` bytes at `i`.
uint32_t code_point_at(const std::string& text, size_t i, size_t length) {
  const uint8_t lead = byte_at(text, i);
  uint32_t point = length == 1   ? lead
                   : length == 2 ? lead & 0x1Fu
                   : length == 3 ? lead & 0x0Fu
                                 : lead & 0x07u;
  for (size_t k = 1; k < length; ++k) point = (point << 6) | (byte_at(text, i + k) & 0x3Fu);
  return point;
}

void append_utf8(std::string& out, uint32_t point) {
  out += static_cast<char>(0xF0 | (point >> 18));
  out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
  out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (point & 0x3F));
}

std::string escape(const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

size_t utf8_length_at(const std::string& text, size_t i) {
  const uint8_t c = byte_at(text, i);
  if (c < 0x80) return 1;
  const size_t length = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k)
    if ((byte_at(text, i + k) >> 6) != 2) return 0;
  const uint32_t point = code_point_at(text, i, length);
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

std::string carried(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = utf8_length_at(bytes, i);
    const bool kept = length > 0 && !(length == 4 && code_point_at(bytes, i, 4) >= carried_first);
    if (kept) {
      text.append(bytes, i, length);
      i += length;
      continue;
    }
    // A byte that is no UTF-8, or one of a character in the carried range: carried alone.
    const size_t count = length > 0 ? length : 1;
    for (size_t k = 0; k < count; ++k) append_utf8(text, 0x10FF00 + byte_at(bytes, i + k));
    i += count;
  }
  return text;
}

std::string bytes_of(const std::string& text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = utf8_length_at(text, i);
    if (length == 4) {
      const uint32_t point = code_point_at(text, i, 4);
      if (point >= carried_first && point <= carried_last) {
        bytes += static_cast<char>(point - 0x10FF00);
        i += 4;
        continue;
      }
    }
    const size_t count = length > 0 ? length : 1;
    bytes.append(text, i, count);
    i += count;
  }
  return bytes;
}

std::string shown(const std::string& bytes, bool keep_lines) {
  std::string text;
  for (size_t i = 0; i < bytes.size();) {
    const uint8_t c = byte_at(bytes, i);
    if (c < 0x80) {
      const bool control = (c < 0x20 || c == 0x7f) && !(keep_lines && (c == '\n' || c == '\t'));
      text += control ? escape("\\x%02x", c) : std::string(1, static_cast<char>(c));
      ++i;
      continue;
    }
    const size_t length = utf8_length_at(bytes, i);
    if (length == 0) {
      text += escape("\\x%02x", c);
      ++i;
    } else if (c == 0xc2 && byte_at(bytes, i + 1) < 0xa0) {
      text += escape("\\u{%02x}", byte_at(bytes, i + 1));
      i += 2;
    } else {
      text.append(bytes, i, length);
      i += length;
    }
  }
  return text;
}

std::string shown_name(const std::string& name) {
  std::string doubled;
  for (const char c : name) {
    if (c == '\\') doubled += '\\';
    doubled += c;
  }
  return shown(doubled, false);
}

}  // namespace judge
