// The vocabulary of the expression language: the punctuation words, the
// arithmetic, comparison and logic operators with their precedences and type
// signatures, and the functions STR, DTOS, SUBSTR, UPPERCASE and LOWERCASE.
//
// The words live in seven process-wide lists, created together on first use and
// destroyed at program end. A record parser copies GeneralWords and one matching
// pair of text-comparison lists into its own word list; the words are shared by
// reference count, so each one lives as long as some list holds it. The lists
// are not guarded: use them from one thread.
#pragma once

#include "dbf/expr/dbf_prsdef.h"

namespace dbf {

// Punctuation, arithmetic, numeric comparisons, logic and the functions.
TExpressList& GeneralWords();
// "<", ">", "<=", ">=", "<>" on two texts, ignoring case.
TExpressList& InsensitiveWords();
// "=" on two texts, ignoring case: exact, or with "*" patterns on the right.
TExpressList& InsensitiveExactWords();
TExpressList& InsensitivePartialWords();
// The same, case-sensitive.
TExpressList& SensitiveWords();
TExpressList& SensitiveExactWords();
TExpressList& SensitivePartialWords();

// Adds the words of a record expression to list: GeneralWords, then the text
// comparisons and the "=" of the chosen case and match mode.
void AddBuiltinWords(TExpressList& list, bool case_insensitive, bool partial_match);

}  // namespace dbf
