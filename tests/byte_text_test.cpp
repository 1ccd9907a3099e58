// How the reports carry and show bytes that submissions, packages and file systems made: the
// JSON's form gives back exactly the bytes it was made of, and no two byte strings look alike.
#include "byte_text.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

namespace {

using judge::bytes_of;
using judge::carried;

bool valid_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = judge::utf8_length_at(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

TEST(ByteText, CarriedIsValidUtf8AndGivesBackEveryByte) {
  const std::vector<std::string> cases = {
      "",
      "plain.cpp",
      "caf\xc3\xa9.cpp",  // UTF-8 stays
      "l\xe8"
      "a.cpp",             // Latin-1
      "\xff\xfe",          // never UTF-8
      "\xc0\x80",          // an overlong NUL
      "\xed\xa0\x80",      // a surrogate
      "\xf4\x90\x80\x80",  // past U+10FFFF
      "\xf4\x8f\xbf\xbf",  // U+10FFFF itself, in the carried range
      "\xf4\x8f\xbe\x80",  // U+10FF80, the range's first
      "\xf4\x8f\xbd\xbf",  // U+10FF7F, just below it: stays
      "a\\xff.cpp",        // a backslash and letters, not a byte
      std::string("nul\0byte", 8),
      "cut \xe2\x82",  // a sequence cut short
  };
  for (const std::string& bytes : cases) {
    const std::string text = carried(bytes);
    EXPECT_TRUE(valid_utf8(text)) << bytes;
    EXPECT_EQ(bytes_of(text), bytes) << bytes;
  }
  EXPECT_EQ(carried("caf\xc3\xa9.cpp"), "caf\xc3\xa9.cpp");
  EXPECT_EQ(carried("\xf4\x8f\xbd\xbf"), "\xf4\x8f\xbd\xbf");
  EXPECT_EQ(carried("a\\xff"), "a\\xff");
}

TEST(ByteText, DistinctBytesAreCarriedAndShownDistinctly) {
  std::mt19937 random(42);
  std::set<std::string> inputs, texts, names;
  for (int i = 0; i < 20000; ++i) {
    std::string bytes(random() % 6, '\0');
    for (char& c : bytes) {
      // Mostly the bytes that make trouble: backslashes, high bytes, the carried range's lead.
      const char pool[] = {'\\', 'x', 'f', 'a', '\xff', '\xf4', '\x8f', '\xbf', '\xe8', '\xc3'};
      c = pool[random() % sizeof pool];
    }
    if (!inputs.insert(bytes).second) continue;
    const std::string text = carried(bytes);
    ASSERT_EQ(bytes_of(text), bytes);
    ASSERT_TRUE(texts.insert(text).second) << "two byte strings carried alike";
    ASSERT_TRUE(names.insert(judge::shown_name(bytes)).second) << "two names shown alike";
  }
}

TEST(ByteText, ShownEscapesWhatATerminalWouldObey) {
  EXPECT_EQ(judge::shown("l\xe8"
                         "a.cpp",
                         false),
            "l\\xe8a.cpp");
  EXPECT_EQ(judge::shown_name("l\xe8"
                              "a.cpp"),
            "l\\xe8a.cpp");
  EXPECT_EQ(judge::shown_name("l\\xe8a.cpp"), "l\\\\xe8a.cpp");
  EXPECT_EQ(judge::shown("\x1b[2J\r\n\t", false), "\\x1b[2J\\x0d\\x0a\\x09");
  EXPECT_EQ(judge::shown("a\nb\tc\xc2\x9b", true), "a\nb\tc\\u{9b}");
}

}  // namespace
