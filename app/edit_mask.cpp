/*
 * Parses an edit mask into one record per character position, then edits a text of the same fixed
 * length against those records. The mask constructor splits off the options and reads the rest
 * into positions; after that the mask only answers questions. The text starts as the mask's empty
 * text and is changed in place, so an index means the same position in both. Setting, typing and
 * pasting pass characters through Accept, where 0 means refused. The editing methods share the
 * caret and selection, and blank a selection before anything else.
 */
#include "app/edit_mask.h"

#include <algorithm>

#include "platform/locale.h"
#include "platform/sysutils.h"

namespace app {

namespace {

// An unfilled position is stored as a space; the mask's own blank character appears only in
// DisplayText. A typed space and an empty position are therefore the same thing.
constexpr char kInputBlank = ' ';

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// A letter of the ANSI code page: a character that has a case.
bool IsLetter(char c) {
  // Digits and punctuation come out alike from both conversions, so they are not letters here.
  const std::string one(1, c);
  return platform::AnsiUpperCase(one) != platform::AnsiLowerCase(one);
}

// The mask's own part and its options, split at the first ';' that is not escaped.
size_t OptionsStart(std::string_view mask) {
  for (size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == '\\') {
      // Steps over the escaped character, so "A\;B;0" splits at index 4, not at the escaped ';' at
      // index 2.
      ++i;
    } else if (mask[i] == ';') {
      return i;
    }
  }
  // The full size means there are no options, and the constructor then keeps the default ones.
  return mask.size();
}

}  // namespace

// ---------------------------------------------------------------------------------
// TEditMask

TEditMask::TEditMask(std::string_view mask) {
  const size_t options = OptionsStart(mask);
  ReadPositions(mask.substr(0, options));
  if (options < mask.size()) ReadOptions(mask.substr(options + 1));
}

void TEditMask::ReadOptions(std::string_view options) {
  const size_t separator = options.find(';');
  const std::string_view save = options.substr(0, separator);
  // Only the first character counts, and an empty part keeps the default: ";*" still saves
  // literals and shows '*'.
  saves_literals_ = save.empty() || save.front() != '0';
  if (separator != std::string_view::npos && separator + 1 < options.size()) {
    blank_ = options[separator + 1];
  }
}

void TEditMask::ReadPositions(std::string_view mask) {
  const platform::FormatSettings& formats = platform::Formats();
  TCase letter_case = kNoCase;
  // Captures letter_case by reference, so each position records the case in force when it is read
  // and a later '>' or '<' leaves it alone.
  const auto add = [&](TKind kind, bool required, char literal = 0) {
    positions_.push_back({kind, required, letter_case, literal});
  };
  for (size_t i = 0; i < mask.size(); ++i) {
    const char c = mask[i];
    switch (c) {
      case '!':
        // Applies to the whole mask wherever it stands, unlike the case marks, which act from
        // their place onwards.
        leading_blanks_ = true;
        break;
      case '>':
        letter_case = kUpper;
        break;
      case '<':
        if (i + 1 < mask.size() && mask[i + 1] == '>') {
          letter_case = kNoCase;
          // Consumes the '>' of "<>", which the next turn would otherwise read as a switch to
          // upper case.
          ++i;
        } else {
          letter_case = kLower;
        }
        break;
      case '\\':
        // The increment takes the escaped character out of the loop, so the switch never
        // interprets it. A backslash at the very end adds no position.
        if (i + 1 < mask.size()) add(kLiteral, false, mask[++i]);
        break;
      case '0':
      case '9':
        add(kDigit, c == '0');
        break;
      case '#':
        add(kDigitOrSign, false);
        break;
      case 'L':
      case 'l':
        add(kLetter, c == 'L');
        break;
      case 'A':
      case 'a':
        add(kLetterOrDigit, c == 'A');
        break;
      case 'C':
      case 'c':
        add(kAny, c == 'C');
        break;
      case '/':
        add(kLiteral, false, formats.date_separator);
        break;
      case ':':
        add(kLiteral, false, formats.time_separator);
        break;
      case '_':
        add(kLiteral, false, ' ');
        break;
      default:
        add(kLiteral, false, c);
        break;
    }
  }
}

const TEditMask::TPosition& TEditMask::At(int position) const {
  // A negative position becomes a huge index in the cast, so at() throws for it as it does for one
  // past the end.
  return positions_.at(static_cast<size_t>(position));
}

bool TEditMask::IsLiteral(int position) const {
  return At(position).kind == kLiteral;
}

bool TEditMask::IsRequired(int position) const {
  return At(position).required;
}

char TEditMask::Accept(int position, char c) const {
  const TPosition& at = At(position);
  // An optional position may stay blank.
  if (c == kInputBlank && at.kind != kLiteral && !at.required) return c;
  bool fits = false;
  switch (at.kind) {
    case kLiteral:
      return c == at.literal ? c : 0;
    case kDigit:
      fits = IsDigit(c);
      break;
    case kDigitOrSign:
      fits = IsDigit(c) || c == '+' || c == '-';
      break;
    case kLetter:
      fits = IsLetter(c);
      break;
    case kLetterOrDigit:
      fits = IsLetter(c) || IsDigit(c);
      break;
    case kAny:
      // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed, and
      // accented letters would be refused.
      fits = static_cast<unsigned char>(c) >= ' ';
      break;
  }
  if (!fits) return 0;
  const std::string one(1, c);
  // The case changes only after the test, so 'a' fits a position read under '>' and is returned as
  // 'A'.
  switch (at.letter_case) {
    case kUpper:
      return platform::AnsiUpperCase(one).front();
    case kLower:
      return platform::AnsiLowerCase(one).front();
    case kNoCase:
      break;
  }
  return c;
}

std::string TEditMask::EmptyEditText() const {
  std::string text;
  text.reserve(positions_.size());
  for (const TPosition& position : positions_) {
    text += position.kind == kLiteral ? position.literal : kInputBlank;
  }
  return text;
}

// ---------------------------------------------------------------------------------
// TMaskedText

TMaskedText::TMaskedText(std::string_view mask) : mask_(mask), edit_text_(mask_.EmptyEditText()) {}

std::string TMaskedText::Text() const {
  if (mask_.SavesLiterals()) return edit_text_;
  std::string text;
  // Blanks are kept: under "99/99;0" the edit text "1 /03" gives "1 03", so the value's length
  // does not vary.
  for (int i = 0; i < mask_.Length(); ++i) {
    if (!mask_.IsLiteral(i)) text += edit_text_[static_cast<size_t>(i)];
  }
  return text;
}

void TMaskedText::SetText(std::string_view value) {
  // PlaceRun writes only as many positions as it has characters, so the old content must go first.
  edit_text_ = mask_.EmptyEditText();
  const int length = mask_.Length();
  if (!mask_.SavesLiterals()) {
    // The value has no literals to match, so the whole mask is one run: "1203" under "99/99;0"
    // fills positions 0, 1, 3 and 4.
    PlaceRun(0, length, value);
  } else {
    // from walks the value and position walks the mask. With "8:05:09" under "!99:99:99" and ':'
    // as separator, the first run gets "8", the ':' is passed over in both, and the result is "
    // 8:05:09".
    size_t from = 0;
    int position = 0;
    while (position < length) {
      if (mask_.IsLiteral(position)) {
        // The value's copy of the literal, when it has one here, is passed over.
        if (from < value.size() && value[from] == edit_text_[static_cast<size_t>(position)]) ++from;
        ++position;
        continue;
      }
      int end = position;
      while (end < length && !mask_.IsLiteral(end))
        ++end;
      // When the literal is not found, npos loses to the value's size and this run takes all that
      // remains, leaving later runs blank. from never exceeds the size, so substr cannot throw.
      size_t upto = value.size();
      if (end < length)
        upto = std::min(upto, value.find(edit_text_[static_cast<size_t>(end)], from));
      PlaceRun(position, end, value.substr(from, upto - from));
      from = upto;
      position = end;
    }
  }
  Select(0, 0);
}

// Puts chars into the input positions of [first, end), leading-blank-padded under
// '!' and trailing-padded otherwise; what is too long loses its end.
void TMaskedText::PlaceRun(int first, int end, std::string_view chars) {
  std::vector<int> inputs;
  for (int i = first; i < end; ++i) {
    if (!mask_.IsLiteral(i)) inputs.push_back(i);
  }
  const size_t count = std::min(chars.size(), inputs.size());
  // One character for two inputs gives offset 1 under '!' and 0 otherwise, which leaves the blank
  // before or after it.
  const size_t offset = mask_.LeadingBlanks() ? inputs.size() - count : 0;
  for (size_t i = 0; i < count; ++i) {
    const int position = inputs[offset + i];
    const char accepted = mask_.Accept(position, chars[i]);
    // A refused character still uses up its position: "1x" in two digit positions becomes "1 ".
    edit_text_[static_cast<size_t>(position)] = accepted != 0 ? accepted : kInputBlank;
  }
}

std::string TMaskedText::DisplayText() const {
  std::string text = edit_text_;
  for (int i = 0; i < mask_.Length(); ++i) {
    if (!mask_.IsLiteral(i) && text[static_cast<size_t>(i)] == kInputBlank) {
      text[static_cast<size_t>(i)] = mask_.Blank();
    }
  }
  return text;
}

bool TMaskedText::IsEmpty() const {
  for (int i = 0; i < mask_.Length(); ++i) {
    if (!mask_.IsLiteral(i) && edit_text_[static_cast<size_t>(i)] != kInputBlank) return false;
  }
  return true;
}

bool TMaskedText::IsComplete() const {
  for (int i = 0; i < mask_.Length(); ++i) {
    // Literals are read as not required, so they need no test of their own.
    if (mask_.IsRequired(i) && edit_text_[static_cast<size_t>(i)] == kInputBlank) return false;
  }
  return true;
}

void TMaskedText::Select(int start, int length) {
  const int size = mask_.Length();
  // The start is clamped first because the length's limit depends on it: with 5 positions,
  // Select(3, 9) keeps length 2. A start of 5 is valid and puts the caret after the last
  // character.
  sel_start_ = std::clamp(start, 0, size);
  sel_length_ = std::clamp(length, 0, size - sel_start_);
}

std::string TMaskedText::SelectedText() const {
  return edit_text_.substr(static_cast<size_t>(sel_start_), static_cast<size_t>(sel_length_));
}

int TMaskedText::SkipLiterals(int position) const {
  while (position < mask_.Length() && mask_.IsLiteral(position))
    ++position;
  return position;
}

bool TMaskedText::BlankSelection() {
  // The result tells Backspace and Delete whether the selection was their whole job. Literals
  // inside it survive, and the caret stays at its start.
  if (sel_length_ == 0) return false;
  for (int i = sel_start_; i < sel_start_ + sel_length_; ++i) {
    if (!mask_.IsLiteral(i)) edit_text_[static_cast<size_t>(i)] = kInputBlank;
  }
  sel_length_ = 0;
  return true;
}

int TMaskedText::RunEnd(int position) const {
  while (position < mask_.Length() && !mask_.IsLiteral(position))
    ++position;
  return position;
}

bool TMaskedText::Type(char c) {
  // The selection is blanked before it is known whether c fits, so text and selection are saved
  // for the refusal at the end.
  const std::string text_before = edit_text_;
  const int start_before = sel_start_;
  const int length_before = sel_length_;
  BlankSelection();
  const int length = mask_.Length();
  int position = sel_start_;
  for (; position < length && mask_.IsLiteral(position); ++position) {
    if (mask_.Accept(position, c) != 0) {
      sel_start_ = SkipLiterals(position + 1);
      return true;
    }
  }
  // The literal the caret has just passed over, typed again, changes nothing.
  if (position == sel_start_ && position > 0 && mask_.IsLiteral(position - 1) &&
      mask_.Accept(position - 1, c) != 0) {
    // After "12" under "99/99" the caret is already past the separator, so typing it lands here.
    // Testing this before the input position keeps a position that takes any character from
    // storing it.
    return true;
  }
  if (position < length) {
    if (const char accepted = mask_.Accept(position, c); accepted != 0) {
      edit_text_[static_cast<size_t>(position)] = accepted;
      sel_start_ = SkipLiterals(position + 1);
      return true;
    }
    // Typing the literal that ends the run under the caret moves past it.
    const int literal = RunEnd(position);
    // After "8" under "99/99" the caret is at 1, where the separator is refused; RunEnd gives 2
    // and the caret goes to 3, leaving position 1 blank.
    if (literal < length && mask_.Accept(literal, c) != 0) {
      sel_start_ = SkipLiterals(literal + 1);
      return true;
    }
  }
  edit_text_ = text_before;
  sel_start_ = start_before;
  sel_length_ = length_before;
  return false;
}

void TMaskedText::Backspace() {
  if (BlankSelection()) return;
  int position = sel_start_ - 1;
  while (position >= 0 && mask_.IsLiteral(position))
    --position;
  // Only literals lie to the left, so neither text nor caret changes.
  if (position < 0) return;
  edit_text_[static_cast<size_t>(position)] = kInputBlank;
  sel_start_ = position;
}

void TMaskedText::Delete() {
  if (BlankSelection()) return;
  // The caret itself stays put, so a repeated Delete blanks the same position again.
  const int position = SkipLiterals(sel_start_);
  if (position < mask_.Length()) edit_text_[static_cast<size_t>(position)] = kInputBlank;
}

void TMaskedText::Paste(std::string_view text) {
  // Blanked before the loop, so the selection stays blank even if no character fits; Type's own
  // undo goes back only to this state.
  BlankSelection();
  for (const char c : text) {
    if (sel_start_ >= mask_.Length()) break;
    Type(c);
  }
}

}  // namespace app
