/*
 * Turns the text of a checktestdata program into the tree of commands and expressions that a check
 * runs. The whole text is cut into tokens first, and a recursive descent parser then reads them
 * with one method per level of the grammar, sharing a single position in the token list. Methods
 * look at the current token, step past it once it has matched, and leave the position on the first
 * token they did not use. Whatever does not fit throws ProgramError with a line of the program, so
 * a caller gets a complete tree or none. Types are not checked here.
 */
#include <cctype>
#include <functional>
#include <map>

#include "program.h"

namespace checktestdata {
namespace {

// A run of capitals and digits is a word (a command or keyword) and a run of small letters and
// digits is a name (a variable), so the two can never clash. The end kind marks the end of the
// text. For a string, text holds the contents without quotes and with escapes resolved, so kind
// must be tested along with text.
struct Token {
  enum class Kind { word, name, integer, floating, string, symbol, end };
  Kind kind;
  std::string text;
  int line;
};

// A string literal's contents, its escapes resolved: octal \NNN, \n \t \r \b, \" \\, an escaped
// line end dropped, any other backslash kept as it is.
std::string unescaped(const std::string& text, size_t& at, int& line) {
  std::string value;
  // On entry `at` is on the opening quote, which the first step skips; on return it is just past
  // the closing one. A bare line end inside the quotes belongs to the value and still has to be
  // counted, or later tokens would report too small a line.
  for (++at; at < text.size() && text[at] != '"'; ++at) {
    char c = text[at];
    if (c == '\n') ++line;
    if (c != '\\' || at + 1 >= text.size()) {
      value += c;
      continue;
    }
    const char next = text[at + 1];
    if (next >= '0' && next <= '7') {
      int code = 0, digits = 0;
      // Takes at most three digits: \101 gives 1, then 8, then 65, which is 'A' in ASCII, and a
      // further digit would be an ordinary character. The loop ends on the last digit used, and
      // the outer ++at moves past it.
      while (digits < 3 && at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '7') {
        code = code * 8 + (text[++at] - '0');
        ++digits;
      }
      value += static_cast<char>(code);
      continue;
    }
    static const std::map<char, std::string> escapes{
        {'n', "\n"}, {'t', "\t"}, {'r', "\r"}, {'b', "\b"}, {'"', "\""}, {'\\', "\\"}, {'\n', ""}};
    const auto escape = escapes.find(next);
    // Only the backslash is added here; the character after it is read by the next round. So \d
    // reaches the value as two characters, which lets a regular expression be written without
    // doubling that backslash.
    if (escape == escapes.end()) {
      value += c;
      continue;
    }
    if (next == '\n') ++line;
    value += escape->second;
    ++at;
  }
  // The line has moved along with the text by now, so the fault names the line where the text ran
  // out, not the one where the string opened.
  if (at >= text.size()) throw ProgramError(line, "a string without its closing quote");
  ++at;
  return value;
}

// Reads the whole text before any parsing, choosing the kind of token by its first character.
// Spaces and line ends only separate tokens, and a # drops the rest of its line. Each branch moves
// `at` forward, which is what ends the loop.
std::vector<Token> tokens_of(const std::string& text) {
  std::vector<Token> tokens;
  int line = 1;
  size_t at = 0;
  const auto is = [&](size_t i, int (*test)(int)) {
    // The cast matters: the <cctype> tests are undefined for a negative char other than EOF, which
    // bytes above 127 can be. An index past the end answers false, so callers need no bounds test
    // of their own.
    return i < text.size() && test(static_cast<unsigned char>(text[i])) != 0;
  };
  while (at < text.size()) {
    const char c = text[at];
    if (c == '\n') {
      ++line;
      ++at;
    } else if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      ++at;
    } else if (c == '#') {
      while (at < text.size() && text[at] != '\n') ++at;
    } else if (c == '"') {
      // Kept before the call because unescaped() advances `line` over a string that spans several
      // lines; the token carries the line it starts on.
      const int starts = line;
      tokens.push_back({Token::Kind::string, unescaped(text, at, line), starts});
    } else if (std::isupper(static_cast<unsigned char>(c)) != 0) {
      const size_t from = at;
      while (is(at, std::isupper) || is(at, std::isdigit)) ++at;
      tokens.push_back({Token::Kind::word, text.substr(from, at - from), line});
    } else if (std::islower(static_cast<unsigned char>(c)) != 0) {
      const size_t from = at;
      while (is(at, std::islower) || is(at, std::isdigit)) ++at;
      tokens.push_back({Token::Kind::name, text.substr(from, at - from), line});
    } else if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
      const size_t from = at;
      bool floating = false;
      while (is(at, std::isdigit)) ++at;
      // A point counts only with a digit after it, so in "1." the number ends at 1 and the point
      // is then refused as a character.
      if (at < text.size() && text[at] == '.' && is(at + 1, std::isdigit)) {
        floating = true;
        for (++at; is(at, std::isdigit);) ++at;
      }
      if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        size_t exponent = at + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
        // The exponent is taken only when a digit follows the optional sign: 1e5 and 2E-3 are
        // floating, while "1e" gives the integer 1 and then the name e. `at` stays put until that
        // is certain.
        if (is(exponent, std::isdigit)) {
          floating = true;
          for (at = exponent; is(at, std::isdigit);) ++at;
        }
      }
      const std::string number = text.substr(from, at - from);
      // Refuses 007 but lets 0 and 0.5 through: a lone zero has size 1, and a floating number is
      // exempt.
      if (!floating && number.size() > 1 && number[0] == '0')
        throw ProgramError(line, "the integer " + number + " has a leading zero");
      tokens.push_back({floating ? Token::Kind::floating : Token::Kind::integer, number, line});
    } else {
      std::string symbol(1, c);
      if (at + 1 < text.size()) {
        const std::string two = text.substr(at, 2);
        // Two-character operators go first, otherwise <= would come out as < and =. A single & or
        // | is not in the list below and is refused, whereas "=-" falls apart into = and -, as
        // SET(a=-1) needs.
        if (two == "<=" || two == ">=" || two == "==" || two == "!=" || two == "&&" || two == "||")
          symbol = two;
      }
      if (std::string("()[],=+-*/%^<>!").find(c) == std::string::npos && symbol.size() == 1)
        throw ProgramError(line, std::string("a character the language has no use for: ") + c);
      at += symbol.size();
      tokens.push_back({Token::Kind::symbol, symbol, line});
    }
  }
  // The parser relies on this last token: it is never stepped past, so peek() always has a token
  // to return, and its line serves faults found at the end of the text.
  tokens.push_back({Token::Kind::end, "", line});
  return tokens;
}

using Kind = Expression::Kind;

// tokens_ is not changed after construction, so a reference taken from peek() stays good after at_
// moves on; several methods use one for the line of the node they build.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  Block program() {
    Block block = commands();
    // commands() also stops at an END or ELSE that no block claims, so without this test the rest
    // of the program would be dropped silently.
    if (peek().kind != Token::Kind::end)
      throw ProgramError(peek().line, "\"" + peek().text + "\" where a command should be");
    return block;
  }

 private:
  const Token& peek() const { return tokens_[at_]; }
  // Compares kind as well as text, since the string literal "," has the same text as the comma
  // symbol.
  bool at_symbol(const char* symbol) const {
    return peek().kind == Token::Kind::symbol && peek().text == symbol;
  }
  bool at_word(const char* word) const {
    return peek().kind == Token::Kind::word && peek().text == word;
  }
  void expect(const char* symbol) {
    if (!at_symbol(symbol))
      throw ProgramError(peek().line, std::string("expected \"") + symbol + "\" but found \"" +
                                          peek().text + "\"");
    ++at_;
  }

  // Stops before END, ELSE or anything that is not a word and leaves that token for the caller to
  // judge. Nested blocks consume their own END inside command(), so the END seen here belongs to
  // the enclosing block.
  Block commands() {
    Block block;
    while (peek().kind == Token::Kind::word && !at_word("END") && !at_word("ELSE"))
      block.push_back(command());
    return block;
  }

  static ExpressionPointer node(Kind kind, int line, std::string text = "") {
    auto made = std::make_unique<Expression>();
    made->kind = kind;
    made->line = line;
    made->text = std::move(text);
    return made;
  }

  // The indices become the arguments: a[i,j] is a variable node with text "a" and two arguments, a
  // plain name has none. Empty brackets fail, as expression() finds no value.
  ExpressionPointer variable() {
    if (peek().kind != Token::Kind::name)
      throw ProgramError(peek().line, "expected a variable but found \"" + peek().text + "\"");
    ExpressionPointer made = node(Kind::variable, peek().line, peek().text);
    ++at_;
    if (at_symbol("[")) {
      ++at_;
      made->arguments.push_back(expression());
      while (at_symbol(",")) {
        ++at_;
        made->arguments.push_back(expression());
      }
      expect("]");
    }
    return made;
  }

  // Powers group from the left: 2^3^2 is built as (2^3)^2. The operands come from unary(), so a
  // minus binds tighter than ^ and -2^2 becomes the power of the negated 2.
  ExpressionPointer factor() {
    ExpressionPointer left = unary();
    while (at_symbol("^")) {
      const int line = peek().line;
      ++at_;
      ExpressionPointer power = node(Kind::power, line);
      power->arguments.push_back(std::move(left));
      power->arguments.push_back(unary());
      left = std::move(power);
    }
    return left;
  }

  ExpressionPointer unary() {
    const Token& token = peek();
    if (at_symbol("-")) {
      ++at_;
      ExpressionPointer negated = node(Kind::negate, token.line);
      negated->arguments.push_back(unary());
      return negated;
    }
    if (at_symbol("(")) {
      ++at_;
      // No node is made for parentheses; the shape of the tree alone keeps the grouping.
      ExpressionPointer inner = expression();
      expect(")");
      return inner;
    }
    if (token.kind == Token::Kind::integer || token.kind == Token::Kind::floating ||
        token.kind == Token::Kind::string) {
      ++at_;
      const Kind kind = token.kind == Token::Kind::integer    ? Kind::integer
                        : token.kind == Token::Kind::floating ? Kind::floating
                                                              : Kind::string;
      return node(kind, token.line, token.text);
    }
    if (at_word("STRLEN")) {
      ++at_;
      expect("(");
      ExpressionPointer length = node(Kind::strlen, token.line);
      length->arguments.push_back(expression());
      expect(")");
      return length;
    }
    if (token.kind == Token::Kind::name) return variable();
    throw ProgramError(token.line, "expected a value but found \"" + token.text + "\"");
  }

  // One level of left-grouping operators, all of equal rank, with `operand` reading the next
  // tighter level. For 10-4-3 the first round makes 10-4 and the second takes that as its left
  // side, giving (10-4)-3. With no operator the operand comes back unchanged.
  ExpressionPointer binary(const std::map<std::string, Kind>& operators,
                           const std::function<ExpressionPointer()>& operand) {
    ExpressionPointer left = operand();
    while (peek().kind == Token::Kind::symbol && operators.count(peek().text) != 0) {
      ExpressionPointer combined = node(operators.at(peek().text), peek().line);
      ++at_;
      combined->arguments.push_back(std::move(left));
      combined->arguments.push_back(operand());
      left = std::move(combined);
    }
    return left;
  }

  ExpressionPointer term() {
    return binary({{"*", Kind::multiply}, {"/", Kind::divide}, {"%", Kind::modulo}},
                  [this] { return factor(); });
  }

  ExpressionPointer expression() {
    return binary({{"+", Kind::add}, {"-", Kind::subtract}}, [this] { return term(); });
  }

  // && and || share one level, so they group purely from the left: a test of the form A || B && C
  // is built as (A || B) && C, and other groupings need parentheses.
  ExpressionPointer test() {
    return binary({{"&&", Kind::logical_and}, {"||", Kind::logical_or}},
                  [this] { return test_operand(); });
  }

  // Reads the parenthesised list of UNIQUE and INARRAY. After the first item only variables are
  // accepted; value_first lets that first one be any expression, as the value INARRAY looks for.
  ExpressionPointer names_test(Kind kind, int line, bool value_first) {
    ExpressionPointer made = node(kind, line);
    expect("(");
    made->arguments.push_back(value_first ? expression() : variable());
    while (at_symbol(",")) {
      ++at_;
      made->arguments.push_back(variable());
    }
    expect(")");
    return made;
  }

  ExpressionPointer test_operand() {
    const Token& token = peek();
    if (at_symbol("!")) {
      ++at_;
      ExpressionPointer negated = node(Kind::logical_not, token.line);
      // The ! applies to the next operand only, so in !ISEOF && a<b it covers ISEOF alone.
      negated->arguments.push_back(test_operand());
      return negated;
    }
    if (at_word("ISEOF")) {
      ++at_;
      return node(Kind::is_eof, token.line);
    }
    if (at_word("MATCH")) {
      ++at_;
      expect("(");
      ExpressionPointer match = node(Kind::match, token.line);
      match->arguments.push_back(expression());
      expect(")");
      return match;
    }
    if (at_word("UNIQUE")) {
      ++at_;
      return names_test(Kind::unique, token.line, false);
    }
    if (at_word("INARRAY")) {
      ++at_;
      ExpressionPointer found = names_test(Kind::in_array, token.line, true);
      if (found->arguments.size() != 2)
        throw ProgramError(token.line, "INARRAY takes a value and an array");
      return found;
    }
    // A parenthesis opens a test or an expression that a comparison follows: the comparison is
    // tried first, the test where it is not one.
    const size_t start = at_;
    // With (a+1)<b the comparison succeeds at once. With (a<b) it fails inside, where < stands
    // instead of the closing parenthesis, and the tokens are read again as a test. If that fails
    // too, the second fault is the one reported.
    try {
      return comparison();
    } catch (const ProgramError&) {
      if (!at_symbol_at(start, "(")) throw;
    }
    // The failed attempt left at_ somewhere further on, so it is set back to just after the
    // parenthesis.
    at_ = start + 1;
    ExpressionPointer inner = test();
    expect(")");
    return inner;
  }

  bool at_symbol_at(size_t index, const char* symbol) const {
    return tokens_[index].kind == Token::Kind::symbol && tokens_[index].text == symbol;
  }

  ExpressionPointer comparison() {
    static const std::map<std::string, Kind> comparisons{
        {"<", Kind::less},           {">", Kind::greater}, {"<=", Kind::less_equal},
        {">=", Kind::greater_equal}, {"==", Kind::equal},  {"!=", Kind::not_equal}};
    ExpressionPointer left = expression();
    if (peek().kind != Token::Kind::symbol || comparisons.count(peek().text) == 0)
      throw ProgramError(peek().line, "expected a comparison but found \"" + peek().text + "\"");
    ExpressionPointer compared = node(comparisons.at(peek().text), peek().line);
    ++at_;
    compared->arguments.push_back(std::move(left));
    compared->arguments.push_back(expression());
    return compared;
  }

  // FLOAT's and FLOATP's last argument.
  FloatNotation notation() {
    // Called with the position on the comma, which is stepped over here.
    ++at_;
    if (at_word("FIXED") || at_word("SCIENTIFIC")) {
      const bool fixed = at_word("FIXED");
      ++at_;
      return fixed ? FloatNotation::fixed : FloatNotation::scientific;
    }
    throw ProgramError(peek().line,
                       "expected FIXED or SCIENTIFIC but found \"" + peek().text + "\"");
  }

  // A loop's separator and body, after its condition or count.
  void loop_rest(Command& loop) {
    if (at_symbol(",")) {
      ++at_;
      // The separator is a single command, so loop.separator holds one entry or stays empty.
      loop.separator.push_back(command());
    }
    expect(")");
    loop.body = commands();
    end_of(loop);
  }

  void end_of(const Command& block) {
    // The fault carries the line where END was missed, and its message the line where the block
    // opened. An ELSE inside a loop ends up here as well.
    if (!at_word("END"))
      throw ProgramError(peek().line,
                         "the block of line " + std::to_string(block.line) + " has no END");
    ++at_;
  }

  // Reads one command with everything belonging to it, including the body and END of a block. The
  // order in which arguments are pushed is the layout that whoever runs the command has to rely
  // on, so the two must change together.
  Command command() {
    static const std::map<std::string, Command::Kind> kinds{
        {"SPACE", Command::Kind::space},
        {"NEWLINE", Command::Kind::newline},
        {"EOF", Command::Kind::eof},
        {"INT", Command::Kind::integer},
        {"FLOAT", Command::Kind::floating},
        {"FLOATP", Command::Kind::floating_decimals},
        {"STRING", Command::Kind::string},
        {"REGEX", Command::Kind::regex},
        {"ASSERT", Command::Kind::assert_test},
        {"SET", Command::Kind::set},
        {"UNSET", Command::Kind::unset},
        {"REP", Command::Kind::repeat},
        {"REPI", Command::Kind::repeat_indexed},
        {"WHILE", Command::Kind::loop},
        {"WHILEI", Command::Kind::loop_indexed},
        {"IF", Command::Kind::when}};
    const Token& word = peek();
    const auto kind = kinds.find(word.text);
    if (word.kind != Token::Kind::word || kind == kinds.end())
      throw ProgramError(word.line, "\"" + word.text + "\" is no command");
    // Filled by position, so it depends on the order of the fields in Command. The notation stays
    // `any` unless the program names one.
    Command made{kind->second, word.line, {}, FloatNotation::any, {}, {}, {}};
    ++at_;
    using K = Command::Kind;
    switch (made.kind) {
      case K::space:
      case K::newline:
      case K::eof:
        return made;
      case K::integer:
      case K::floating:
      case K::floating_decimals: {
        expect("(");
        // FLOATP takes four numbers, the others two. An optional variable follows them, so its
        // presence shows in the size of arguments: INT(1,10,n) has three, INT(1,10) two. A
        // notation is read only after a variable, and never for INT.
        const size_t numbers = made.kind == K::floating_decimals ? 4 : 2;
        for (size_t i = 0; i < numbers; ++i) {
          if (i > 0) expect(",");
          made.arguments.push_back(expression());
        }
        if (at_symbol(",")) {
          ++at_;
          made.arguments.push_back(variable());
          if (made.kind != K::integer && at_symbol(",")) made.notation = notation();
        }
        expect(")");
        return made;
      }
      case K::string:
      case K::regex:
        expect("(");
        made.arguments.push_back(expression());
        if (made.kind == K::regex && at_symbol(",")) {
          ++at_;
          made.arguments.push_back(variable());
        }
        expect(")");
        return made;
      case K::assert_test:
        expect("(");
        made.arguments.push_back(test());
        expect(")");
        return made;
      case K::set:
        expect("(");
        // Arguments alternate between target and value: SET(a=1,b=2) gives a, 1, b, 2. The first
        // round expects no comma because arguments is still empty; later rounds consume the one
        // the loop condition saw.
        do {
          if (!made.arguments.empty()) expect(",");
          made.arguments.push_back(variable());
          expect("=");
          made.arguments.push_back(expression());
        } while (at_symbol(","));
        expect(")");
        return made;
      case K::unset:
        expect("(");
        made.arguments.push_back(variable());
        while (at_symbol(",")) {
          ++at_;
          made.arguments.push_back(variable());
        }
        expect(")");
        return made;
      case K::repeat:
      case K::repeat_indexed:
      case K::loop:
      case K::loop_indexed: {
        expect("(");
        // The indexed forms put their variable first, so the count or test is argument 0 for REP
        // and WHILE but argument 1 for REPI and WHILEI.
        if (made.kind == K::repeat_indexed || made.kind == K::loop_indexed) {
          made.arguments.push_back(variable());
          expect(",");
        }
        const bool counted = made.kind == K::repeat || made.kind == K::repeat_indexed;
        made.arguments.push_back(counted ? expression() : test());
        loop_rest(made);
        return made;
      }
      case K::when:
        expect("(");
        made.arguments.push_back(test());
        expect(")");
        made.body = commands();
        // Without an ELSE, `otherwise` stays empty; in both cases one END closes the whole IF.
        if (at_word("ELSE")) {
          ++at_;
          made.otherwise = commands();
        }
        end_of(made);
        return made;
    }
    return made;
  }

  std::vector<Token> tokens_;
  size_t at_ = 0;
};

}  // namespace

// All tokens are made before parsing starts, so a bad character near the end is reported ahead of
// a grammar fault earlier in the program.
Block parse(const std::string& text) { return Parser(tokens_of(text)).program(); }

}  // namespace checktestdata
