// Parser of the formula language: statements separated by ';', expressions
// by precedence climbing. Left-associative runs of one precedence level become
// one Chain node, so long sums or conditions do not deepen the tree; only
// parentheses, calls and prefix operators do, and they are capped.
#include "formula_ast.h"

#include <utility>

namespace standin::formula {

// Lets ProgramPtr own a Program whose type is complete only in this file's includes.
void ProgramDeleter::operator()(Program *program) const { delete program; }

namespace {

// Recursive-descent parser over a token list that must end with End. pos_ indexes the current
// token. depth_ counts open parentheses, calls and prefix operators against kMaxNesting.
class Parser {
 public:
  Parser(std::vector<Token> tokens, CompileError *error) : tokens_(std::move(tokens)), error_(error) {}

  // Statements are separated by ';', and empty statements are skipped, so ";;" or an empty source
  // gives a program with no statements. Anything left after a statement other than ';' or End is a
  // syntax error at that token.
  bool ParseProgram(Program *program) {
    while (true) {
      if (Peek().kind != Tok::Semicolon && Peek().kind != Tok::End) {
        Statement statement;
        if (!ParseStatement(&statement)) return false;
        program->statements.push_back(std::move(statement));
      }
      if (Peek().kind == Tok::End) return true;
      if (Peek().kind != Tok::Semicolon) return Fail(NOTES_ERR_FORMULA_SYNTAX, Peek());
      ++pos_;
    }
  }

 private:
  // Reads past the end clamp to the final End token.
  const Token &Peek(size_t ahead = 0) const {
    size_t at = pos_ + ahead;
    return at < tokens_.size() ? tokens_[at] : tokens_.back();
  }

  bool Fail(NotesStatus status, const Token &token) {
    error_->status = status;
    error_->offset = token.offset;
    error_->length = token.length;
    return false;
  }

  // Matches a name against a lowercase word case-insensitively, so "SELECT" and "Select" both
  // count.
  bool IsWord(const Token &token, const char *word) const {
    return token.kind == Tok::Name && AsciiLower(token.text) == word;
  }

  bool ParseStatement(Statement *statement) {
    const Token &first = Peek();
    // The assignment form is tested first, so "rem := 1" or "select := 1" assigns rather than
    // starting a rem or select. The target name is stored lowercased.
    if (first.kind == Tok::Name && Peek(1).kind == Tok::Assign) {
      statement->kind = Statement::Kind::Assign;
      statement->name = AsciiLower(first.text);
      pos_ += 2;
      return ParseExpression(&statement->expression);
    }
    // "field" and "default" statements are refused with the function status rather than a syntax
    // error.
    if (IsWord(first, "field") || IsWord(first, "default")) return Fail(NOTES_ERR_FORMULA_FUNCTION, first);
    // A rem statement must be followed by one text token, which is dropped. It keeps no
    // expression.
    if (IsWord(first, "rem")) {
      ++pos_;
      if (Peek().kind != Tok::Text) return Fail(NOTES_ERR_FORMULA_SYNTAX, Peek());
      ++pos_;
      statement->kind = Statement::Kind::Rem;
      return true;
    }
    if (IsWord(first, "select")) {
      ++pos_;
      statement->kind = Statement::Kind::Select;
      return ParseExpression(&statement->expression);
    }
    statement->kind = Statement::Kind::Expression;
    return ParseExpression(&statement->expression);
  }

  bool ParseExpression(std::unique_ptr<Node> *out) { return ParseOr(out); }

  // One left-associative level: operand (op operand)*.
  template <class Next>
  bool ParseChain(std::unique_ptr<Node> *out, std::initializer_list<Tok> ops, Next next) {
    // Example: "1+2-3" gives one Chain node with kids [1, 2, 3] and ops [Plus, Minus], so ops
    // always has one entry fewer than kids. A lone operand is returned as is, with no Chain
    // wrapper.
    std::unique_ptr<Node> first;
    if (!(this->*next)(&first)) return false;
    auto matches = [&](Tok kind) {
      for (Tok op : ops)
        if (op == kind) return true;
      return false;
    };
    if (!matches(Peek().kind)) {
      *out = std::move(first);
      return true;
    }
    auto chain = std::make_unique<Node>();
    chain->kind = Node::Kind::Chain;
    // The chain takes the first operand's offset and keeps no length of its own.
    chain->offset = first->offset;
    chain->kids.push_back(std::move(first));
    while (matches(Peek().kind)) {
      chain->ops.push_back(Peek().kind);
      ++pos_;
      std::unique_ptr<Node> operand;
      if (!(this->*next)(&operand)) return false;
      chain->kids.push_back(std::move(operand));
    }
    *out = std::move(chain);
    return true;
  }

  // From loosest to tightest, the levels are '|', '&', prefix '!', comparisons, '+' and '-', '*'
  // and '/', unary operators, ':' lists and then primaries.
  bool ParseOr(std::unique_ptr<Node> *out) { return ParseChain(out, {Tok::Or}, &Parser::ParseAnd); }
  bool ParseAnd(std::unique_ptr<Node> *out) { return ParseChain(out, {Tok::And}, &Parser::ParseNot); }

  // A '!' at this level covers a whole comparison, so "!a = b" means !(a = b). Recursion accepts
  // "!!x".
  bool ParseNot(std::unique_ptr<Node> *out) {
    if (Peek().kind != Tok::Not) return ParseCompare(out);
    return ParsePrefix(out, Node::Kind::Not, &Parser::ParseNot);
  }

  bool ParseCompare(std::unique_ptr<Node> *out) {
    return ParseChain(out, {Tok::Eq, Tok::Ne, Tok::Lt, Tok::Gt, Tok::Le, Tok::Ge}, &Parser::ParseAdditive);
  }
  bool ParseAdditive(std::unique_ptr<Node> *out) {
    return ParseChain(out, {Tok::Plus, Tok::Minus}, &Parser::ParseMultiplicative);
  }
  bool ParseMultiplicative(std::unique_ptr<Node> *out) {
    return ParseChain(out, {Tok::Star, Tok::Slash}, &Parser::ParseUnary);
  }

  // '-' binds more loosely than ':' (so -1:2 negates both entries); '!' is
  // also accepted here so that "1 + !x" reads as it looks.
  bool ParseUnary(std::unique_ptr<Node> *out) {
    switch (Peek().kind) {
      case Tok::Minus: return ParsePrefix(out, Node::Kind::Negate, &Parser::ParseUnary);
      case Tok::Not: return ParsePrefix(out, Node::Kind::Not, &Parser::ParseUnary);
      case Tok::Plus: return ParsePrefix(out, Node::Kind::Chain, &Parser::ParseUnary);
      default: return ParseList(out);
    }
  }

  // A prefix operator and its operand; Kind::Chain stands for unary '+',
  // which changes nothing.
  bool ParsePrefix(std::unique_ptr<Node> *out, Node::Kind kind, bool (Parser::*operand)(std::unique_ptr<Node> *)) {
    const Token &op = Peek();
    // Depth is checked before the operator is consumed. A failed parse leaves depth_ raised, but
    // parsing stops at the first failure anyway.
    if (++depth_ > kMaxNesting) return Fail(NOTES_ERR_FORMULA_SYNTAX, op);
    uint32_t offset = op.offset;
    ++pos_;
    std::unique_ptr<Node> inner;
    if (!(this->*operand)(&inner)) return false;
    --depth_;
    if (kind == Node::Kind::Chain) {
      *out = std::move(inner);
      return true;
    }
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->offset = offset;
    node->kids.push_back(std::move(inner));
    *out = std::move(node);
    return true;
  }

  // Entries of a ':' list may carry their own sign ("1:-2").
  bool ParseListEntry(std::unique_ptr<Node> *out) {
    // Example: "1:-2" gives List(1, Negate(2)). Recursion handles "1:--2", and each sign counts
    // against the nesting cap.
    if (Peek().kind == Tok::Minus) return ParsePrefix(out, Node::Kind::Negate, &Parser::ParseListEntry);
    return ParsePrimary(out);
  }

  // List entries are primaries only, so "1:2+3" parses as Chain(List(1, 2), Plus, 3).
  bool ParseList(std::unique_ptr<Node> *out) {
    std::unique_ptr<Node> first;
    if (!ParsePrimary(&first)) return false;
    if (Peek().kind != Tok::Colon) {
      *out = std::move(first);
      return true;
    }
    auto list = std::make_unique<Node>();
    list->kind = Node::Kind::List;
    list->offset = first->offset;
    list->kids.push_back(std::move(first));
    while (Peek().kind == Tok::Colon) {
      ++pos_;
      std::unique_ptr<Node> entry;
      if (!ParseListEntry(&entry)) return false;
      list->kids.push_back(std::move(entry));
    }
    *out = std::move(list);
    return true;
  }

  bool ParsePrimary(std::unique_ptr<Node> *out) {
    const Token &token = Peek();
    // The node starts with the token's offset and length. ParseCall later widens the length to the
    // closing parenthesis.
    auto node = std::make_unique<Node>();
    node->offset = token.offset;
    node->length = token.length;
    switch (token.kind) {
      case Tok::Number:
        node->kind = Node::Kind::Literal;
        node->value = Value::Number(token.number);
        ++pos_;
        break;
      case Tok::Text:
      // A bracketed keyword becomes a text literal, just like quoted or braced text.
      case Tok::Keyword:
        node->kind = Node::Kind::Literal;
        node->value = Value::Text(token.text);
        ++pos_;
        break;
      case Tok::Name:
        node->kind = Node::Kind::Name;
        // Names in expressions keep their case as written, unlike assignment targets, which are
        // lowercased.
        node->name = token.text;
        ++pos_;
        break;
      case Tok::Function:
        if (!ParseCall(node.get())) return false;
        break;
      // Parentheses add no node: the inner expression is returned with its own offset, and only
      // depth_ records the nesting.
      case Tok::LParen: {
        if (++depth_ > kMaxNesting) return Fail(NOTES_ERR_FORMULA_SYNTAX, token);
        ++pos_;
        std::unique_ptr<Node> inner;
        if (!ParseExpression(&inner)) return false;
        if (Peek().kind != Tok::RParen) return Fail(NOTES_ERR_FORMULA_SYNTAX, Peek());
        ++pos_;
        --depth_;
        *out = std::move(inner);
        return true;
      }
      default:
        return Fail(NOTES_ERR_FORMULA_SYNTAX, token);
    }
    *out = std::move(node);
    return true;
  }

  // The name is looked up without its '@'. An unknown function fails with the function status at
  // the name token.
  bool ParseCall(Node *node) {
    const Token &name = Peek();
    const FunctionInfo *info = FindFunction(name.text);
    if (info == nullptr) return Fail(NOTES_ERR_FORMULA_FUNCTION, name);
    node->kind = Node::Kind::Call;
    node->function = info;
    ++pos_;
    // These two functions take one bare name inside their parentheses, stored in node->name,
    // instead of expression arguments.
    const bool bareName = info->id == Fn::IsAvailable || info->id == Fn::IsUnavailable;
    size_t count = 0;
    // A call written without parentheses has zero arguments, as does "@f()".
    if (Peek().kind == Tok::LParen) {
      if (++depth_ > kMaxNesting) return Fail(NOTES_ERR_FORMULA_SYNTAX, Peek());
      ++pos_;
      if (bareName) {
        if (Peek().kind != Tok::Name) return Fail(NOTES_ERR_FORMULA_SYNTAX, Peek());
        node->name = Peek().text;
        ++pos_;
        count = 1;
      } else if (Peek().kind != Tok::RParen) {
        while (true) {
          std::unique_ptr<Node> argument;
          if (!ParseExpression(&argument)) return false;
          node->kids.push_back(std::move(argument));
          if (Peek().kind != Tok::Semicolon) break;
          ++pos_;
        }
        count = node->kids.size();
      }
      if (Peek().kind != Tok::RParen) return Fail(NOTES_ERR_FORMULA_SYNTAX, Peek());
      // The call's length now runs from the '@' through the closing ')', and the arity error below
      // reports that whole span.
      node->length = Peek().offset + Peek().length - node->offset;
      ++pos_;
      --depth_;
    }
    const int args = static_cast<int>(count);
    // A negative maxArgs means there is no upper limit.
    bool fits = args >= info->minArgs && (info->maxArgs < 0 || args <= info->maxArgs);
    // @If needs an odd count, made of condition and value pairs plus a final else. Three arguments
    // pass, but two or four fail.
    if (info->id == Fn::If && args % 2 == 0) fits = false;
    if (!fits) {
      error_->status = NOTES_ERR_FORMULA_SYNTAX;
      error_->offset = node->offset;
      error_->length = node->length;
      return false;
    }
    return true;
  }

  std::vector<Token> tokens_;
  CompileError *error_;
  size_t pos_ = 0;
  int depth_ = 0;
};

// Fills in a 1-based line and a byte-based column for error->offset. Example: for source "a;\nbc"
// with offset 4, one newline is passed at index 2, so line is 2, lineStart is 3 and column is 2.
void Locate(std::string_view source, CompileError *error) {
  uint32_t line = 1;
  size_t lineStart = 0;
  // The scan stops at the end of source, so an offset past the end still gets a line.
  for (size_t i = 0; i < error->offset && i < source.size(); ++i) {
    if (source[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  error->line = line;
  error->column = static_cast<uint32_t>(error->offset - lineStart + 1);
}

}  // namespace

// True for an empty source and for one made only of the whitespace that Tokenize skips.
bool IsBlank(std::string_view source) {
  for (char c : source)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') return false;
  return true;
}

ProgramPtr Parse(std::string_view source, CompileError *error) {
  *error = CompileError();
  if (source.size() > kMaxSourceBytes) {
    error->status = NOTES_ERR_FORMULA_SYNTAX;
    // An oversized source is reported from the first byte over the limit, with length covering the
    // excess.
    error->offset = static_cast<uint32_t>(kMaxSourceBytes);
    error->length = static_cast<uint32_t>(source.size() - kMaxSourceBytes);
    Locate(source, error);
    return nullptr;
  }
  std::vector<Token> tokens;
  // Program is allocated before tokenizing, and ProgramPtr frees it on either failure return.
  ProgramPtr program(new Program);
  if (!Tokenize(source, &tokens, error) || !Parser(std::move(tokens), error).ParseProgram(program.get())) {
    Locate(source, error);
    return nullptr;
  }
  return program;
}

// Layout: the four-byte tag, the source length as two little-endian bytes, the source bytes, then
// one zero byte if needed to make the total even. Example: a 3-byte source gives 4 + 2 + 3 = 9
// bytes, padded to 10.
std::string Encode(std::string_view source) {
  std::string compiled = "NFv1";
  compiled.push_back(static_cast<char>(source.size() & 0xFF));
  compiled.push_back(static_cast<char>((source.size() >> 8) & 0xFF));
  compiled.append(source);
  if (compiled.size() % 2 != 0) compiled.push_back('\0');
  return compiled;
}

// The returned view points into the compiled buffer just after the six-byte header, so it lives
// only as long as that buffer does.
bool DecodeSource(const void *compiled, std::string_view *source) {
  if (compiled == nullptr) return false;
  const auto *bytes = static_cast<const unsigned char *>(compiled);
  if (bytes[0] != 'N' || bytes[1] != 'F' || bytes[2] != 'v' || bytes[3] != '1') return false;
  size_t length = static_cast<size_t>(bytes[4]) | (static_cast<size_t>(bytes[5]) << 8);
  // A zero length is rejected, so an encoding of an empty source does not decode.
  if (length == 0 || length > kMaxSourceBytes) return false;
  *source = std::string_view(reinterpret_cast<const char *>(bytes + 6), length);
  return true;
}

bool DecodeSource(std::string_view compiled, std::string_view *source) {
  if (compiled.size() < 6) return false;
  std::string_view decoded;
  if (!DecodeSource(static_cast<const void *>(compiled.data()), &decoded)) return false;
  // The declared length must fit in the bytes after the header. A trailing pad byte is allowed but
  // not required.
  if (decoded.size() > compiled.size() - 6) return false;
  *source = decoded;
  return true;
}

}  // namespace standin::formula
