// The checktestdata language as its documentation defines it: each command and test on inputs
// that hold and inputs that break it, the exact whitespace and integer forms, and the program's
// own faults named by their line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "check.h"

namespace {

struct CheckCase {
  const char* name;
  const char* program;
  std::vector<std::string> valid;
  // Each input that is not, with a part of the reason given.
  std::vector<std::pair<std::string, std::string>> invalid;
};

const CheckCase check_cases[] = {
    {"integers_in_range",
     "INT(1, 10^9) NEWLINE",
     {"1\n", "1000000000\n"},
     {{"0\n", "the integer 0 is outside [1, 1000000000]"},
      {"01\n", "the integer 01 has a leading zero"},
      {"+1\n", "expected an integer, found \"+1\""},
      {"1", "expected a line end, found the end of the input"},
      {"1 \n", "expected a line end, found a space"},
      {"1\r\n", "found byte 0x0d"},
      {"", "expected an integer, found the end of the input"},
      {"1\n2\n",
       "input line 2, column 1: expected the end of the input, found \"2\" (after "
       "the program's last command)"}}},
    {"negative_zero_and_huge",
     "INT(-5, 10^30) SPACE INT(-10, 10)",
     {"-5 10", "1000000000000000000000000000000 -10"},
     {{"-0 1", "zero is written with a minus"},
      {"5 99999999999999999999999999999999999999999", "is outside [-10, 10]"}}},
    {"floats_and_their_notations",
     "FLOAT(-1, 1, x, FIXED) SPACE FLOAT(0, 1e6, y, SCIENTIFIC) SPACE FLOATP(0, 10, 1, 2, z)",
     {"-0.5 1.5e3 2.25", "1 1e0 0.5"},
     {{"1e0 1e0 0.5", "is not in fixed-point notation"},
      {"0.5 15 0.5", "is not in scientific notation"},
      {"0.5 1e0 2.125", "the number 2.125 has 3 decimals, not 1 to 2"},
      {"0.5 1e0 2", "has 0 decimals"},
      {"1.5 1e0 2.5", "the number 1.5 is outside [-1, 1]"},
      {".5 1e0 1.0", "expected a number"}}},
    {"repeats_with_separators_and_indices",
     "INT(1, 5, n) NEWLINE REPI(i, n, SPACE) INT(0, 100, a[i]) END NEWLINE "
     "ASSERT(a[0] <= a[n - 1])",
     {"3\n1 2 3\n", "1\n7\n"},
     {{"3\n1 2\n", "expected a space, found a line end"},
      {"2\n1  2\n", "expected an integer, found a space"},
      {"2\n5 1\n", "the assertion does not hold (program line 1)"}}},
    {"unique_tuples_and_membership",
     "SET(k = 0) INT(1, 9, n) NEWLINE REP(n) INT(0, 9, x[k]) SPACE INT(0, 9, y[k]) NEWLINE SET(k = "
     "k + 1) END\n"
     "ASSERT(UNIQUE(x, y)) INT(0, 9, q) NEWLINE ASSERT(INARRAY(q, x))",
     {"2\n1 1\n1 2\n1\n"},
     {{"2\n1 1\n1 1\n1\n", "the assertion does not hold"},
      {"2\n1 1\n1 2\n3\n", "the assertion does not hold (program line 2)"}}},
    {"while_until_the_end",
     "WHILE(!ISEOF, NEWLINE) REGEX(\"[a-z]+\", w) ASSERT(STRLEN(w) < 4) END",
     {"", "ab", "ab\nc"},
     {{"ab\n", "expected a match of \"[a-z]+\", found the end of the input"},
      {"abcd", "the assertion does not hold"},
      {"ab\nC", "expected a match"}}},
    {"regex_dot_stops_at_a_line_end",
     "REGEX(\"a.*\") NEWLINE STRING(\"x\\ty\") NEWLINE",
     {"abc\nx\ty\n", "a\nx\ty\n"},
     {{"abc\nx y\n", "expected \"x\ty\", found \"x\""}}},
    {"conditions_and_match",
     "IF(MATCH(\"-\")) STRING(\"-\") INT(1, 3) ELSE INT(0, 3, v) ASSERT((v + 1) * 2 > 5 || v == 0) "
     "END",
     {"-2", "0", "3"},
     {{"--2", "the integer -2 is outside [1, 3]"}, {"1", "the assertion does not hold"}}},
    {"while_indexed_counts_from_zero",
     "WHILEI(i, i < 3, SPACE) INT(0, 9, v) ASSERT(v == i) END",
     {"0 1 2"},
     {{"0 2 2", "assertion"}, {"0 1", "expected a space"}}},
};

class Checks : public testing::TestWithParam<CheckCase> {};

TEST_P(Checks, AcceptTheValidAndNameWhereTheRestBreak) {
  const CheckCase& c = GetParam();
  const checktestdata::Block program = checktestdata::parse(c.program);
  for (const std::string& input : c.valid)
    EXPECT_TRUE(checktestdata::check(program, input).valid) << testing::PrintToString(input);
  for (const auto& [input, why] : c.invalid) {
    const checktestdata::Verdict verdict = checktestdata::check(program, input);
    EXPECT_FALSE(verdict.valid) << testing::PrintToString(input);
    EXPECT_NE(verdict.why.find(why), std::string::npos)
        << testing::PrintToString(input) << ": " << verdict.why;
  }
}

INSTANTIATE_TEST_SUITE_P(Language, Checks, testing::ValuesIn(check_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the input says where it broke: the line and the column it stood at.
TEST(Checktestdata, SaysTheInputsLineAndColumn) {
  const checktestdata::Block program =
      checktestdata::parse("INT(1, 9) NEWLINE\nINT(1, 9) SPACE INT(1, 9) NEWLINE\n");
  EXPECT_EQ(checktestdata::check(program, "1\n2 x\n").why,
            "input line 2, column 3: expected an integer, found \"x\" (program line 2)");
}

// A fault of the program is its own, with its line: in the syntax before any input, or where an
// input reaches it.
TEST(Checktestdata, FaultsOfTheProgramNameTheirLine) {
  struct Fault {
    const char* program;
    bool runs;  // read without a fault; the fault comes where the input "0 " reaches it
    const char* why;
  };
  const Fault faults[] = {
      {"INT(1, 3\nSPACE", false, "line 2: expected \")\" but found \"SPACE\""},
      {"REP(3) SPACE", false, "line 1: the block of line 1 has no END"},
      {"SPACE\nFOO", false, "line 2: \"FOO\" is no command"},
      {"STRING(\"abc)", false, "line 1: a string without its closing quote"},
      {"INT(01, 2)", false, "line 1: the integer 01 has a leading zero"},
      {"SPACE ; NEWLINE", false, "a character the language has no use for: ;"},
      {"FLOAT(0, 1, x, EXACT)", false, "expected FIXED or SCIENTIFIC"},
      {"INT(0, 9) SPACE\nASSERT(x > 1)", true, "line 2: the variable x is not set"},
      {"INT(0, 9, n) ASSERT(10 / n > 1)", true, "line 1: a division by zero"},
      {"INT(0, 9, n) ASSERT(\"a\" < n)", true, "a string compared with a number"},
      {"INT(0, 9, n) REGEX(\"[a\")", true, "the regular expression \"[a\""},
      {"SET(n = 2^127)", true, "an integer past 128 bits"},
  };
  for (const Fault& fault : faults) {
    bool read = false;
    try {
      const checktestdata::Block program = checktestdata::parse(fault.program);
      read = true;
      checktestdata::check(program, "0 ");
      ADD_FAILURE() << fault.program << " ran";
    } catch (const checktestdata::ProgramError& error) {
      EXPECT_EQ(read, fault.runs) << fault.program;
      EXPECT_NE(std::string(error.what()).find(fault.why), std::string::npos) << error.what();
    }
  }
}

// Comments run to the line's end; escapes in strings as the language lists them.
TEST(Checktestdata, CommentsAndEscapes) {
  const checktestdata::Block program = checktestdata::parse(
      "# a comment\nSTRING(\"\\101\\\\\\\"\") # another\nSTRING(\"a\\\nb\\q\")\n");
  EXPECT_TRUE(checktestdata::check(program, "A\\\"ab\\q").valid);
}

}  // namespace
