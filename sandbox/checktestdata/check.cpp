#include "check.h"

#include <regex.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>

namespace checktestdata {
namespace {

using Integer = __int128;

struct Value {
  enum class Type { integer, floating, string };
  Type type = Type::integer;
  Integer integer = 0;
  long double floating = 0;
  std::string text;

  bool operator<(const Value& other) const {
    return std::tie(type, integer, floating, text) <
           std::tie(other.type, other.integer, other.floating, other.text);
  }
};

std::string integer_text(Integer value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  std::string digits;
  while (value != 0) {
    const int digit = static_cast<int>(value % 10);
    digits += static_cast<char>('0' + (negative ? -digit : digit));
    value /= 10;
  }
  if (negative) digits += '-';
  return {digits.rbegin(), digits.rend()};
}

std::string shown(const Value& value) {
  if (value.type == Value::Type::integer) return integer_text(value.integer);
  if (value.type == Value::Type::string) return "\"" + value.text + "\"";
  char text[64];
  std::snprintf(text, sizeof text, "%.17Lg", value.floating);
  return text;
}

Value integer_value(Integer value) { return {Value::Type::integer, value, 0, ""}; }
Value floating_value(long double value) { return {Value::Type::floating, 0, value, ""}; }
Value string_value(std::string text) { return {Value::Type::string, 0, 0, std::move(text)}; }

long double as_floating(const Value& value) {
  return value.type == Value::Type::integer ? static_cast<long double>(value.integer)
                                            : value.floating;
}

// Parses a run of decimal digits (and a sign) into `value`; false when it does not fit.
bool integer_of(const std::string& text, Integer& value) {
  value = 0;
  const bool negative = !text.empty() && text[0] == '-';
  for (size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    const int digit = text[i] - '0';
    if (__builtin_mul_overflow(value, 10, &value) ||
        __builtin_add_overflow(value, negative ? -digit : digit, &value))
      return false;
  }
  return true;
}

// The input's not matching the program: where, and why.
struct Mismatch {
  std::string why;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Checker {
 public:
  explicit Checker(const std::string& input) : input_(input) {}

  ~Checker() {
    for (auto& [pattern, compiled] : regexes_) regfree(&compiled);
  }
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  void run(const Block& block) {
    for (const Command& command : block) run(command);
  }

  // Where the input stands, for a message: its line and column, from 1.
  std::string position() const {
    const size_t line = 1 + static_cast<size_t>(std::count(
                                input_.begin(), input_.begin() + static_cast<long>(at_), '\n'));
    const size_t line_start = input_.rfind('\n', at_ == 0 ? 0 : at_ - 1);
    const size_t column = at_ == 0 || line_start == std::string::npos ? at_ + 1 : at_ - line_start;
    return "input line " + std::to_string(line) + ", column " + std::to_string(column);
  }

  [[noreturn]] void mismatch(const Command& command, const std::string& why) const {
    throw Mismatch{position() + ": " + why +
                   (command.line == 0 ? std::string(" (after the program's last command)")
                                      : " (program line " + std::to_string(command.line) + ")")};
  }

  // What stands at the input's position, for a message.
  std::string found() const {
    if (at_ >= input_.size()) return "the end of the input";
    const char c = input_[at_];
    if (c == '\n') return "a line end";
    if (c == ' ') return "a space";
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
      char text[16];
      std::snprintf(text, sizeof text, "byte 0x%02x", static_cast<unsigned char>(c));
      return text;
    }
    size_t end = at_;
    while (end < input_.size() && end - at_ < 20 && input_[end] != ' ' && input_[end] != '\n')
      ++end;
    return "\"" + input_.substr(at_, end - at_) + "\"";
  }

 private:
  void run(const Command& command) {
    using K = Command::Kind;
    switch (command.kind) {
      case K::space:
        return literal(command, " ", "a space");
      case K::newline:
        return literal(command, "\n", "a line end");
      case K::eof:
        if (at_ != input_.size())
          mismatch(command, "expected the end of the input, found " + found());
        return;
      case K::integer:
        return read_integer(command);
      case K::floating:
      case K::floating_decimals:
        return read_floating(command);
      case K::string: {
        const Value text = string_argument(*command.arguments[0]);
        return literal(command, text.text, shown(text));
      }
      case K::regex:
        return read_regex(command);
      case K::assert_test:
        if (!truth(*command.arguments[0])) mismatch(command, "the assertion does not hold");
        return;
      case K::set:
        for (size_t i = 0; i + 1 < command.arguments.size(); i += 2)
          assign(*command.arguments[i], evaluate(*command.arguments[i + 1]));
        return;
      case K::unset:
        for (const ExpressionPointer& name : command.arguments) variables_.erase(name->text);
        return;
      case K::repeat:
      case K::repeat_indexed:
        return repeat(command);
      case K::loop:
      case K::loop_indexed:
        return loop(command);
      case K::when:
        run(truth(*command.arguments[0]) ? command.body : command.otherwise);
        return;
    }
  }

  void literal(const Command& command, const std::string& text, const std::string& named) {
    if (input_.compare(at_, text.size(), text) != 0)
      mismatch(command, "expected " + named + ", found " + found());
    at_ += text.size();
  }

  // The digits (after an optional minus) at the input's position, as far as they go.
  std::string digits_here(size_t from) const {
    size_t end = from;
    while (end < input_.size() && is_digit(input_[end])) ++end;
    return input_.substr(from, end - from);
  }

  void read_integer(const Command& command) {
    const bool negative = at_ < input_.size() && input_[at_] == '-';
    const std::string digits = digits_here(at_ + (negative ? 1 : 0));
    if (digits.empty()) mismatch(command, "expected an integer, found " + found());
    const std::string text = (negative ? "-" : "") + digits;
    if (digits.size() > 1 && digits[0] == '0')
      mismatch(command, "the integer " + text + " has a leading zero");
    if (text == "-0") mismatch(command, "zero is written with a minus");
    const Value low = evaluate(*command.arguments[0]), high = evaluate(*command.arguments[1]);
    Integer value = 0;
    const bool fits = integer_of(text, value);
    const Value read = integer_value(value);
    if (!fits || less(read, low) || less(high, read))
      mismatch(command,
               "the integer " + text + " is outside [" + shown(low) + ", " + shown(high) + "]");
    at_ += text.size();
    if (command.arguments.size() > 2) assign(*command.arguments[2], read);
  }

  void read_floating(const Command& command) {
    const size_t start = at_;
    size_t end = start + (start < input_.size() && input_[start] == '-' ? 1 : 0);
    const std::string whole = digits_here(end);
    if (whole.empty()) mismatch(command, "expected a number, found " + found());
    end += whole.size();
    size_t decimals = 0;
    if (end < input_.size() && input_[end] == '.' && !digits_here(end + 1).empty()) {
      decimals = digits_here(end + 1).size();
      end += 1 + decimals;
    }
    bool exponent = false;
    if (end < input_.size() && (input_[end] == 'e' || input_[end] == 'E')) {
      size_t power = end + 1;
      if (power < input_.size() && (input_[power] == '+' || input_[power] == '-')) ++power;
      if (!digits_here(power).empty()) {
        exponent = true;
        end = power + digits_here(power).size();
      }
    }
    const std::string text = input_.substr(start, end - start);
    if (command.notation == FloatNotation::fixed && exponent)
      mismatch(command, "the number " + text + " is not in fixed-point notation");
    if (command.notation == FloatNotation::scientific && !exponent)
      mismatch(command, "the number " + text + " is not in scientific notation");
    const bool with_decimals = command.kind == Command::Kind::floating_decimals;
    if (with_decimals) {
      const Value least = evaluate(*command.arguments[2]), most = evaluate(*command.arguments[3]);
      const Value count = integer_value(static_cast<Integer>(decimals));
      if (less(count, least) || less(most, count))
        mismatch(command, "the number " + text + " has " + std::to_string(decimals) +
                              " decimals, not " + shown(least) + " to " + shown(most));
    }
    const Value low = evaluate(*command.arguments[0]), high = evaluate(*command.arguments[1]);
    const Value read = floating_value(std::strtold(text.c_str(), nullptr));
    if (less(read, low) || less(high, read))
      mismatch(command,
               "the number " + text + " is outside [" + shown(low) + ", " + shown(high) + "]");
    at_ = end;
    const size_t target = with_decimals ? 4 : 2;
    if (command.arguments.size() > target) assign(*command.arguments[target], read);
  }

  // A POSIX extended regular expression, anchored here; '.' is any byte but a line end.
  regex_t& compiled(const Command& command, const std::string& pattern) {
    const auto known = regexes_.find(pattern);
    if (known != regexes_.end()) return known->second;
    std::string anchored = "^(";
    for (size_t i = 0; i < pattern.size(); ++i) {
      const char c = pattern[i];
      if (c == '\\' && i + 1 < pattern.size()) {
        anchored.append(pattern, i++, 2);
      } else if (c == '[') {
        // A bracket expression as it is: a ']' first (after any '^') is one of its characters.
        size_t end = i + 1;
        if (end < pattern.size() && pattern[end] == '^') ++end;
        if (end < pattern.size() && pattern[end] == ']') ++end;
        while (end < pattern.size() && pattern[end] != ']') ++end;
        anchored.append(pattern, i, end - i + 1);
        i = end;
      } else {
        anchored += c == '.' ? std::string("[^\n]") : std::string(1, c);
      }
    }
    anchored += ")";
    regex_t made;
    if (const int fault = regcomp(&made, anchored.c_str(), REG_EXTENDED); fault != 0) {
      char why[256];
      regerror(fault, &made, why, sizeof why);
      throw ProgramError(command.line, "the regular expression \"" + pattern + "\": " + why);
    }
    return regexes_.emplace(pattern, made).first->second;
  }

  void read_regex(const Command& command) {
    const Value pattern = string_argument(*command.arguments[0]);
    regex_t& regex = compiled(command, pattern.text);
    regmatch_t match[1];
    match[0].rm_so = 0;
    match[0].rm_eo = static_cast<regoff_t>(input_.size() - at_);
    if (regexec(&regex, input_.data() + at_, 1, match, REG_STARTEND) != 0 || match[0].rm_so != 0)
      mismatch(command, "expected a match of " + shown(pattern) + ", found " + found());
    const std::string text = input_.substr(at_, static_cast<size_t>(match[0].rm_eo));
    at_ += text.size();
    if (command.arguments.size() > 1) assign(*command.arguments[1], string_value(text));
  }

  void repeat(const Command& command) {
    const bool indexed = command.kind == Command::Kind::repeat_indexed;
    const Value count = evaluate(*command.arguments[indexed ? 1 : 0]);
    if (count.type != Value::Type::integer || count.integer < 0 || count.integer > 0xffffffffLL)
      throw ProgramError(command.line, "the count " + shown(count) + " is no count of repeats");
    for (Integer i = 0; i < count.integer; ++i) {
      if (i > 0) run(command.separator);
      if (indexed) assign(*command.arguments[0], integer_value(i));
      run(command.body);
    }
  }

  void loop(const Command& command) {
    const bool indexed = command.kind == Command::Kind::loop_indexed;
    const Expression& condition = *command.arguments[indexed ? 1 : 0];
    for (Integer i = 0;; ++i) {
      if (indexed) assign(*command.arguments[0], integer_value(i));
      if (!truth(condition)) return;
      if (i > 0) run(command.separator);
      run(command.body);
    }
  }

  // The variable's entry: its name's array at its indices.
  std::vector<Value> indices_of(const Expression& variable) {
    std::vector<Value> indices;
    for (const ExpressionPointer& index : variable.arguments) indices.push_back(evaluate(*index));
    return indices;
  }

  void assign(const Expression& variable, const Value& value) {
    variables_[variable.text][indices_of(variable)] = value;
  }

  Value string_argument(const Expression& expression) {
    Value value = evaluate(expression);
    if (value.type != Value::Type::string)
      throw ProgramError(expression.line, "expected a string, not " + shown(value));
    return value;
  }

  static bool less(const Value& a, const Value& b) { return compare(a, b, 0) < 0; }

  // -1, 0 or 1; strings only with strings.
  static int compare(const Value& a, const Value& b, int line) {
    if ((a.type == Value::Type::string) != (b.type == Value::Type::string))
      throw ProgramError(line, "a string compared with a number");
    if (a.type == Value::Type::string) return a.text < b.text ? -1 : a.text == b.text ? 0 : 1;
    if (a.type == Value::Type::integer && b.type == Value::Type::integer)
      return a.integer < b.integer ? -1 : a.integer == b.integer ? 0 : 1;
    const long double x = as_floating(a), y = as_floating(b);
    return x < y ? -1 : x == y ? 0 : 1;
  }

  Value arithmetic(const Expression& expression) {
    using Kind = Expression::Kind;
    const Value a = evaluate(*expression.arguments[0]);
    if (expression.kind == Kind::negate) {
      if (a.type == Value::Type::string)
        throw ProgramError(expression.line, "a string has no minus");
      Integer negated = 0;
      if (a.type == Value::Type::integer && __builtin_sub_overflow(Integer(0), a.integer, &negated))
        throw ProgramError(expression.line, "an integer past 128 bits");
      return a.type == Value::Type::integer ? integer_value(negated) : floating_value(-a.floating);
    }
    const Value b = evaluate(*expression.arguments[1]);
    if (a.type == Value::Type::string || b.type == Value::Type::string)
      throw ProgramError(expression.line, "strings can only be compared");
    if (expression.kind == Kind::power) {
      if (b.type != Value::Type::integer || b.integer < 0 || b.integer > 0xffffffffLL)
        throw ProgramError(expression.line, "the exponent " + shown(b) + " is no unsigned long");
      if (a.type == Value::Type::floating)
        return floating_value(std::pow(a.floating, static_cast<long double>(b.integer)));
      Integer result = 1, base = a.integer;
      for (Integer e = b.integer; e > 0; e >>= 1) {
        if ((e & 1) != 0 && __builtin_mul_overflow(result, base, &result))
          throw ProgramError(expression.line, "an integer past 128 bits");
        if (e > 1 && __builtin_mul_overflow(base, base, &base))
          throw ProgramError(expression.line, "an integer past 128 bits");
      }
      return integer_value(result);
    }
    if (a.type == Value::Type::integer && b.type == Value::Type::integer) {
      Integer result = 0;
      bool overflow = false;
      switch (expression.kind) {
        case Kind::add:
          overflow = __builtin_add_overflow(a.integer, b.integer, &result);
          break;
        case Kind::subtract:
          overflow = __builtin_sub_overflow(a.integer, b.integer, &result);
          break;
        case Kind::multiply:
          overflow = __builtin_mul_overflow(a.integer, b.integer, &result);
          break;
        default:
          if (b.integer == 0) throw ProgramError(expression.line, "a division by zero");
          result = expression.kind == Kind::divide ? a.integer / b.integer : a.integer % b.integer;
      }
      if (overflow) throw ProgramError(expression.line, "an integer past 128 bits");
      return integer_value(result);
    }
    const long double x = as_floating(a), y = as_floating(b);
    switch (expression.kind) {
      case Kind::add:
        return floating_value(x + y);
      case Kind::subtract:
        return floating_value(x - y);
      case Kind::multiply:
        return floating_value(x * y);
      case Kind::divide:
        if (y == 0) throw ProgramError(expression.line, "a division by zero");
        return floating_value(x / y);
      default:
        throw ProgramError(expression.line, "% of a float");
    }
  }

  Value evaluate(const Expression& expression) {
    using Kind = Expression::Kind;
    switch (expression.kind) {
      case Kind::integer: {
        Integer value = 0;
        if (!integer_of(expression.text, value))
          throw ProgramError(expression.line,
                             "the integer " + expression.text + " is past 128 bits");
        return integer_value(value);
      }
      case Kind::floating:
        return floating_value(std::strtold(expression.text.c_str(), nullptr));
      case Kind::string:
        return string_value(expression.text);
      case Kind::variable: {
        const auto name = variables_.find(expression.text);
        if (name != variables_.end()) {
          const auto entry = name->second.find(indices_of(expression));
          if (entry != name->second.end()) return entry->second;
        }
        throw ProgramError(expression.line, "the variable " + expression.text + " is not set");
      }
      case Kind::strlen:
        return integer_value(
            static_cast<Integer>(string_argument(*expression.arguments[0]).text.size()));
      case Kind::add:
      case Kind::subtract:
      case Kind::multiply:
      case Kind::divide:
      case Kind::modulo:
      case Kind::power:
      case Kind::negate:
        return arithmetic(expression);
      default:
        throw ProgramError(expression.line, "a test where a value should be");
    }
  }

  bool truth(const Expression& test) {
    using Kind = Expression::Kind;
    switch (test.kind) {
      case Kind::logical_not:
        return !truth(*test.arguments[0]);
      case Kind::logical_and:
        return truth(*test.arguments[0]) && truth(*test.arguments[1]);
      case Kind::logical_or:
        return truth(*test.arguments[0]) || truth(*test.arguments[1]);
      case Kind::is_eof:
        return at_ == input_.size();
      case Kind::match: {
        const std::string chars = string_argument(*test.arguments[0]).text;
        return at_ < input_.size() && chars.find(input_[at_]) != std::string::npos;
      }
      case Kind::unique:
        return unique(test);
      case Kind::in_array: {
        const Value value = evaluate(*test.arguments[0]);
        const auto array = variables_.find(test.arguments[1]->text);
        if (array == variables_.end()) return false;
        return std::any_of(array->second.begin(), array->second.end(), [&](const auto& entry) {
          return compare(entry.second, value, test.line) == 0;
        });
      }
      case Kind::less:
      case Kind::greater:
      case Kind::less_equal:
      case Kind::greater_equal:
      case Kind::equal:
      case Kind::not_equal: {
        const int order =
            compare(evaluate(*test.arguments[0]), evaluate(*test.arguments[1]), test.line);
        switch (test.kind) {
          case Kind::less:
            return order < 0;
          case Kind::greater:
            return order > 0;
          case Kind::less_equal:
            return order <= 0;
          case Kind::greater_equal:
            return order >= 0;
          case Kind::equal:
            return order == 0;
          default:
            return order != 0;
        }
      }
      default:
        throw ProgramError(test.line, "a value where a test should be");
    }
  }

  // Whether the arrays share one set of indices and hold no tuple twice across them.
  bool unique(const Expression& test) {
    std::vector<const std::map<std::vector<Value>, Value>*> arrays;
    static const std::map<std::vector<Value>, Value> none;
    for (const ExpressionPointer& name : test.arguments) {
      const auto array = variables_.find(name->text);
      arrays.push_back(array == variables_.end() ? &none : &array->second);
    }
    for (const auto* array : arrays) {
      if (array->size() != arrays[0]->size()) return false;
      for (const auto& [index, value] : *array)
        if (arrays[0]->count(index) == 0) return false;
    }
    std::set<std::vector<Value>> tuples;
    for (const auto& [index, value] : *arrays[0]) {
      std::vector<Value> tuple;
      tuple.reserve(arrays.size());
      for (const auto* array : arrays) tuple.push_back(array->at(index));
      if (!tuples.insert(tuple).second) return false;
    }
    return true;
  }

  const std::string& input_;
  size_t at_ = 0;
  std::map<std::string, std::map<std::vector<Value>, Value>> variables_;
  std::map<std::string, regex_t> regexes_;
};

}  // namespace

Verdict check(const Block& program, const std::string& input) {
  Checker checker(input);
  // The end of the input, which every program matches after its last command.
  Block end_of_input;
  end_of_input.push_back(Command{Command::Kind::eof, 0, {}, FloatNotation::any, {}, {}, {}});
  try {
    checker.run(program);
    checker.run(end_of_input);
  } catch (const Mismatch& mismatch) {
    return {false, mismatch.why};
  }
  return {true, ""};
}

}  // namespace checktestdata
