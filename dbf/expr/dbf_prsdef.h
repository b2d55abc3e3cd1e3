// The building blocks of the expression engine: value types and their letters,
// the words a token can stand for (constants, variables, punctuation, functions
// and operators), the record of one compiled node, the growable output buffer a
// node writes into, and the sorted word lists that parsers and the process-wide
// built-in lists share.
//
// Words in a TExpressList are shared: every list that holds a word counts one
// reference in its ShareCount, and the last list to release it destroys it. The
// lists are used from one thread only; the count is a plain integer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"

namespace dbf {

// The value types of expressions; index files key on these ordinals. The three
// punctuation kinds tag the bracket and comma words.
enum TExprType {
  etInteger = 0,   // I: 32-bit signed integer
  etString = 1,    // S: text bytes followed by a zero byte
  etBoolean = 2,   // B: one byte, 0 or 1
  etLargeInt = 3,  // L: 64-bit signed integer
  etFloat = 4,     // F: 8-byte double
  etDateTime = 5,  // D: 8-byte double, days since 30 December 1899
  etLeftBracket = 6,
  etRightBracket = 7,
  etCommaSign = 8,
  etUnknown = 9,
};

// I, S, B, L, F, D (upper case only) to their types; any other character gives
// etUnknown.
TExprType ExprCharToExprType(char letter);
// The letter of a value type; '-' for the punctuation kinds, '?' for etUnknown.
char ExprTypeToChar(TExprType type);

// Every syntax and type error of the expression engine.
class EParserException : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

inline constexpr int kMaxArgs = 6;  // argument slots of a node; no word takes more

struct TEvalNode;

// One evaluation step: reads its arguments through node.Args and writes its result
// through node.Output.
using TExprFunc = void (*)(TEvalNode& node);

// Describes one growable output buffer without owning it: it holds the addresses of
// three variables that belong to someone else (the buffer start, the write position
// inside it and its size). Whoever owns those variables owns the memory, which is
// always allocated with new char[].
class TDynamicType {
 public:
  TDynamicType() = default;
  TDynamicType(char** memory, char** memory_pos, int32_t* mem_size);

  char* Memory() const { return *FMemory; }
  char* MemoryPos() const { return *FMemoryPos; }
  int32_t MemSize() const { return *FMemSize; }

  // Grows the buffer when n more bytes do not fit after the position. A size beyond
  // the 32-bit range raises std::bad_alloc.
  void AssureSpace(int64_t n);
  // Reallocates to new_size bytes (rounded up to the next multiple of 32 plus 32
  // unless exact), keeping the contents and the position's offset.
  void Resize(int32_t new_size, bool exact);
  // Copies n bytes to the position, advances past them and writes a zero byte
  // after them without advancing over it.
  void Append(const char* source, int32_t n);
  // Moves the position n bytes on and writes a zero byte there. REQUIRES: the
  // caller has assured room for n + 1 bytes and written the n bytes.
  void AdvancePos(int32_t n);
  // Moves the position back to the buffer start.
  void ResetPos() { *FMemoryPos = *FMemory; }

 private:
  char** FMemory = nullptr;
  char** FMemoryPos = nullptr;
  int32_t* FMemSize = nullptr;
};

class TExprWord;

// One node of a compiled expression: first linked into a tree through ArgNodes,
// then threaded into the evaluation list through Next.
struct TEvalNode {
  TEvalNode();
  ~TEvalNode();  // releases the argument buffers it allocated
  TEvalNode(const TEvalNode&) = delete;
  TEvalNode& operator=(const TEvalNode&) = delete;

  TExprFunc EvalFunc = nullptr;
  TEvalNode* Next = nullptr;
  TDynamicType Output;
  TExprWord* Word = nullptr;
  bool ResetOutput = false;
  // A value node: Args[0] is the word's value address, Args[1] the length address
  // of a fixed-length text. A function node: Args[i] is the buffer argument i is
  // computed into; such a buffer is owned by the node and its ArgsSize is not 0.
  std::array<char*, kMaxArgs> Args{};
  std::array<char*, kMaxArgs> ArgsPos{};
  std::array<int32_t, kMaxArgs> ArgsSize{};
  std::array<TExprType, kMaxArgs> ArgsType;
  std::array<TEvalNode*, kMaxArgs> ArgNodes{};  // not owned: the parser owns all nodes

  // Bookkeeping of the tree builder: the number of argument slots it filled (empty
  // arguments included) and whether the overload check has already passed here.
  int32_t ArgCount = 0;
  bool ArgumentsChecked = false;
};

// The routines that copy a stored value to the output. A word whose routine is one
// of them is a value word (a constant or a variable). The float, date-time and
// large-integer words share the 8-byte copy.
void CopyValue8(TEvalNode& node);        // 8 bytes at Args[0], position kept
void CopyValue4(TEvalNode& node);        // 4 bytes at Args[0], position kept
void CopyValue1(TEvalNode& node);        // 1 byte at Args[0], position kept
void CopyConstantText(TEvalNode& node);  // appends the zero-terminated text at Args[0]
void CopyVariableText(TEvalNode& node);  // Args[0] holds the address of a text pointer
void CopyFixedText(TEvalNode& node);     // as above, Args[1] the address of a length
bool IsValueFunc(TExprFunc func);

// The base of every word. The virtual operations are in the order the engine's
// descendants expect; each answer here is the base class's default.
class TExprWord {
 public:
  TExprWord(std::string_view name, TExprFunc eval_func);
  virtual ~TExprWord() = default;
  TExprWord(const TExprWord&) = delete;
  TExprWord& operator=(const TExprWord&) = delete;

  const std::string& Name() const { return FName; }
  TExprFunc EvalFunc() const { return FEvalFunc; }
  int32_t ShareCount() const { return FShareCount; }  // word lists holding the word

  virtual bool IsOperator() const { return false; }
  virtual int32_t FixedLength() const { return -1; }
  virtual bool CanVary() const { return false; }
  virtual TExprType ResultType() const { return etUnknown; }
  virtual int32_t MinArgs() const { return 0; }
  virtual int32_t MaxArgs() const { return 0; }
  virtual std::string_view Description() const { return {}; }
  virtual std::string_view ArgTypes() const { return {}; }
  virtual std::string_view ShortName() const { return {}; }
  virtual char* LengthAddress() { return nullptr; }
  virtual char* ValueAddress() { return nullptr; }
  virtual bool IsFunction() const { return false; }

 private:
  friend class TExpressList;  // keeps FShareCount

  std::string FName;
  TExprFunc FEvalFunc;
  int32_t FShareCount = 0;
};

// A value known at compile time.
class TConstant : public TExprWord {
 public:
  TConstant(std::string_view name, TExprFunc eval_func, TExprType result_type);
  TExprType ResultType() const override { return FResultType; }

 private:
  TExprType FResultType;
};

class TFloatConstant : public TConstant {
 public:
  // The value text is converted with the system decimal separator; empty gives 0.0.
  TFloatConstant(std::string_view name, std::string_view value_text);
  TFloatConstant(std::string_view name, double value);
  char* ValueAddress() override { return reinterpret_cast<char*>(&FValue); }

 private:
  double FValue;
};

class TStringConstant : public TConstant {
 public:
  // The text is the name; the value drops a pair of enclosing apostrophes or
  // double-quote characters.
  explicit TStringConstant(std::string_view text);
  // Name and value are the text exactly as given (a computed text).
  static std::unique_ptr<TStringConstant> FromValue(std::string_view value);
  char* ValueAddress() override { return FValue.data(); }

 private:
  TStringConstant(std::string_view name, std::string_view value);

  std::string FValue;
};

class TIntegerConstant : public TConstant {
 public:
  explicit TIntegerConstant(int32_t value);  // named by the value in decimal
  char* ValueAddress() override { return reinterpret_cast<char*>(&FValue); }

 private:
  int32_t FValue;
};

// A whole number beyond 32 bits.
class TLargeIntConstant : public TConstant {
 public:
  explicit TLargeIntConstant(int64_t value);  // named by the value in decimal
  char* ValueAddress() override { return reinterpret_cast<char*>(&FValue); }

 private:
  int64_t FValue;
};

class TBooleanConstant : public TConstant {
 public:
  TBooleanConstant(std::string_view name, uint8_t value);
  char* ValueAddress() override { return reinterpret_cast<char*>(&FValue); }

 private:
  uint8_t FValue;
};

// A value read from storage that its owner rewrites before each evaluation. The
// variable does not own that storage; its owner keeps it alive.
class TVariable : public TExprWord {
 public:
  TVariable(std::string_view name, TExprFunc eval_func, TExprType result_type);
  bool CanVary() const override { return true; }
  TExprType ResultType() const override { return FResultType; }

 private:
  TExprType FResultType;
};

// A variable of a fixed-size value type T.
template <typename T, TExprType kType, TExprFunc kCopy>
class TTypedVariable : public TVariable {
 public:
  TTypedVariable(std::string_view name, T* value) : TVariable(name, kCopy, kType), FValue(value) {}
  char* ValueAddress() override { return reinterpret_cast<char*>(FValue); }

 private:
  T* FValue;
};

class TFloatVariable : public TTypedVariable<double, etFloat, CopyValue8> {
  using TTypedVariable::TTypedVariable;
};
class TDateTimeVariable : public TTypedVariable<double, etDateTime, CopyValue8> {
  using TTypedVariable::TTypedVariable;
};
class TIntegerVariable : public TTypedVariable<int32_t, etInteger, CopyValue4> {
  using TTypedVariable::TTypedVariable;
};
class TLargeIntVariable : public TTypedVariable<int64_t, etLargeInt, CopyValue8> {
  using TTypedVariable::TTypedVariable;
};
class TBooleanVariable : public TTypedVariable<uint8_t, etBoolean, CopyValue1> {
  using TTypedVariable::TTypedVariable;
};

// A text variable: text_ptr is the address of a pointer to the text. With a fixed
// length of -1 the text is zero-terminated; otherwise exactly that many bytes are
// read (trailing blanks included) and need no zero byte.
class TStringVariable : public TVariable {
 public:
  TStringVariable(std::string_view name, const char** text_ptr, int32_t fixed_length);
  int32_t FixedLength() const override { return FFixedLength; }
  char* LengthAddress() override { return reinterpret_cast<char*>(&FFixedLength); }
  char* ValueAddress() override { return reinterpret_cast<char*>(FTextPtr); }

 private:
  const char** FTextPtr;
  int32_t FFixedLength;
};

// The punctuation words "(", ")" and ","; they produce no step of their own.
template <TExprType kKind>
class TPunctuationWord : public TExprWord {
 public:
  explicit TPunctuationWord(std::string_view name) : TExprWord(name, nullptr) {}
  TExprType ResultType() const override { return kKind; }
};
class TLeftBracket : public TPunctuationWord<etLeftBracket> {
  using TPunctuationWord::TPunctuationWord;
};
class TRightBracket : public TPunctuationWord<etRightBracket> {
  using TPunctuationWord::TPunctuationWord;
};
class TComma : public TPunctuationWord<etCommaSign> {
  using TPunctuationWord::TPunctuationWord;
};

// Operators and functions. Letter i of ArgTypes is the type argument i must have;
// MaxArgs is the number of letters. A larger Precedence binds more loosely.
class TFunction : public TExprWord {
 public:
  // Operator form: MinArgs = MaxArgs = the number of letters.
  TFunction(std::string_view name, std::string_view arg_types, TExprType result_type,
            TExprFunc eval_func, int32_t precedence);
  // Function form, precedence 0; a min_args of -1 means MaxArgs.
  TFunction(std::string_view name, std::string_view short_name, std::string_view arg_types,
            int32_t min_args, TExprType result_type, TExprFunc eval_func,
            std::string_view description);
  // Both raise EParserException "Too many arguments" for more than six letters.

  int32_t Precedence() const { return FPrecedence; }

  bool IsOperator() const override { return FIsOperator; }
  TExprType ResultType() const override { return FResultType; }
  int32_t MinArgs() const override { return FMinArgs; }
  int32_t MaxArgs() const override { return FMaxArgs; }
  std::string_view Description() const override { return FDescription; }
  std::string_view ArgTypes() const override { return FArgTypes; }
  std::string_view ShortName() const override { return FShortName; }
  bool IsFunction() const override { return true; }

 private:
  bool FIsOperator;
  int32_t FPrecedence;
  int32_t FMinArgs;
  int32_t FMaxArgs;
  std::string FDescription;
  std::string FArgTypes;
  std::string FShortName;
  TExprType FResultType;
};

// Word names compare as zero-terminated bytes with a-z folded to A-Z; other bytes
// by their unsigned value. Returns the difference of the first differing bytes.
int CompareWordNames(std::string_view a, std::string_view b);

// A list of words that owns its items: FreeItem destroys one. A descendant whose
// FreeItem differs empties itself in its own destructor, because the base
// destructor can only reach the base FreeItem.
class TOCollection {
 public:
  TOCollection() = default;
  virtual ~TOCollection();
  TOCollection(const TOCollection&) = delete;
  TOCollection& operator=(const TOCollection&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TExprWord* Items(int32_t index) const { return FItems[index]; }
  void Put(int32_t index, TExprWord* item) { FItems[index] = item; }
  void Add(TExprWord* item) { FItems.push_back(item); }
  void Delete(int32_t index);
  int32_t IndexOf(const TExprWord* item) const;  // -1 when absent

  virtual void FreeItem(TExprWord* item);
  // FreeItem for every item from index 0 upward, then an empty list.
  void FreeAll();
  void AtFree(int32_t index);
  // AtFree at the item's index; nothing when the list does not hold it.
  void FreeObject(TExprWord* item);

 protected:
  void InsertAt(int32_t index, TExprWord* item);

 private:
  std::vector<TExprWord*> FItems;
};

// Borrows its items.
class TNoOwnerCollection : public TOCollection {
 public:
  ~TNoOwnerCollection() override;
  void FreeItem(TExprWord* item) override;
};

// Keeps its items sorted by key. Equal keys are allowed; a new item goes before
// every item with an equal key.
class TSortedCollection : public TOCollection {
 public:
  virtual int Compare(std::string_view key1, std::string_view key2) const = 0;
  // The index of this very item, or -1.
  virtual int32_t IndexOfItem(const TExprWord* item) const;
  virtual void Insert(TExprWord* item);
  virtual std::string_view KeyOf(const TExprWord* item) const = 0;
  // Binary search; index is the first position whose key is not smaller than key.
  virtual bool Search(std::string_view key, int32_t& index) const;

  // Inserts the items first..last of list, in index order.
  void AddList(const TOCollection& list, int32_t first, int32_t last);
};

// The tokens of one expression being compiled; the words are owned elsewhere.
class TExprCollection : public TNoOwnerCollection {};

// Words sorted by ShortName; borrows them from its TExpressList.
class TExpressShortList : public TSortedCollection {
 public:
  ~TExpressShortList() override;
  int Compare(std::string_view key1, std::string_view key2) const override;
  std::string_view KeyOf(const TExprWord* item) const override;
  void FreeItem(TExprWord* item) override;
};

// Words sorted by Name, shared by counting: Insert adds one to the word's
// ShareCount, FreeItem removes one and destroys the word at zero. Words with a
// ShortName are also kept in the short list, and Search falls back to it.
class TExpressList : public TSortedCollection {
 public:
  TExpressList() = default;
  ~TExpressList() override;

  int Compare(std::string_view key1, std::string_view key2) const override;
  std::string_view KeyOf(const TExprWord* item) const override;
  void Insert(TExprWord* item) override;
  void FreeItem(TExprWord* item) override;
  // By name; failing that by short name, giving the main-list index of the word.
  bool Search(std::string_view key, int32_t& index) const override;

  const TExpressShortList& ShortList() const { return FShortList; }

 private:
  TExpressShortList FShortList;
};

}  // namespace dbf
