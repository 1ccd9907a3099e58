// A checktestdata program: the language in which problem packages describe their input's exact
// format (integers and floats in ranges, strings, regular expressions, spaces and line ends,
// loops, conditions, assertions and variables), read into a tree that `run` checks an input
// against.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace checktestdata {

// A fault of the program itself (its syntax, a type, a division by zero): the program's line.
struct ProgramError : std::runtime_error {
  ProgramError(int line, const std::string& what)
      : std::runtime_error("line " + std::to_string(line) + ": " + what), line(line) {}
  int line;
};

struct Expression;
using ExpressionPointer = std::unique_ptr<Expression>;

// One node of an expression or a test: a literal, a variable (its indices as arguments), an
// operator on its arguments, or a test command.
struct Expression {
  enum class Kind {
    integer,
    floating,
    string,
    variable,  // literals and variables
    add,
    subtract,
    multiply,
    divide,
    modulo,
    power,
    negate,
    strlen,  // arithmetic
    less,
    greater,
    less_equal,
    greater_equal,
    equal,
    not_equal,  // comparisons
    logical_not,
    logical_and,
    logical_or,  // logic
    match,
    is_eof,
    unique,
    in_array  // test commands
  };
  Kind kind;
  int line = 0;
  std::string text;  // a literal's spelling (strings unescaped), a variable's name
  std::vector<ExpressionPointer> arguments;
};

struct Command;
using Block = std::vector<Command>;

enum class FloatNotation { any, fixed, scientific };

struct Command {
  enum class Kind {
    space,
    newline,
    eof,
    integer,
    floating,
    floating_decimals,
    string,
    regex,
    assert_test,
    set,
    unset,
    repeat,
    repeat_indexed,
    loop,
    loop_indexed,
    when
  };
  Kind kind;
  int line = 0;
  // The command's expressions in its own order: INT's min, max (and target variable); FLOATP's
  // min, max, least and most decimals; SET's targets and values alternating; a loop's count or
  // condition after its index variable; UNSET's names as variables.
  std::vector<ExpressionPointer> arguments;
  FloatNotation notation = FloatNotation::any;
  std::vector<Command> separator;  // a loop's, at most one command
  Block body;
  Block otherwise;  // IF's ELSE
};

// Reads a program's text; throws ProgramError naming the line of the first fault.
Block parse(const std::string& text);

}  // namespace checktestdata
