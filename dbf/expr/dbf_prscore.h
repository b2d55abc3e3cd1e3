// The expression parser and evaluator. It turns an expression text into a flat list
// of evaluation steps (tokenizing, token checks, tree building, overload choice,
// constant folding, linking) and runs that list into its result buffer any number
// of times. It knows nothing about tables: the words come from its word list,
// which a descendant fills, and identifiers that no word matches go to the
// descendant's ResolveUnknownWord, which may define a variable for them.
//
// Errors of the text raise EParserException, also for an expression nested more
// than 1000 levels deep; conversion and arithmetic errors of the platform pass
// through unchanged. After a failed compilation the parser holds
// no evaluation list. Single-threaded: evaluation writes into the parser's buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/expr/dbf_prsdef.h"

namespace dbf {

class TCustomExpressionParser {
 public:
  // The word list starts empty: a descendant calls FillWordList at the end of its
  // own constructor (a virtual call from this constructor would not reach it).
  TCustomExpressionParser();
  virtual ~TCustomExpressionParser();
  TCustomExpressionParser(const TCustomExpressionParser&) = delete;
  TCustomExpressionParser& operator=(const TCustomExpressionParser&) = delete;

  // A fresh node: everything nil, zero or false, each ArgsType etUnknown.
  virtual std::unique_ptr<TEvalNode> NewNode();
  virtual void FillWordList() = 0;
  // Called for an identifier that no word matches; may insert a word for it.
  virtual void ResolveUnknownWord(std::string_view name) = 0;
  virtual std::string GetExpression() const = 0;
  // The type of the compiled expression; etUnknown when there is none.
  virtual TExprType ResultType();
  // Disposes the compiled expression; the constants stay until destruction.
  virtual void ClearExpressions();

  // Compiles text into the evaluation list. Does not clear a previous compilation:
  // the caller runs ClearExpressions first. Blank text compiles to nothing.
  void CompileExpression(std::string_view text);
  // Runs the evaluation list; the value is then at ExpResult(): a 4-byte integer,
  // an 8-byte large integer or double, a boolean byte or zero-terminated text.
  void Evaluate();

  // Each creates a variable word reading the given storage, inserts it into the
  // word list and returns it. The storage stays the caller's and must outlive the
  // word; a text pointer must designate valid text whenever Evaluate runs.
  TExprWord* DefineIntegerVariable(std::string_view name, int32_t* value);
  TExprWord* DefineLargeIntVariable(std::string_view name, int64_t* value);
  TExprWord* DefineDateTimeVariable(std::string_view name, double* value);
  TExprWord* DefineBooleanVariable(std::string_view name, uint8_t* value);
  TExprWord* DefineFloatVariable(std::string_view name, double* value);
  TExprWord* DefineStringVariable(std::string_view name, const char** text_ptr);
  // Reads exactly length bytes of text, trailing blanks included.
  TExprWord* DefineFixedStringVariable(std::string_view name, const char** text_ptr,
                                       int32_t length);

  char HexChar() const { return FHexChar; }
  char DecimalChar() const { return FDecimalChar; }
  char* ExpResult() const { return FExpResult; }
  int32_t ExpResultSize() const { return FExpResultSize; }
  TEvalNode* FirstNode() const { return FFirstNode; }
  TExpressList& WordsList() { return FWordsList; }
  const TOCollection& ConstantsList() const { return FConstantsList; }

 private:
  TExprWord* AddVariable(std::unique_ptr<TExprWord> variable);
  TExprWord* AddConstant(std::unique_ptr<TExprWord> constant);
  TExprWord* FindWordNamed(std::string_view name) const;
  TExprWord* NextOverload(const TExprWord* word) const;
  TEvalNode* MakeNode();

  void Tokenize(std::string_view text, TExprCollection& tokens);
  size_t ScanToken(std::string_view text, size_t pos, bool& is_constant) const;
  size_t ScanNumberTail(std::string_view text, size_t pos) const;
  void AddConstantToken(std::string_view token, TExprCollection& tokens);
  // before_bracket: the token is followed by "(" (blanks between).
  void AddWordToken(std::string_view token, bool before_bracket, TExprCollection& tokens);
  // .AND., .OR., .NOT. stand for the words of those names, .T. .F. .Y. .N. for
  // boolean constants; any other dotted word is refused.
  void AddDottedToken(std::string_view token, TExprCollection& tokens);

  void CheckTokens(TExprCollection& tokens) const;
  void ReplaceUnarySign(TExprCollection& tokens, int32_t i) const;

  TEvalNode* MakeTree(const TExprCollection& tokens, int32_t first, int32_t last, int32_t depth);
  void MakeOperatorNode(TEvalNode& node, const TExprCollection& tokens, int32_t first, int32_t op,
                        int32_t last, int32_t depth);
  void MakeFunctionNode(TEvalNode& node, const TExprCollection& tokens, int32_t first, int32_t last,
                        int32_t depth);

  void CheckArguments(TEvalNode& node) const;
  void FoldConstants(TEvalNode*& place);
  std::unique_ptr<TExprWord> MakeResultConstant(TExprType type) const;
  void LinkTree(TEvalNode*& tree);
  void LinkNodes(TEvalNode*& place, const TDynamicType& buffer, bool& first_in_buffer);
  void AppendToList(TEvalNode& node);

  const char FHexChar = '$';
  const char FDecimalChar = '.';
  // Members go bottom-up: the nodes, which point at constants and words, first.
  TExpressList FWordsList;
  TOCollection FConstantsList;
  char* FExpResult = nullptr;
  char* FExpResultPos = nullptr;
  int32_t FExpResultSize = 0;
  TEvalNode* FFirstNode = nullptr;
  TEvalNode* FLastNode = nullptr;
  // Every node of the compiled expression, including those that folding or linking
  // took out of the tree; they are released together by ClearExpressions.
  std::vector<std::unique_ptr<TEvalNode>> FNodes;
};

}  // namespace dbf
