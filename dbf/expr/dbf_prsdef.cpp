// Expression elements: value words, punctuation, functions, the output buffer and
// the shared word lists.
#include "dbf/expr/dbf_prsdef.h"
#include "dbf/storage/dbf_bytes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/sysutils.h"

namespace dbf {

namespace {

// The position of a letter is the numeric value of its TExprType, and both conversions below rely
// on that, so this order and the enum must change together. For example 'F' is at position 4 and
// becomes the type with value 4.
constexpr std::string_view kTypeLetters = "ISBLFD";

// The largest buffer a 32-bit size can describe once rounded up; larger requests
// fail as an allocation failure.
constexpr int64_t kMaxBufferSize = std::numeric_limits<int32_t>::max() - 64;

// The address holds a pointer to the text, not the text itself, hence the extra load.
const char* TextPointerAt(const char* address) {
  return LoadNative<const char*>(address);
}

int32_t TextLength(const char* text) {
  return static_cast<int32_t>(std::strlen(text));
}

// Reading past the end yields 0, which lets names of unequal length be compared without a separate
// length test. Only ASCII letters are folded.
unsigned FoldedByteAt(std::string_view name, size_t index) {
  if (index >= name.size()) return 0;
  const auto byte = static_cast<unsigned char>(name[index]);
  return (byte >= 'a' && byte <= 'z') ? byte - ('a' - 'A') : byte;
}

bool IsQuote(char c) {
  return c == '\'' || c == '"';
}

}  // namespace

// The match is case-sensitive, so a lowercase letter gives etUnknown.
TExprType ExprCharToExprType(char letter) {
  const size_t position = kTypeLetters.find(letter);
  return position == std::string_view::npos ? etUnknown : static_cast<TExprType>(position);
}

char ExprTypeToChar(TExprType type) {
  if (type >= etInteger && type <= etDateTime) return kTypeLetters[type];
  return type == etUnknown ? '?' : '-';
}

// --- TDynamicType ---

TDynamicType::TDynamicType(char** memory, char** memory_pos, int32_t* mem_size)
    : FMemory(memory), FMemoryPos(memory_pos), FMemSize(mem_size) {}

// Makes room for n more bytes after the current position. The sum is taken in 64 bits so that it
// cannot wrap before the limit is tested. Growth may move the buffer, so pointers into it must be
// fetched again afterwards.
void TDynamicType::AssureSpace(int64_t n) {
  const int64_t needed = (*FMemoryPos - *FMemory) + n;
  if (needed > kMaxBufferSize) throw std::bad_alloc();
  if (needed > *FMemSize) Resize(static_cast<int32_t>(needed), false);
}

void TDynamicType::Resize(int32_t new_size, bool exact) {
  int64_t size = new_size;
  // Rounds up to the next multiple of 32, always beyond the request: 40 becomes 64, and 32 also
  // becomes 64.
  if (!exact) size = (size / 32) * 32 + 32;
  if (size > std::numeric_limits<int32_t>::max() || size < 0) throw std::bad_alloc();
  char* old_memory = *FMemory;
  // The position is kept as an offset because the old block is gone by the time it is restored.
  const ptrdiff_t offset = *FMemoryPos - old_memory;
  char* memory = new char[size];
  if (old_memory != nullptr) {
    std::memcpy(memory, old_memory, std::min<int64_t>(size, *FMemSize));
    delete[] old_memory;
  }
  *FMemory = memory;
  *FMemSize = static_cast<int32_t>(size);
  *FMemoryPos = memory + offset;
}

// The extra 4 bytes leave room for the terminator that AdvancePos writes. The source must not lie
// in this output buffer, since growing it releases the old block before the copy.
void TDynamicType::Append(const char* source, int32_t n) {
  AssureSpace(static_cast<int64_t>(n) + 4);
  std::memcpy(*FMemoryPos, source, n);
  AdvancePos(n);
}

// Does no space check: the terminator goes one byte past the n bytes, so room for n + 1 must
// already be there.
void TDynamicType::AdvancePos(int32_t n) {
  *FMemoryPos += n;
  **FMemoryPos = '\0';
}

// --- TEvalNode ---

TEvalNode::TEvalNode() {
  ArgsType.fill(etUnknown);
}

TEvalNode::~TEvalNode() {
  for (int i = 0; i < kMaxArgs; ++i) {
    // A positive size marks an argument buffer that the node owns; with size 0 the pointer refers
    // to storage held elsewhere and is left alone.
    if (ArgsSize[i] > 0) delete[] Args[i];
  }
}

// --- value routines ---

void CopyValue8(TEvalNode& node) {
  // The fixed-size copies neither reserve space nor move the position, unlike the text copies,
  // which go through Append.
  std::memcpy(node.Output.MemoryPos(), node.Args[0], 8);
}

void CopyValue4(TEvalNode& node) {
  std::memcpy(node.Output.MemoryPos(), node.Args[0], 4);
}

void CopyValue1(TEvalNode& node) {
  *node.Output.MemoryPos() = *node.Args[0];
}

void CopyConstantText(TEvalNode& node) {
  node.Output.Append(node.Args[0], TextLength(node.Args[0]));
}

// The pointer is loaded on every run, so the variable's owner may direct it to other text between
// evaluations.
void CopyVariableText(TEvalNode& node) {
  const char* text = TextPointerAt(node.Args[0]);
  node.Output.Append(text, TextLength(text));
}

// The length comes from the second argument, so no terminator is needed and zero bytes within the
// text are copied too.
void CopyFixedText(TEvalNode& node) {
  node.Output.Append(TextPointerAt(node.Args[0]), LoadNative<int32_t>(node.Args[1]));
}

// Recognizes the routines by address; a new plain copy routine has to be added to this list to
// count as one.
bool IsValueFunc(TExprFunc func) {
  return func == CopyValue8 || func == CopyValue4 || func == CopyValue1 ||
         func == CopyConstantText || func == CopyVariableText || func == CopyFixedText;
}

// --- words ---

TExprWord::TExprWord(std::string_view name, TExprFunc eval_func)
    : FName(name), FEvalFunc(eval_func) {}

TConstant::TConstant(std::string_view name, TExprFunc eval_func, TExprType result_type)
    : TExprWord(name, eval_func), FResultType(result_type) {}

TFloatConstant::TFloatConstant(std::string_view name, std::string_view value_text)
    : TConstant(name, CopyValue8, etFloat),
      FValue(value_text.empty() ? 0.0 : platform::StrToFloat(value_text)) {}

TFloatConstant::TFloatConstant(std::string_view name, double value)
    : TConstant(name, CopyValue8, etFloat), FValue(value) {}

// The name keeps the quotes while the value loses them: 'abc' in quotes gets the value abc. A lone
// quote character matches itself as front and back, and the size test turns it into an empty
// value.
TStringConstant::TStringConstant(std::string_view text) : TStringConstant(text, text) {
  if (!text.empty() && IsQuote(text.front()) && text.front() == text.back()) {
    FValue = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::string_view();
  }
}

TStringConstant::TStringConstant(std::string_view name, std::string_view value)
    : TConstant(name, CopyConstantText, etString), FValue(value) {}

// Uses the two-argument constructor so that text which happens to begin and end with a quote keeps
// both.
std::unique_ptr<TStringConstant> TStringConstant::FromValue(std::string_view value) {
  return std::unique_ptr<TStringConstant>(new TStringConstant(value, value));
}

TIntegerConstant::TIntegerConstant(int32_t value)
    : TConstant(std::to_string(value), CopyValue4, etInteger), FValue(value) {}

TLargeIntConstant::TLargeIntConstant(int64_t value)
    : TConstant(std::to_string(value), CopyValue8, etLargeInt), FValue(value) {}

TBooleanConstant::TBooleanConstant(std::string_view name, uint8_t value)
    : TConstant(name, CopyValue1, etBoolean), FValue(value) {}

TVariable::TVariable(std::string_view name, TExprFunc eval_func, TExprType result_type)
    : TExprWord(name, eval_func), FResultType(result_type) {}

// Any negative length means zero-terminated text and is stored as -1; a length of 0 is a valid
// fixed length.
TStringVariable::TStringVariable(std::string_view name, const char** text_ptr, int32_t fixed_length)
    : TVariable(name, fixed_length < 0 ? CopyVariableText : CopyFixedText, etString),
      FTextPtr(text_ptr),
      FFixedLength(fixed_length < 0 ? -1 : fixed_length) {}

namespace {

int32_t CheckedArgCount(std::string_view arg_types) {
  if (arg_types.size() > kMaxArgs) throw EParserException("Too many arguments");
  return static_cast<int32_t>(arg_types.size());
}

}  // namespace

// An operator takes exactly as many arguments as it has type letters. FMaxArgs is initialized from
// FMinArgs, so FMinArgs must stay declared first in the class.
TFunction::TFunction(std::string_view name, std::string_view arg_types, TExprType result_type,
                     TExprFunc eval_func, int32_t precedence)
    : TExprWord(name, eval_func),
      FIsOperator(true),
      FPrecedence(precedence),
      FMinArgs(CheckedArgCount(arg_types)),
      FMaxArgs(FMinArgs),
      FArgTypes(arg_types),
      FResultType(result_type) {}

TFunction::TFunction(std::string_view name, std::string_view short_name, std::string_view arg_types,
                     int32_t min_args, TExprType result_type, TExprFunc eval_func,
                     std::string_view description)
    : TExprWord(name, eval_func),
      FIsOperator(false),
      FPrecedence(0),
      FMaxArgs(CheckedArgCount(arg_types)),
      FDescription(description),
      FArgTypes(arg_types),
      FShortName(short_name),
      FResultType(result_type) {
  // With two type letters, -1 makes both arguments required, while 1 makes the second optional.
  FMinArgs = min_args == -1 ? FMaxArgs : min_args;
}

// A name sorts before its own extensions: comparing "AB" with "abc" reaches 0 against 'C' and
// returns -67.
int CompareWordNames(std::string_view a, std::string_view b) {
  for (size_t i = 0;; ++i) {
    const unsigned byte_a = FoldedByteAt(a, i);
    const unsigned byte_b = FoldedByteAt(b, i);
    if (byte_a != byte_b) return static_cast<int>(byte_a) - static_cast<int>(byte_b);
    if (byte_a == 0) return 0;
  }
}

// --- collections ---

TOCollection::~TOCollection() {
  // During this destructor the virtual FreeItem resolves to the deleting version here. A
  // descendant with another release rule must therefore empty the list in its own destructor.
  FreeAll();
}

void TOCollection::Delete(int32_t index) {
  FItems.erase(FItems.begin() + index);
}

void TOCollection::InsertAt(int32_t index, TExprWord* item) {
  FItems.insert(FItems.begin() + index, item);
}

int32_t TOCollection::IndexOf(const TExprWord* item) const {
  const auto found = std::find(FItems.begin(), FItems.end(), item);
  return found == FItems.end() ? -1 : static_cast<int32_t>(found - FItems.begin());
}

void TOCollection::FreeItem(TExprWord* item) {
  delete item;
}

void TOCollection::FreeAll() {
  // The list ends up empty even when releasing an item fails.
  struct ClearOnExit {
    std::vector<TExprWord*>& items;
    ~ClearOnExit() { items.clear(); }
  } clear_on_exit{FItems};
  for (size_t i = 0; i < FItems.size(); ++i)
    FreeItem(FItems[i]);
}

// The item leaves the list before it is released, so the list does not hold a dangling pointer.
void TOCollection::AtFree(int32_t index) {
  TExprWord* item = FItems[index];
  Delete(index);
  FreeItem(item);
}

void TOCollection::FreeObject(TExprWord* item) {
  const int32_t index = IndexOf(item);
  if (index >= 0) AtFree(index);
}

TNoOwnerCollection::~TNoOwnerCollection() {
  FreeAll();
}

void TNoOwnerCollection::FreeItem(TExprWord*) {}

// Binary search for the leftmost match. With keys A, B, B, C and key B it probes 1, then 0, and
// ends with index 1. Without a match, index is the place where the key would be inserted.
bool TSortedCollection::Search(std::string_view key, int32_t& index) const {
  int32_t low = 0;
  int32_t high = Count() - 1;
  bool found = false;
  while (low <= high) {
    const int32_t mid = (low + high) / 2;
    const int comparison = Compare(KeyOf(Items(mid)), key);
    if (comparison < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
      // The search goes on to the left after a match, because equal keys may precede it.
      if (comparison == 0) found = true;
    }
  }
  index = low;
  return found;
}

int32_t TSortedCollection::IndexOfItem(const TExprWord* item) const {
  // The plain key search: a descendant's fallback must not lead to another item.
  int32_t index;
  if (!TSortedCollection::Search(KeyOf(item), index)) return -1;
  // Words may share a name, so the scan from the first match compares pointers, not keys.
  for (; index < Count(); ++index) {
    if (Items(index) == item) return index;
  }
  return -1;
}

void TSortedCollection::Insert(TExprWord* item) {
  int32_t index;
  // Bypasses a descendant's fallback, which could return a position that breaks the sort order.
  // Duplicates are accepted, and a new item goes before those with an equal key.
  TSortedCollection::Search(KeyOf(item), index);
  InsertAt(index, item);
}

// Both bounds are inclusive; last below first adds nothing.
void TSortedCollection::AddList(const TOCollection& list, int32_t first, int32_t last) {
  for (int32_t i = first; i <= last; ++i)
    Insert(list.Items(i));
}

TExpressShortList::~TExpressShortList() {
  FreeAll();
}

int TExpressShortList::Compare(std::string_view key1, std::string_view key2) const {
  return CompareWordNames(key1, key2);
}

std::string_view TExpressShortList::KeyOf(const TExprWord* item) const {
  return item->ShortName();
}

void TExpressShortList::FreeItem(TExprWord*) {}

TExpressList::~TExpressList() {
  FreeAll();
}

int TExpressList::Compare(std::string_view key1, std::string_view key2) const {
  return CompareWordNames(key1, key2);
}

std::string_view TExpressList::KeyOf(const TExprWord* item) const {
  return item->Name();
}

void TExpressList::Insert(TExprWord* item) {
  int32_t index;
  TSortedCollection::Search(item->Name(), index);
  InsertAt(index, item);
  if (!item->ShortName().empty()) {
    // If the short list cannot take the word, it is withdrawn from the main list as well, and the
    // share count stays untouched.
    try {
      FShortList.Insert(item);
    } catch (...) {
      Delete(index);
      throw;
    }
  }
  ++item->FShareCount;
}

// A word may sit in several lists, and the last one to release it deletes it. The short list entry
// must go first, because finding it reads the word's short name.
void TExpressList::FreeItem(TExprWord* item) {
  --item->FShareCount;
  const int32_t short_index = FShortList.IndexOfItem(item);
  if (short_index >= 0) FShortList.Delete(short_index);
  if (item->FShareCount == 0) delete item;
}

// Full names take precedence over short names. After a short-name match, index still refers to
// this list, so the name found there can differ from the key and need not be the first of its
// equals.
bool TExpressList::Search(std::string_view key, int32_t& index) const {
  if (TSortedCollection::Search(key, index)) return true;
  int32_t short_index;
  if (!FShortList.Search(key, short_index)) return false;
  const int32_t main_index = IndexOfItem(FShortList.Items(short_index));
  if (main_index < 0) return false;
  index = main_index;
  return true;
}

}  // namespace dbf
