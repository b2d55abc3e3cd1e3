// The expression parser: text to tokens, tokens to a tree, the tree checked,
// folded and threaded into the flat evaluation list that Evaluate runs.
#include "dbf/expr/dbf_prscore.h"
#include "dbf/storage/dbf_bytes.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "platform/sysutils.h"

namespace dbf {

namespace {

// These messages are thrown exactly as written. Errors that quote a token or a word name build
// their text where they are thrown.
constexpr char kUnequalBrackets[] = "Unequal brackets";
constexpr char kEmptyBrackets[] = "Empty brackets ()";
constexpr char kMissingBetweenBrackets[] = "Missing operator between )(";
constexpr char kMissingAfterBracket[] = "Missing operator between ) and constant/variable";
constexpr char kMissingBeforeBracket[] = "Missing operator between constant/variable and (";
constexpr char kOperatorMissing[] = "Operator/function missing";
constexpr char kTooManyArguments[] = "Function or operand has too many arguments";
constexpr char kTooFewArguments[] = "Function or operand has too few arguments";
constexpr char kTypeMismatch[] = "Argument type mismatch";
constexpr char kNestedTooDeeply[] = "Expression nested too deeply";

// Every stage walks the tree recursively, so its height is bounded well inside the
// stack; real expressions stay far below (an index key expression has at most 219
// characters).
constexpr int32_t kMaxTreeDepth = 1000;

// Starting size in bytes of the result buffer and of each argument buffer that LinkNodes
// allocates. It is also recorded beside each buffer as its current size.
constexpr int32_t kInitialBufferSize = 32;

// The cast matters where char is signed: bytes from 128 up would otherwise be negative and count
// as blanks, so accented letters at the edge of a text would be trimmed away.
bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// Returns a view into the caller's text, so nothing is copied and the result is valid only as long
// as that text. A text of blanks alone gives an empty view.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsHexDigit(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
// The underscore counts as a letter here, so a name may start with one. Dotted words use
// IsAsciiLetter instead, which leaves it out.
bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsIdentifierChar(char c) {
  return IsLetter(c) || IsDigit(c);
}
bool IsQuote(char c) {
  return c == '\'' || c == '"';
}
bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// dBase writes its logical operators and constants between full stops: .AND.,
// .OR., .NOT., and .T. .F. .Y. .N. for true and false, in any case.
struct DottedWord {
  std::string_view letters;
  std::string_view word;  // the operator it stands for; empty for a constant
  // The constant's value, 1 or 0. It is read only when word is empty.
  uint8_t value;
};
constexpr DottedWord kDottedWords[] = {
    {"AND", "AND", 0}, {"OR", "OR", 0}, {"NOT", "NOT", 0}, {"T", "", 1},
    {"Y", "", 1},      {"F", "", 0},    {"N", "", 0},
};

// The length of the text "." letters "." that starts at pos, 0 when there is none.
size_t DottedWordLength(std::string_view text, size_t pos) {
  // For ".AND." at pos the letters end at pos + 4, where the closing full stop stands, and the
  // result is 5. For ".5" no letter follows the full stop, so the result is 0 and the text is left
  // to be scanned as a number.
  if (pos >= text.size() || text[pos] != '.') return 0;
  size_t end = pos + 1;
  while (end < text.size() && IsAsciiLetter(text[end]))
    ++end;
  if (end == pos + 1 || end >= text.size() || text[end] != '.') return 0;
  return end + 1 - pos;
}

// REQUIRES: a token measured by DottedWordLength, so it has a full stop at both ends and at least
// one letter between them. Returns nullptr for letters that are not in the table.
const DottedWord* FindDottedWord(std::string_view token) {
  const std::string_view letters = token.substr(1, token.size() - 2);
  for (const DottedWord& dotted : kDottedWords) {
    if (CompareWordNames(dotted.letters, letters) == 0) return &dotted;
  }
  return nullptr;
}

[[noreturn]] void ThrowUnknownToken(std::string_view token) {
  throw EParserException("Unknown token '" + std::string(token) + "' found.");
}

// Digits as the narrowest integer that holds them: a field of 20 digits compares
// with all of them, not with the nearest double.
std::unique_ptr<TExprWord> WholeNumberConstant(std::string_view digits) {
  // The digits carry no sign, so only the upper limits matter: 2147483647 becomes a 4-byte
  // constant and 2147483648 an 8-byte one. Digits beyond int64_t make from_chars report an error,
  // which is raised rather than rounded.
  int64_t value = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) {
    throw EParserException("The number " + std::string(digits) +
                           " is beyond the 64-bit integers of expressions.");
  }
  if (value <= std::numeric_limits<int32_t>::max()) {
    return std::make_unique<TIntegerConstant>(static_cast<int32_t>(value));
  }
  return std::make_unique<TLargeIntConstant>(value);
}

bool IsKind(const TExprWord* word, TExprType kind) {
  return word->ResultType() == kind;
}

bool IsPunctuation(const TExprWord& word) {
  const TExprType kind = word.ResultType();
  return kind == etLeftBracket || kind == etRightBracket || kind == etCommaSign;
}

// True for variables and constants, which are recognised by their evaluation routine. Operators,
// functions and punctuation are not value words.
bool IsValueWord(const TExprWord& word) {
  return IsValueFunc(word.EvalFunc());
}

// Compares the plain spelling, so a sign already replaced by "-@" or "+@" is no longer taken for a
// sign.
bool IsSign(const TExprWord* word) {
  return word->Name() == "-" || word->Name() == "+";
}

// Words that are not a TFunction have no precedence of their own and give 0.
int32_t PrecedenceOf(const TExprWord* word) {
  const auto* function = dynamic_cast<const TFunction*>(word);
  return function != nullptr ? function->Precedence() : 0;
}

// A sign is unary at the start, after a comma or left bracket, or after an
// operator that takes two operands.
bool InUnaryPosition(const TExprCollection& tokens, int32_t i) {
  if (i == 0) return true;
  const TExprWord* previous = tokens.Items(i - 1);
  return IsKind(previous, etCommaSign) || IsKind(previous, etLeftBracket) ||
         (previous->IsOperator() && previous->MaxArgs() == 2);
}

// The only types a constant can hold; other sub-trees are never folded.
bool IsFoldableType(TExprType type) {
  return type == etString || type == etBoolean || type == etFloat || type == etInteger;
}

// The node keeps its own copy of the word's routine, which Evaluate calls directly. Changing Word
// without this function would leave the routine of the previous overload in place.
void SetWord(TEvalNode& node, TExprWord* word) {
  node.Word = word;
  node.EvalFunc = word->EvalFunc();
}

// The limit is tested before the write because ArgNodes has a fixed number of slots. A null
// argument still takes a slot, so the arguments after it keep their positions.
void AddArgument(TEvalNode& node, TEvalNode* argument) {
  if (node.ArgCount >= kMaxArgs) throw EParserException(kTooManyArguments);
  node.ArgNodes[node.ArgCount++] = argument;
}

// One variable word anywhere below the node is enough to keep the whole sub-tree from being
// folded. Empty argument slots are passed over.
bool SubtreeCanVary(const TEvalNode& node) {
  if (node.Word->CanVary()) return true;
  for (int32_t i = 0; i < node.ArgCount; ++i) {
    if (node.ArgNodes[i] != nullptr && SubtreeCanVary(*node.ArgNodes[i])) return true;
  }
  return false;
}

// Removes the brackets that enclose the whole range: ((A)) becomes A, while
// (A)+(B) keeps its brackets.
void StripEnclosingBrackets(const TExprCollection& tokens, int32_t& first, int32_t& last) {
  // Counts the left brackets at the start and the right brackets at the end; both scans stop so
  // that at least one token remains outside each count.
  int32_t left = 0;
  while (first + left < last && IsKind(tokens.Items(first + left), etLeftBracket))
    ++left;
  int32_t right = 0;
  while (last - right > first && IsKind(tokens.Items(last - right), etRightBracket))
    ++right;
  // The smaller count is the most that can be removed, and the walk lowers it wherever the depth
  // falls below it. For ((A)+B) the counts are 2 and 1, so one pair is the candidate; the depth
  // never falls below 1 and the range becomes (A)+B. For (A)+(B) the depth reaches 0 after A and
  // nothing is removed.
  int32_t depth = std::min(left, right);
  int32_t min_depth = depth;
  for (int32_t pos = first + depth; depth > 0 && pos <= last - depth; ++pos) {
    if (IsKind(tokens.Items(pos), etLeftBracket)) {
      ++depth;
    } else if (IsKind(tokens.Items(pos), etRightBracket)) {
      min_depth = std::min(min_depth, --depth);
    }
  }
  first += min_depth;
  last -= min_depth;
}

// The operator outside brackets that binds most loosely; the leftmost of equal
// ones, so that operators of equal precedence group to the right. -1 for none.
int32_t FindMainOperator(const TExprCollection& tokens, int32_t first, int32_t last) {
  int32_t depth = 0;
  int32_t best = -1;
  int32_t best_precedence = 0;
  for (int32_t pos = first; pos <= last; ++pos) {
    const TExprWord* word = tokens.Items(pos);
    if (IsKind(word, etLeftBracket)) {
      ++depth;
    } else if (IsKind(word, etRightBracket)) {
      --depth;
    } else if (depth == 0 && word->IsOperator()) {
      // A larger precedence number means a looser binding. The comparison below is strict, so a
      // later operator of equal precedence does not displace the first one found.
      const int32_t precedence = PrecedenceOf(word);
      if (best < 0 || precedence > best_precedence) {
        best = pos;
        best_precedence = precedence;
      }
    }
  }
  return best;
}

}  // namespace

TCustomExpressionParser::TCustomExpressionParser()
    : FExpResult(new char[kInitialBufferSize]),
      FExpResultPos(FExpResult),
      FExpResultSize(kInitialBufferSize) {
  FExpResult[0] = '\0';
}

TCustomExpressionParser::~TCustomExpressionParser() {
  // The nodes go before the result buffer because their outputs refer to it. The call is qualified
  // because the derived part no longer exists here; TDbfParser releases its field variables in its
  // own destructor.
  TCustomExpressionParser::ClearExpressions();
  delete[] FExpResult;
}

std::unique_ptr<TEvalNode> TCustomExpressionParser::NewNode() {
  return std::make_unique<TEvalNode>();
}

// The node linked last produces the final result, so its word gives the type. For a text
// concatenation that node is the last operand, which is a text as well. With no list, as after an
// empty expression, the type is etUnknown.
TExprType TCustomExpressionParser::ResultType() {
  if (FFirstNode == nullptr) return etUnknown;
  while (FLastNode->Next != nullptr)
    FLastNode = FLastNode->Next;
  return FLastNode->Word != nullptr ? FLastNode->Word->ResultType() : etUnknown;
}

void TCustomExpressionParser::ClearExpressions() {
  // The list pointers only refer to nodes owned by FNodes, so they are reset before the pool is
  // emptied.
  FFirstNode = nullptr;
  FLastNode = nullptr;
  FNodes.clear();
}

TExprWord* TCustomExpressionParser::AddVariable(std::unique_ptr<TExprWord> variable) {
  // The pointer is released only after the list has accepted the word, so an exception from Insert
  // still frees it. AddConstant follows the same order.
  FWordsList.Insert(variable.get());
  return variable.release();
}

TExprWord* TCustomExpressionParser::DefineIntegerVariable(std::string_view name, int32_t* value) {
  return AddVariable(std::make_unique<TIntegerVariable>(name, value));
}

TExprWord* TCustomExpressionParser::DefineLargeIntVariable(std::string_view name, int64_t* value) {
  return AddVariable(std::make_unique<TLargeIntVariable>(name, value));
}

TExprWord* TCustomExpressionParser::DefineDateTimeVariable(std::string_view name, double* value) {
  return AddVariable(std::make_unique<TDateTimeVariable>(name, value));
}

TExprWord* TCustomExpressionParser::DefineBooleanVariable(std::string_view name, uint8_t* value) {
  return AddVariable(std::make_unique<TBooleanVariable>(name, value));
}

TExprWord* TCustomExpressionParser::DefineFloatVariable(std::string_view name, double* value) {
  return AddVariable(std::make_unique<TFloatVariable>(name, value));
}

TExprWord* TCustomExpressionParser::DefineStringVariable(std::string_view name,
                                                         const char** text_ptr) {
  // The length -1 marks zero-terminated text. MakeTree passes a length to the evaluation routine
  // only when it is 0 or more, as for the raw character fields of TDbfParser.
  return DefineFixedStringVariable(name, text_ptr, -1);
}

TExprWord* TCustomExpressionParser::DefineFixedStringVariable(std::string_view name,
                                                              const char** text_ptr,
                                                              int32_t length) {
  return AddVariable(std::make_unique<TStringVariable>(name, text_ptr, length));
}

TExprWord* TCustomExpressionParser::AddConstant(std::unique_ptr<TExprWord> constant) {
  FConstantsList.Add(constant.get());
  return constant.release();
}

TExprWord* TCustomExpressionParser::FindWordNamed(std::string_view name) const {
  // By name only: a short name never stands for an operator spelling.
  int32_t index;
  if (!FWordsList.TSortedCollection::Search(name, index)) return nullptr;
  return FWordsList.Items(index);
}

TExprWord* TCustomExpressionParser::NextOverload(const TExprWord* word) const {
  // Relies on the sorted list keeping words of equal name next to each other: the overloads of a
  // word are its direct successors, and the first different name ends them.
  const int32_t index = FWordsList.IndexOfItem(word);
  if (index < 0 || index + 1 >= FWordsList.Count()) return nullptr;
  TExprWord* next = FWordsList.Items(index + 1);
  return CompareWordNames(next->Name(), word->Name()) == 0 ? next : nullptr;
}

TEvalNode* TCustomExpressionParser::MakeNode() {
  // FNodes owns each node through a pointer, so node addresses stay valid when the pool grows. The
  // tree and the evaluation list can therefore link nodes by plain pointers.
  FNodes.push_back(NewNode());
  return FNodes.back().get();
}

// --- compilation ---

void TCustomExpressionParser::CompileExpression(std::string_view text) {
  // Blank text compiles to nothing and raises no error; the evaluation list stays as it was.
  if (TrimBlanks(text).empty()) return;
  const size_t first_new_node = FNodes.size();
  try {
    TExprCollection tokens;
    Tokenize(text, tokens);
    CheckTokens(tokens);
    // The order of these steps matters. Checking settles the overload and so the result type of
    // each node, folding needs those types and borrows the list and result buffer for its own
    // evaluations, and the final LinkTree then starts the list afresh.
    TEvalNode* tree = MakeTree(tokens, 0, tokens.Count() - 1, 0);
    CheckArguments(*tree);
    FoldConstants(tree);
    LinkTree(tree);
  } catch (...) {
    // The list may already point at nodes that are about to be erased, so it is cleared first.
    // Words defined while tokenizing are not undone here; TDbfParser::ParseExpression removes its
    // field variables when the error reaches it.
    FFirstNode = nullptr;
    FLastNode = nullptr;
    FNodes.erase(FNodes.begin() + static_cast<ptrdiff_t>(first_new_node), FNodes.end());
    throw;
  }
}

void TCustomExpressionParser::Tokenize(std::string_view text, TExprCollection& tokens) {
  // Once trimmed, the text does not end in a blank, so skipping spaces inside the loop always
  // stops at a character that ScanToken can read.
  text = TrimBlanks(text);
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == ' ')
      ++pos;
    const size_t start = pos;
    // Tested before ScanToken, which would otherwise take the leading full stop of .AND. for the
    // start of a number.
    if (const size_t length = DottedWordLength(text, pos); length > 0) {
      AddDottedToken(text.substr(start, length), tokens);
      pos += length;
      continue;
    }
    bool is_constant = false;
    pos = ScanToken(text, pos, is_constant);
    // Tabs and other control characters trim away, so they separate like spaces.
    const std::string_view token = TrimBlanks(text.substr(start, pos - start));
    if (token.empty()) continue;
    if (is_constant) {
      AddConstantToken(token, tokens);
    } else {
      // Spaces between a name and its bracket are ignored, so "F (A)" is treated as a call just
      // like "F(A)".
      const size_t after = text.find_first_not_of(' ', pos);
      AddWordToken(token, after != std::string_view::npos && text[after] == '(', tokens);
    }
  }
}

// Returns the position after the token that starts at pos and sets is_constant for numbers and
// quoted text. For the positions Tokenize passes, the result lies beyond pos, which keeps its loop
// moving.
size_t TCustomExpressionParser::ScanToken(std::string_view text, size_t pos,
                                          bool& is_constant) const {
  // Reading past the end gives a zero character, which belongs to no class tested below, so the
  // lookahead needs no bounds checks.
  const auto at = [text](size_t i) { return i < text.size() ? text[i] : '\0'; };
  const char c = text[pos];
  const char next = at(pos + 1);
  size_t end = pos + 1;
  if (c == FHexChar) {
    while (IsHexDigit(at(end)))
      ++end;
    if (end > pos + 1) {
      is_constant = true;
      return ScanNumberTail(text, end);
    }
    // Without a hexadecimal digit behind it the character starts a name rather than a number.
    while (IsIdentifierChar(at(end)))
      ++end;
    return end;
  }
  if (c == FDecimalChar || IsDigit(c)) {
    is_constant = true;
    // Goes back to pos so that a leading decimal character is left for ScanNumberTail. In .5 this
    // loop finds no digit, and the tail then takes both the full stop and the 5.
    end = pos;
    while (IsDigit(at(end)))
      ++end;
    return ScanNumberTail(text, end);
  }
  if (IsQuote(c)) {
    is_constant = true;
    // The text ends at the next quote of the same kind, so "it's" in double quotes is one
    // constant. Without a closing quote the token runs to the end of the expression.
    const size_t close = text.find(c, pos + 1);
    return close == std::string_view::npos ? text.size() : close + 1;
  }
  if (IsLetter(c)) {
    while (IsIdentifierChar(at(end)))
      ++end;
    return end;
  }
  switch (c) {
    case '<':
    case '>':
    case '=':
      // Pairs are formed by spelling alone; whether such an operator exists is decided when
      // AddWordToken looks it up.
      return (next == '<' || next == '=' || next == '>') ? pos + 2 : end;
    case '!':
    case ':':
      return next == '=' ? pos + 2 : end;
    case '&':
    case '|':
      return next == c ? pos + 2 : end;
    case '+':
    case '-':
      // A doubled sign is one token only when the word list has a word of that name. Otherwise
      // A--B gives two separate signs, and the second is handled as a unary one.
      return (next == c && FindWordNamed(std::string(2, c)) != nullptr) ? pos + 2 : end;
    default:
      return end;
  }
}

size_t TCustomExpressionParser::ScanNumberTail(std::string_view text, size_t pos) const {
  const auto at = [text](size_t i) { return i < text.size() ? text[i] : '\0'; };
  // 140.AND. is the number 140 followed by .AND., not 140. followed by AND.
  if (at(pos) == FDecimalChar && DottedWordLength(text, pos) == 0) {
    ++pos;
    while (IsDigit(at(pos)))
      ++pos;
  }
  // Only a lower-case e starts an exponent: 1.5E3 is 1.5 followed by E3.
  if (at(pos) == 'e') {
    ++pos;
    if (at(pos) == '+' || at(pos) == '-') ++pos;
    while (IsDigit(at(pos)))
      ++pos;
  }
  return pos;
}

void TCustomExpressionParser::AddConstantToken(std::string_view token, TExprCollection& tokens) {
  std::unique_ptr<TExprWord> constant;
  if (IsQuote(token.front())) {
    constant = std::make_unique<TStringConstant>(token);
  } else if (token.front() != FHexChar && std::none_of(token.begin(), token.end(), IsDigit)) {
    // A lone full stop, or one before an exponent, is no number at all.
    ThrowUnknownToken(token);
  } else if (token.front() != FHexChar && std::all_of(token.begin(), token.end(), IsDigit)) {
    constant = WholeNumberConstant(token);
  } else if (token.front() == FHexChar || token.find(FDecimalChar) == std::string_view::npos) {
    // The platform conversion reads a leading '$' as hexadecimal.
    constant = std::make_unique<TIntegerConstant>(platform::StrToInt(token));
  } else {
    // The conversion expects the platform's own separator: where that is a comma, 12.5 is passed
    // on as 12,5.
    std::string text(token);
    std::replace(text.begin(), text.end(), FDecimalChar, platform::Formats().decimal_separator);
    constant = std::make_unique<TFloatConstant>(text, text);
  }
  tokens.Add(AddConstant(std::move(constant)));
}

void TCustomExpressionParser::AddDottedToken(std::string_view token, TExprCollection& tokens) {
  const DottedWord* dotted = FindDottedWord(token);
  if (dotted == nullptr) ThrowUnknownToken(token);
  if (dotted->word.empty()) {
    tokens.Add(AddConstant(std::make_unique<TBooleanConstant>(token, dotted->value)));
    return;
  }
  TExprWord* word = FindWordNamed(dotted->word);
  // An operator between full stops is valid only if the word list in use defines it.
  if (word == nullptr) ThrowUnknownToken(token);
  tokens.Add(word);
}

void TCustomExpressionParser::AddWordToken(std::string_view token, bool before_bracket,
                                           TExprCollection& tokens) {
  int32_t index;
  if (!FWordsList.Search(token, index)) {
    // A name before "(" that nothing resolves is a call of a function there is
    // none of, not a variable (or field) missing.
    const bool call = before_bracket && IsLetter(token.front());
    const std::string unknown =
        (call ? "Unknown function '" : "Unknown variable '") + std::string(token) + "' found.";
    try {
      // A derived parser may define the missing word here; TDbfParser adds a variable for the
      // table field of that name. Nothing is returned, so the list is searched again afterwards,
      // and a parser that defined nothing ends in the error below.
      ResolveUnknownWord(token);
    } catch (const platform::Exception&) {
      if (!call) throw;
      throw EParserException(unknown);
    }
    if (!FWordsList.Search(token, index)) throw EParserException(unknown);
  }
  tokens.Add(FWordsList.Items(index));
}

void TCustomExpressionParser::CheckTokens(TExprCollection& tokens) const {
  // Only the totals are compared here, so the order of the brackets is not examined: )+( passes
  // this count and is refused further down, where its last token is a left bracket.
  int32_t balance = 0;
  for (int32_t i = 0; i < tokens.Count(); ++i) {
    if (IsKind(tokens.Items(i), etLeftBracket)) ++balance;
    if (IsKind(tokens.Items(i), etRightBracket)) --balance;
  }
  if (balance != 0) throw EParserException(kUnequalBrackets);

  for (int32_t i = 0; i < tokens.Count(); ++i) {
    // Signs are settled before the pair is examined. This can delete tokens after i, so the count
    // and the next token are read afterwards.
    ReplaceUnarySign(tokens, i);
    const TExprWord* word = tokens.Items(i);
    if (i + 1 == tokens.Count()) {
      if (IsKind(word, etLeftBracket)) throw EParserException(kEmptyBrackets);
      continue;
    }
    const TExprWord* next = tokens.Items(i + 1);
    if (IsValueWord(*word) && IsValueWord(*next)) {
      throw EParserException("Missing operator between '" + word->Name() + "' and '" +
                             next->Name() + "'");
    }
    if (IsKind(word, etLeftBracket) && IsKind(next, etRightBracket)) {
      throw EParserException(kEmptyBrackets);
    }
    if (IsKind(word, etRightBracket) && IsKind(next, etLeftBracket)) {
      throw EParserException(kMissingBetweenBrackets);
    }
    if (IsKind(word, etRightBracket) && IsValueWord(*next)) {
      throw EParserException(kMissingAfterBracket);
    }
    if (IsValueWord(*word) && IsKind(next, etLeftBracket)) {
      throw EParserException(kMissingBeforeBracket);
    }
  }
}

// Folds a run of unary signs into one and, when the word list has a unary word
// ("-@" or "+@"), puts it in the sign's place.
void TCustomExpressionParser::ReplaceUnarySign(TExprCollection& tokens, int32_t i) const {
  if (!IsSign(tokens.Items(i)) || !InUnaryPosition(tokens, i)) return;
  int sign = tokens.Items(i)->Name() == "-" ? -1 : 1;
  // The sign at i keeps its binary word during the loop, because InUnaryPosition recognises the
  // following sign by it. Putting the unary word in first would end the run early. For -+-A the
  // sign goes from -1 through -1 to 1, and one token remains before A.
  while (i + 1 < tokens.Count() && IsSign(tokens.Items(i + 1)) && InUnaryPosition(tokens, i + 1)) {
    if (tokens.Items(i + 1)->Name() == "-") sign = -sign;
    tokens.Delete(i + 1);
  }
  if (TExprWord* unary = FindWordNamed(sign < 0 ? "-@" : "+@")) tokens.Put(i, unary);
}

TEvalNode* TCustomExpressionParser::MakeTree(const TExprCollection& tokens, int32_t first,
                                             int32_t last, int32_t depth) {
  // An empty range is an omitted argument, as between the commas of F(A,,B). The null result keeps
  // the slot, and CheckArguments later refuses it.
  if (first > last) return nullptr;
  // Counts levels of operators and calls. Enclosing brackets are stripped within one level, so
  // they add nothing to the depth.
  if (depth >= kMaxTreeDepth) throw EParserException(kNestedTooDeeply);
  StripEnclosingBrackets(tokens, first, last);
  if (first > last) return nullptr;
  TEvalNode* node = MakeNode();
  if (first == last) {
    TExprWord* word = tokens.Items(first);
    // A lone bracket or comma has no value.
    if (IsPunctuation(*word)) throw EParserException(kOperatorMissing);
    SetWord(*node, word);
    if (IsValueWord(*word)) {
      // A value's routine reads through these addresses at each evaluation, so a variable may
      // change between evaluations without compiling again. The second address is set only for
      // text of fixed length, which has no terminating zero.
      node->Args[0] = word->ValueAddress();
      if (word->FixedLength() >= 0) node->Args[1] = word->LengthAddress();
    }
    return node;
  }
  const int32_t op = FindMainOperator(tokens, first, last);
  if (op >= 0) {
    MakeOperatorNode(*node, tokens, first, op, last, depth);
  } else {
    MakeFunctionNode(*node, tokens, first, last, depth);
  }
  return node;
}

// An operator with nothing on its left has its right operand in slot 0.
void TCustomExpressionParser::MakeOperatorNode(TEvalNode& node, const TExprCollection& tokens,
                                               int32_t first, int32_t op, int32_t last,
                                               int32_t depth) {
  SetWord(node, tokens.Items(op));
  // A side without tokens adds no argument. An operator left with too few operands is therefore
  // reported by CheckArguments and not here.
  if (op > first) AddArgument(node, MakeTree(tokens, first, op - 1, depth + 1));
  if (op < last) AddArgument(node, MakeTree(tokens, op + 1, last, depth + 1));
}

// A function call: each comma at depth 1 closes an argument; an empty argument
// leaves its slot nil. Tokens after the call have no operator joining them to it
// and are refused like any operand without operator.
void TCustomExpressionParser::MakeFunctionNode(TEvalNode& node, const TExprCollection& tokens,
                                               int32_t first, int32_t last, int32_t depth) {
  TExprWord* word = tokens.Items(first);
  if (!word->IsFunction()) throw EParserException(kOperatorMissing);
  SetWord(node, word);
  int32_t end = first + 1;
  // In F(A,B) the tokens are numbered 0 to 5. The comma at 3 closes the argument 2 to 2, the
  // bracket at 5 closes 4 to 4, and end becomes 6, past the last token. In F(A) B a token remains
  // at end, which raises the error below.
  if (IsKind(tokens.Items(end), etLeftBracket)) {
    int32_t bracket_depth = 1;
    int32_t argument_start = end + 1;
    int32_t pos = argument_start;
    for (; pos <= last; ++pos) {
      const TExprWord* token = tokens.Items(pos);
      if (IsKind(token, etLeftBracket)) {
        ++bracket_depth;
      } else if (IsKind(token, etRightBracket)) {
        if (--bracket_depth == 0) break;
      } else if (bracket_depth == 1 && IsKind(token, etCommaSign)) {
        AddArgument(node, MakeTree(tokens, argument_start, pos - 1, depth + 1));
        argument_start = pos + 1;
      }
    }
    AddArgument(node, MakeTree(tokens, argument_start, pos - 1, depth + 1));
    end = pos + 1;
  }
  if (end <= last) throw EParserException(kOperatorMissing);
}

// Chooses among the words of the node's name the first, in word-list order, whose
// signature the arguments fit exactly. An empty argument fits no type.
void TCustomExpressionParser::CheckArguments(TEvalNode& node) const {
  if (node.ArgumentsChecked) return;
  for (;;) {
    const TExprWord* word = node.Word;
    const std::string_view types = word->ArgTypes();
    const char* failure = nullptr;
    int32_t i = 0;
    for (; i < word->MaxArgs() && i < node.ArgCount; ++i) {
      TEvalNode* argument = node.ArgNodes[i];
      if (argument == nullptr) {
        failure = kTypeMismatch;
        break;
      }
      // The argument is checked first because this may move it to another overload with a
      // different result type, and that final type is the one compared below.
      CheckArguments(*argument);
      if (i >= static_cast<int32_t>(types.size()) ||
          ExprCharToExprType(types[i]) != argument->Word->ResultType()) {
        failure = kTypeMismatch;
        break;
      }
    }
    if (failure == nullptr && i < word->MinArgs()) failure = kTooFewArguments;
    if (failure == nullptr && node.ArgCount > word->MaxArgs()) failure = kTooManyArguments;
    if (failure == nullptr) {
      // A passed check is final, so a parent trying its overloads need not repeat it.
      node.ArgumentsChecked = true;
      return;
    }
    // A failure is not final while another word of the same name follows. When the overloads run
    // out, the error reported is that of the last one tried.
    TExprWord* next = NextOverload(word);
    if (next == nullptr) throw EParserException(failure);
    SetWord(node, next);
  }
}

void TCustomExpressionParser::FoldConstants(TEvalNode*& place) {
  TEvalNode& node = *place;
  // A sub-tree that cannot be folded whole is searched for smaller parts that can: in A+2*3, with
  // A a field, the product becomes one constant while the sum stays.
  if (SubtreeCanVary(node) || !IsFoldableType(node.Word->ResultType())) {
    for (int32_t i = 0; i < node.ArgCount; ++i) {
      if (node.ArgNodes[i] != nullptr) FoldConstants(node.ArgNodes[i]);
    }
    return;
  }
  // A single constant is already as simple as folding could make it.
  if (IsValueWord(*node.Word)) return;
  TEvalNode* subtree = place;
  // The sub-tree is evaluated once, during compilation, through the same list and result buffer
  // that the finished expression uses. An error raised by one of its routines therefore surfaces
  // from CompileExpression.
  LinkTree(subtree);
  Evaluate();
  // The qualified call asks for the type of the temporary list itself, bypassing the override in
  // TDbfParser, which can answer with the type of a single field.
  TExprWord* constant = AddConstant(MakeResultConstant(TCustomExpressionParser::ResultType()));
  TEvalNode* folded = MakeNode();
  SetWord(*folded, constant);
  folded->Args[0] = constant->ValueAddress();
  place = folded;
  // The temporary list's nodes stay in the pool until ClearExpressions.
  FFirstNode = nullptr;
  FLastNode = nullptr;
}

// Reads the result buffer according to type. FoldConstants lets only the four types of
// IsFoldableType through, so what remains at the end is a 4-byte integer. The constant keeps its
// own value, because the buffer is overwritten by the next evaluation.
std::unique_ptr<TExprWord> TCustomExpressionParser::MakeResultConstant(TExprType type) const {
  if (type == etString) return TStringConstant::FromValue(FExpResult);
  if (type == etBoolean) {
    return std::make_unique<TBooleanConstant>("", static_cast<uint8_t>(FExpResult[0]));
  }
  if (type == etFloat) {
    return std::make_unique<TFloatConstant>("", LoadNative<double>(FExpResult));
  }
  return std::make_unique<TIntegerConstant>(LoadNative<int32_t>(FExpResult));
}

void TCustomExpressionParser::LinkTree(TEvalNode*& tree) {
  FFirstNode = nullptr;
  FLastNode = nullptr;
  FExpResultPos = FExpResult;
  // Set for the first node that writes to a buffer and cleared by it, so that node alone rewinds
  // the buffer and later ones append. In F(A+B) with texts, A rewinds the argument buffer of F and
  // B is written behind it.
  bool first_in_buffer = true;
  LinkNodes(tree, TDynamicType(&FExpResult, &FExpResultPos, &FExpResultSize), first_in_buffer);
}

// A node without routine (string concatenation) links its arguments into its own
// buffer one after another and leaves the tree.
void TCustomExpressionParser::LinkNodes(TEvalNode*& place, const TDynamicType& buffer,
                                        bool& first_in_buffer) {
  TEvalNode& node = *place;
  if (node.EvalFunc == nullptr) {
    for (int i = 0; i < kMaxArgs && node.ArgNodes[i] != nullptr; ++i) {
      LinkNodes(node.ArgNodes[i], buffer, first_in_buffer);
    }
    place = nullptr;
    return;
  }
  // Taken before the arguments are linked; they write to buffers of their own and have a flag of
  // their own.
  node.ResetOutput = first_in_buffer;
  first_in_buffer = false;
  for (int i = 0; i < kMaxArgs && node.ArgNodes[i] != nullptr; ++i) {
    // The type must be read before the argument is linked, because linking a concatenation sets
    // this slot to null.
    node.ArgsType[i] = node.ArgNodes[i]->Word->ResultType();
    node.Args[i] = new char[kInitialBufferSize];
    node.ArgsSize[i] = kInitialBufferSize;
    node.ArgsPos[i] = node.Args[i];
    bool first_in_argument = true;
    LinkNodes(node.ArgNodes[i], TDynamicType(&node.Args[i], &node.ArgsPos[i], &node.ArgsSize[i]),
              first_in_argument);
  }
  node.Output = buffer;
  // Appended after its arguments, so that Evaluate, which runs the list from front to back, has
  // filled the argument buffers before this node's routine reads them.
  AppendToList(node);
}

void TCustomExpressionParser::AppendToList(TEvalNode& node) {
  node.Next = nullptr;
  if (FFirstNode == nullptr) {
    FFirstNode = &node;
  } else {
    FLastNode->Next = &node;
  }
  FLastNode = &node;
}

// Runs the list without looking at the tree. With an empty list nothing runs and the result buffer
// keeps its content. An exception from a routine passes out and leaves the remaining nodes
// unevaluated.
void TCustomExpressionParser::Evaluate() {
  for (TEvalNode* node = FFirstNode; node != nullptr; node = node->Next) {
    if (node->ResetOutput) node->Output.ResetPos();
    node->EvalFunc(*node);
  }
}

}  // namespace dbf
