/*
 * Parses a small SELECT statement into its fields, object and optional equality condition. Lexer
 * cuts the text into tokens on demand, and parseSoql asks for one at a time, checking each against
 * what the grammar allows at that point. There is no backtracking: the first token that does not
 * fit ends the parse with a message naming it. Errors of the lexer itself are passed up unchanged.
 */
#include "sandbox/soql.hpp"

#include <fmt/format.h>
#include <strings.h>

#include <cctype>

namespace sandbox {

namespace {

// Keywords have no type of their own: they arrive as Identifier, and the parser recognizes them by
// position with isKeyword.
enum class TokenType { Identifier, Comma, Equals, Literal, End };

struct Token {
  TokenType type = TokenType::End;
  std::string text;
};

// Holds only a view and a position, so the query text must outlive the lexer.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // "Id, Name" yields Identifier, Comma, Identifier and then End, which repeats on further calls.
  // A character that starts no token is an error, so an unquoted number such as 5 is refused here,
  // before the parser sees it. The casts to unsigned char are needed because the cctype functions
  // are undefined for negative values, which bytes above 127 can be.
  std::expected<Token, std::string> next() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    if (at_ == text_.size()) return Token{TokenType::End, ""};
    const char c = text_[at_];
    if (c == ',') return single(TokenType::Comma);
    if (c == '=') return single(TokenType::Equals);
    if (c == '\'') return literal();
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') return identifier();
    return std::unexpected(fmt::format("unexpected token: '{}'", c));
  }

 private:
  Token single(TokenType type) { return Token{type, std::string(1, text_[at_++])}; }

  // next() has already checked the first character, so digits are accepted here but cannot begin a
  // name. Dots are part of the name: "Account.Name" is one token.
  Token identifier() {
    const std::size_t start = at_;
    while (at_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_' || text_[at_] == '.')) {
      ++at_;
    }
    return Token{TokenType::Identifier, std::string(text_.substr(start, at_ - start))};
  }

  // Returns the text without its quotes and with escapes resolved: 'O\'Neil' gives O'Neil, and ''
  // gives an empty Literal.
  std::expected<Token, std::string> literal() {
    ++at_;  // opening quote
    std::string value;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '\'') return Token{TokenType::Literal, value};
      if (c != '\\') {
        value += c;
        continue;
      }
      // A backslash as the very last character has nothing to escape; leaving the loop reports the
      // missing quote instead of reading past the end.
      if (at_ == text_.size()) break;
      const char escaped = text_[at_++];
      switch (escaped) {
        case '\\':
          value += '\\';
          break;
        case '\'':
          value += '\'';
          break;
        case '"':
          value += '"';
          break;
        case 'n':
          value += '\n';
          break;
        case 'r':
          value += '\r';
          break;
        case 't':
          value += '\t';
          break;
        case 'b':
          value += '\b';
          break;
        case 'f':
          value += '\f';
          break;
        default:
          return std::unexpected(
              fmt::format("Invalid string literal: illegal escape sequence '\\{}'", escaped));
      }
    }
    return std::unexpected("Invalid string literal: missing closing quote");
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// Lengths are compared first because strncasecmp looks only at the keyword's length: without that,
// "Fromage" would pass for FROM. The type check keeps the quoted literal 'from' from counting as a
// keyword.
bool isKeyword(const Token& token, std::string_view keyword) {
  return token.type == TokenType::Identifier && token.text.size() == keyword.size() &&
         strncasecmp(token.text.data(), keyword.data(), keyword.size()) == 0;
}

// The End token has no text, so it is put into words.
std::string describe(const Token& token) {
  return token.type == TokenType::End ? "end of query" : "'" + token.text + "'";
}

}  // namespace

std::expected<SoqlQuery, std::string> parseSoql(std::string_view text) {
  Lexer lexer(text);
  auto token = lexer.next();
  if (!token) return std::unexpected(token.error());
  if (!isKeyword(*token, "SELECT"))
    return std::unexpected(fmt::format("unexpected token: {}", describe(*token)));

  SoqlQuery query;
  for (;;) {
    token = lexer.next();
    if (!token) return std::unexpected(token.error());
    // FROM is refused as a field name, so "SELECT FROM X" and "SELECT Id, FROM X" both fail here.
    // The loop can therefore only end with at least one field.
    if (token->type != TokenType::Identifier || isKeyword(*token, "FROM")) {
      return std::unexpected(fmt::format("unexpected token: {}", describe(*token)));
    }
    query.fields.push_back(token->text);
    token = lexer.next();
    if (!token) return std::unexpected(token.error());
    if (token->type == TokenType::Comma) continue;
    if (isKeyword(*token, "FROM")) break;
    return std::unexpected(fmt::format("unexpected token: {}", describe(*token)));
  }

  token = lexer.next();
  if (!token) return std::unexpected(token.error());
  if (token->type != TokenType::Identifier)
    return std::unexpected(fmt::format("unexpected token: {}", describe(*token)));
  query.object = token->text;

  token = lexer.next();
  if (!token) return std::unexpected(token.error());
  // Without a WHERE the condition stays unset, which tells the caller that no filter was given.
  if (token->type == TokenType::End) return query;
  if (!isKeyword(*token, "WHERE"))
    return std::unexpected(fmt::format("unexpected token: {}", describe(*token)));

  SoqlCondition condition;
  token = lexer.next();
  if (!token) return std::unexpected(token.error());
  if (token->type != TokenType::Identifier)
    return std::unexpected(fmt::format("unexpected token: {}", describe(*token)));
  condition.field = token->text;
  token = lexer.next();
  if (!token) return std::unexpected(token.error());
  if (token->type != TokenType::Equals)
    return std::unexpected(fmt::format("unexpected token: {}", describe(*token)));
  token = lexer.next();
  if (!token) return std::unexpected(token.error());
  if (token->type != TokenType::Literal)
    return std::unexpected(fmt::format("unexpected token: {}", describe(*token)));
  condition.value = token->text;
  token = lexer.next();
  if (!token) return std::unexpected(token.error());
  // Nothing may follow the literal, so AND, ORDER BY or LIMIT is reported as an unexpected token
  // and not silently ignored.
  if (token->type != TokenType::End)
    return std::unexpected(fmt::format("unexpected token: {}", describe(*token)));
  query.condition = std::move(condition);
  return query;
}

}  // namespace sandbox
