// Input masks of edit boxes ("!99/99/0000;1;_"), as the toolkit's mask edit reads
// them, and the editing of a text under such a mask: one character per position,
// literals fixed in place, typed characters overwriting the position under the
// caret. No toolkit here: the Qt box (ui/mask_edit) only forwards keys and shows
// the result.
//
// Mask grammar: the mask, then optionally ';' and '0' (literals are not part of the
// value) or another character (they are, the default), then optionally ';' and the
// character shown in an empty position ('_' by default).
//   0  digit, required          9  digit, optional      #  digit or sign, optional
//   L  letter, required         l  letter, optional
//   A  letter or digit, req.    a  letter or digit, optional
//   C  any character, req.      c  any character, optional
//   /  the date separator       :  the time separator (of platform::Formats())
//   _  a blank literal          \  the next character is a literal
//   >  upper case from here     <  lower case from here     <>  no case change
//   !  optional positions take leading instead of trailing blanks when a value is
//      set (" 8:05:09" rather than "8 :05:09")
// Every other character is a literal. Texts are bytes in the system ANSI code page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/exception.h"

namespace app {

// What a mask edit says when it is left with a text that is neither empty nor
// complete.
inline constexpr char kMaskEditError[] =
    "Valeur d'entrée incorrecte. Utilisez la touche Echap pour abandonner les modifications";

class EDBEditError : public platform::Exception {
 public:
  using platform::Exception::Exception;
};

class TEditMask {
 public:
  // Reads the mask; the separators are those of platform::Formats() now.
  explicit TEditMask(std::string_view mask);

  int Length() const { return static_cast<int>(positions_.size()); }
  bool IsLiteral(int position) const;
  bool IsRequired(int position) const;
  // The character shown in an empty position.
  char Blank() const { return blank_; }
  bool SavesLiterals() const { return saves_literals_; }
  bool LeadingBlanks() const { return leading_blanks_; }
  // The character that position holds for c (case changed as the mask says), or 0
  // when c does not go there; a literal takes only itself.
  char Accept(int position, char c) const;
  // The text of the fixed characters with a blank (' ') in every input position.
  std::string EmptyEditText() const;

 private:
  enum TKind { kLiteral, kDigit, kDigitOrSign, kLetter, kLetterOrDigit, kAny };
  enum TCase { kNoCase, kUpper, kLower };
  struct TPosition {
    TKind kind;
    bool required;
    TCase letter_case;
    char literal;
  };

  void ReadOptions(std::string_view options);
  void ReadPositions(std::string_view mask);
  const TPosition& At(int position) const;

  std::vector<TPosition> positions_;
  bool saves_literals_ = true;
  bool leading_blanks_ = false;
  char blank_ = '_';
};

// A text being edited under a mask, with its caret and selection. Every operation
// keeps the text one character per mask position, ' ' in empty input positions.
class TMaskedText {
 public:
  explicit TMaskedText(std::string_view mask);

  const TEditMask& Mask() const { return mask_; }
  // One character per position: the literals, what was typed, ' ' elsewhere.
  const std::string& EditText() const { return edit_text_; }
  // The value: the edit text, without the literals when the mask does not save them.
  std::string Text() const;
  // Places a value (literals included or not, as the mask saves them) in the
  // positions: each run of input positions between two literals takes the value's
  // characters up to the matching literal, blank-padded (leading blanks under '!');
  // characters a position refuses become blanks. The caret goes to the start.
  void SetText(std::string_view value);
  // The edit text with the mask's blank character in the empty input positions.
  std::string DisplayText() const;
  // No input position filled / every required position filled.
  bool IsEmpty() const;
  bool IsComplete() const;

  int SelStart() const { return sel_start_; }
  int SelLength() const { return sel_length_; }
  // Sets the selection (length 0: just the caret), kept within the text.
  void Select(int start, int length);
  std::string SelectedText() const;

  // Types c at the caret: the selection is blanked first; literals under the caret
  // are passed over; c overwrites the next input position if it takes c (a blank
  // goes into an optional position), and the caret moves after it and the literals
  // that follow. Typing a literal moves past the next one of its kind in the
  // current run (or changes nothing right after it), so "12/03/1950" typed in full
  // fills the date. Returns false (nothing changed) when c goes nowhere.
  bool Type(char c);
  // Blanks the selection, or else the input position before the caret, which moves
  // onto it.
  void Backspace();
  // Blanks the selection, or else the input position at or after the caret.
  void Delete();
  // Types text's characters one after the other in place of the selection;
  // characters that go nowhere are passed over.
  void Paste(std::string_view text);

 private:
  bool BlankSelection();
  void PlaceRun(int first, int end, std::string_view chars);
  // The first position at or after position that is not / that is a literal.
  int SkipLiterals(int position) const;
  int RunEnd(int position) const;

  TEditMask mask_;
  std::string edit_text_;
  int sel_start_ = 0;
  int sel_length_ = 0;
};

}  // namespace app
