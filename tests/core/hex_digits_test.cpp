// Hex digits as digests, key ids and escapes in page addresses are written.
#include <gtest/gtest.h>

#include "core/text.hpp"

namespace nk {
namespace {

// Checks two hex helpers against tables: the value of one digit in either case, and whether a text
// is all lower-case hex, which the empty text passes.
TEST(HexDigits, ValueOfEitherCaseAndLowerCaseTexts) {
  struct Digit {
    char c;
    int value;
  };
  // The -1 rows include direct neighbours of the accepted ranges, such as '/' before '0' and '`'
  // before 'a'.
  for (const Digit d : {Digit{'0', 0}, Digit{'9', 9}, Digit{'a', 10}, Digit{'f', 15}, Digit{'A', 10}, Digit{'F', 15},
                        Digit{'g', -1}, Digit{'G', -1}, Digit{'/', -1}, Digit{':', -1}, Digit{'@', -1}, Digit{'`', -1},
                        Digit{' ', -1}, Digit{'\0', -1}, Digit{'\xc3', -1}}) {
    EXPECT_EQ(hex_digit_value(d.c), d.value) << static_cast<int>(d.c);
  }
  struct Text {
    std::string_view text;
    bool lower_hex;
  };
  // The length 4 keeps the NUL in the last text; a view made without it would end at "ab" and
  // pass.
  for (const Text t : {Text{"", true}, Text{"0123456789abcdef", true}, Text{"ABCDEF", false}, Text{"abcdeF", false},
                       Text{"12 4", false}, Text{"xyz", false}, Text{std::string_view("ab\0c", 4), false}}) {
    EXPECT_EQ(is_lower_hex(t.text), t.lower_hex) << t.text;
  }
}

}  // namespace
}  // namespace nk
