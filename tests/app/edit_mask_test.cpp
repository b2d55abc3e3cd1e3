/*
 * Checks how an edit mask is parsed and how a text held under it reacts to values and keystrokes.
 * A TEditMask reads the mask string and judges single characters, while a TMaskedText keeps the
 * text, caret and selection of a field edited under such a mask. The larger tests are tables of
 * cases. The editing cases replay their Key values in order through Apply, so each key acts on the
 * caret and selection left by the one before.
 */
#include "app/edit_mask.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/french_platform.h"
#include "platform/sysutils.h"

namespace {

// Ten places, eight of them for input: day and month are optional digits ('9'), the year needs its
// four digits ('0').
constexpr const char* kDateMask = "!99/99/0000;1;_";
// Only the first digit of the hour is optional, so " 8:15:00" is complete and "1 :15:00" is not.
constexpr const char* kTimeMask = "!90:00:00;1;_";

// The separators the masks' '/' and ':' stand for are the French ones.
const auto* const kPinned = ::testing::AddGlobalTestEnvironment(new test_support::FrenchPlatform);

class EditMaskTest : public ::testing::Test {};

// One key of a user: a character typed, or an editing key.
struct Key {
  // The kind decides which other fields count: text for kType and kPaste, start and length for
  // kSelect, none for the two deletions.
  enum Kind { kType, kBackspace, kDelete, kSelect, kPaste } kind;
  std::string text;  // the character typed or the text pasted
  int start = 0;     // selection of kSelect
  int length = 0;
};

Key T(char c) {
  return {Key::kType, std::string(1, c)};
}
// Gives a kPaste key, so the whole string goes through one Paste call, not through one Type call
// per character.
Key Typed(const std::string& text) {
  return {Key::kPaste, text};
}
Key Backspace() {
  return {Key::kBackspace, ""};
}
Key Del() {
  return {Key::kDelete, ""};
}
// A length of 0 only places the caret, as in Select(2, 0) before typing.
Key Select(int start, int length) {
  return {Key::kSelect, "", start, length};
}

void Apply(app::TMaskedText& text, const Key& key) {
  switch (key.kind) {
    case Key::kType:
      // front() needs a text that is not empty, which T ensures by building it from one character.
      text.Type(key.text.front());
      break;
    case Key::kBackspace:
      text.Backspace();
      break;
    case Key::kDelete:
      text.Delete();
      break;
    case Key::kSelect:
      text.Select(key.start, key.length);
      break;
    case Key::kPaste:
      text.Paste(key.text);
      break;
  }
}

TEST_F(EditMaskTest, EmptyTextsOfTheTwoMasks) {
  const app::TMaskedText date(kDateMask);
  // Text() shows unfilled positions as spaces, while DisplayText() shows them with the mask's
  // blank character, here '_'.
  EXPECT_EQ(date.Text(), "  /  /    ");
  EXPECT_EQ(date.DisplayText(), "__/__/____");
  EXPECT_TRUE(date.IsEmpty());
  EXPECT_FALSE(date.IsComplete());
  // The separators count in the length: eight digits and two literals.
  EXPECT_EQ(date.Mask().Length(), 10);

  const app::TMaskedText time(kTimeMask);
  EXPECT_EQ(time.Text(), "  :  :  ");
  EXPECT_EQ(time.DisplayText(), "__:__:__");
}

TEST_F(EditMaskTest, SeparatorsComeFromTheFormatSettings) {
  // The settings are shared, not passed to the mask, so they must be changed before the masks
  // below are built.
  platform::Formats().date_separator = '.';
  platform::Formats().time_separator = 'h';
  EXPECT_EQ(app::TMaskedText(kDateMask).Text(), "  .  .    ");
  EXPECT_EQ(app::TMaskedText(kTimeMask).DisplayText(), "__h__h__");
}

TEST_F(EditMaskTest, MaskOptions) {
  struct Case {
    const char* mask;
    bool saves_literals;
    char blank;
    bool leading_blanks;
    const char* empty;
  };
  // A leading '!' turns leading blanks on, the part after the first ';' tells whether literals are
  // saved, and the last part is the blank character. When both are left out, as in "00:00",
  // literals are saved and the blank is '_'. A backslash makes the next character a literal, so
  // the ';' in the last mask does not end the first part.
  const Case cases[] = {
      {"!99/99/0000;1;_", true, '_', true, "  /  /    "},
      {"99/99/0000;0;*", false, '*', false, "  /  /    "},
      {"00:00", true, '_', false, "  :  "},
      {"\\(000\\) 000;1; ", true, ' ', false, "(   )    "},
      {"\\;00;1;_", true, '_', false, ";  "},
  };
  for (const Case& c : cases) {
    const app::TEditMask mask(c.mask);
    EXPECT_EQ(mask.SavesLiterals(), c.saves_literals) << c.mask;
    EXPECT_EQ(mask.Blank(), c.blank) << c.mask;
    EXPECT_EQ(mask.LeadingBlanks(), c.leading_blanks) << c.mask;
    // The edit text keeps its literals even when they are not saved: the second mask still gives
    // its two slashes, with spaces rather than '*' between them.
    EXPECT_EQ(mask.EmptyEditText(), c.empty) << c.mask;
  }
}

TEST_F(EditMaskTest, PositionsTakeTheirCharacters) {
  struct Case {
    const char* mask;
    char typed;
    char held;  // 0: refused
  };
  // Each mask has a single position, sometimes after case switches that take no position
  // themselves. In "><>l" the "<>" ends the conversion begun by '>', so 'q' stays 'q', whereas
  // ">L" turns 'x' into 'X'.
  const Case cases[] = {
      {"0", '7', '7'},  {"0", 'a', 0},    {"0", ' ', 0},      {"9", ' ', ' '}, {"9", '0', '0'},
      {"9", '-', 0},    {"#", '-', '-'},  {"#", '+', '+'},    {"L", 'x', 'x'}, {"L", '1', 0},
      {">L", 'x', 'X'}, {"<L", 'Q', 'q'}, {"><>l", 'q', 'q'}, {"A", '5', '5'}, {"a", '%', 0},
      {"C", '%', '%'},  {"c", ' ', ' '},  {"/", '/', '/'},    {"/", '1', 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::TEditMask(c.mask).Accept(0, c.typed), c.held) << c.mask << " " << c.typed;
  }
}

TEST_F(EditMaskTest, Editing) {
  struct Case {
    const char* name;
    const char* mask;
    const char* start;  // value set first, nullptr for none
    std::vector<Key> keys;
    const char* text;
    // Compared with SelStart, which counts from 0, so 10 means after the last character of a date.
    int caret;
    bool complete;
    // Stays 0 in the cases that end with a bare caret; only the refused character keeps its
    // selection of 10.
    int selected = 0;
  };
  // In the separator case '1' fills position 0 and the '/' typed at position 1 moves the caret to
  // 3, leaving position 1 blank; '3' then lands in the month, giving "1 /3 /2010". In the
  // backspace case the caret at 6 steps back over the '/' at 5 and blanks 4, then the second key
  // blanks 3, where the caret stays.
  const Case cases[] = {
      {"eight digits fill the date",
       kDateMask,
       nullptr,
       {T('1'), T('2'), T('0'), T('3'), T('1'), T('9'), T('5'), T('0')},
       "12/03/1950",
       10,
       true},
      {"the caret skips the separators",
       kDateMask,
       nullptr,
       {T('1'), T('2')},
       "12/  /    ",
       3,
       false},
      {"letters go nowhere", kDateMask, nullptr, {T('x'), T('1')}, "1 /  /    ", 1, false},
      {"typing a separator moves past it",
       kDateMask,
       nullptr,
       {T('1'), T('/'), T('3'), T('/'), T('2'), T('0'), T('1'), T('0')},
       "1 /3 /2010",
       10,
       true},
      {"typing on a literal puts the digit after it",
       kDateMask,
       nullptr,
       {Select(2, 0), T('4')},
       "  /4 /    ",
       4,
       false},
      {"a full date takes no more",
       kDateMask,
       "12/03/1950",
       {Select(10, 0), T('9')},
       "12/03/1950",
       10,
       true},
      {"typing overwrites",
       kDateMask,
       "12/03/1950",
       {Select(3, 0), T('0'), T('4')},
       "12/04/1950",
       6,
       true},
      {"backspace blanks and skips back over literals",
       kDateMask,
       "12/03/1950",
       {Select(6, 0), Backspace(), Backspace()},
       "12/  /1950",
       3,
       true},
      {"backspace at the start does nothing",
       kDateMask,
       "12/03/1950",
       {Backspace()},
       "12/03/1950",
       0,
       true},
      {"delete blanks the position after the caret",
       kDateMask,
       "12/03/1950",
       {Select(5, 0), Del()},
       "12/03/ 950",
       5,
       false},
      {"a selection is blanked by delete",
       kDateMask,
       "12/03/1950",
       {Select(1, 5), Del()},
       "1 /  /1950",
       1,
       true},
      {"typing replaces the selection",
       kDateMask,
       "12/03/1950",
       {Select(0, 10), T('5')},
       "5 /  /    ",
       1,
       false},
      {"a refused character keeps the selection",
       kDateMask,
       "12/03/1950",
       {Select(0, 10), T('x')},
       "12/03/1950",
       0,
       true,
       10},
      {"paste types each character",
       kDateMask,
       nullptr,
       {Typed("12/03/1950")},
       "12/03/1950",
       10,
       true},
      {"paste passes over what goes nowhere",
       kDateMask,
       nullptr,
       {Typed("1a2b0c3")},
       "12/03/    ",
       6,
       false},
      {"paste into a selection",
       kDateMask,
       "12/03/1950",
       {Select(6, 4), Typed("2001")},
       "12/03/2001",
       10,
       true},
      {"the hour takes one optional digit",
       kTimeMask,
       nullptr,
       {T(' '), T('8'), T('1'), T('5'), T('0'), T('0')},
       " 8:15:00",
       8,
       true},
      {"an hour without its required digit is incomplete",
       kTimeMask,
       nullptr,
       {T('1'), Select(3, 0), T('1'), T('5'), T('0'), T('0')},
       "1 :15:00",
       8,
       false},
      {"the time set and typed over",
       kTimeMask,
       "08:15:00",
       {Select(3, 0), T('3')},
       "08:35:00",
       4,
       true},
  };
  for (const Case& c : cases) {
    app::TMaskedText text(c.mask);
    // Setting a value puts the caret at 0, so a case that edits further along selects its place
    // first.
    if (c.start) text.SetText(c.start);
    for (const Key& key : c.keys)
      Apply(text, key);
    EXPECT_EQ(text.Text(), c.text) << c.name;
    EXPECT_EQ(text.SelStart(), c.caret) << c.name;
    EXPECT_EQ(text.SelLength(), c.selected) << c.name;
    EXPECT_EQ(text.IsComplete(), c.complete) << c.name;
  }
}

TEST_F(EditMaskTest, SettingAValue) {
  struct Case {
    const char* mask;
    const char* value;
    const char* text;
    const char* display;
  };
  // The '!' decides on which side a short group is padded: "1/3/1950" becomes " 1/ 3/1950" with it
  // and "1 /3 /1950" without it. When literals are not saved, the value and Text() hold digits
  // alone, so "1203" gives "1203    " while the display still reads "12/03/____".
  const Case cases[] = {
      {kDateMask, "12/03/1950", "12/03/1950", "12/03/1950"},
      {kDateMask, "", "  /  /    ", "__/__/____"},
      {kDateMask, "  /  /    ", "  /  /    ", "__/__/____"},
      {kDateMask, "1/3/1950", " 1/ 3/1950", "_1/_3/1950"},
      {kDateMask, "12/03", "12/03/    ", "12/03/____"},
      {kDateMask, "ab/03/1950", "  /03/1950", "__/03/1950"},
      {kTimeMask, "8:05:09", " 8:05:09", "_8:05:09"},
      {kTimeMask, "14:05:09", "14:05:09", "14:05:09"},
      {"99/99/0000;1;_", "1/3/1950", "1 /3 /1950", "1_/3_/1950"},
      {"!99/99/0000;0;_", "12031950", "12031950", "12/03/1950"},
      {"99/99/0000;0;_", "1203", "1203    ", "12/03/____"},
  };
  for (const Case& c : cases) {
    app::TMaskedText text(c.mask);
    // A selection made beforehand lets the last two checks show that SetText clears it and takes
    // the caret back to 0.
    text.Select(4, 2);
    text.SetText(c.value);
    EXPECT_EQ(text.Text(), c.text) << c.mask << " " << c.value;
    EXPECT_EQ(text.DisplayText(), c.display) << c.mask << " " << c.value;
    EXPECT_EQ(text.SelStart(), 0);
    EXPECT_EQ(text.SelLength(), 0);
  }
}

TEST_F(EditMaskTest, SelectionStaysWithinTheText) {
  app::TMaskedText text(kDateMask);
  text.SetText("12/03/1950");
  // The length is cut at the end of the text: from 8, only two of the ten characters are left.
  text.Select(8, 20);
  EXPECT_EQ(text.SelStart(), 8);
  EXPECT_EQ(text.SelLength(), 2);
  EXPECT_EQ(text.SelectedText(), "50");
  // A negative start becomes 0 and the length of 2 is kept, so the selection is "12".
  text.Select(-3, 2);
  EXPECT_EQ(text.SelStart(), 0);
  EXPECT_EQ(text.SelectedText(), "12");
}

TEST_F(EditMaskTest, EmptyAndCompleteAreAboutInputPositions) {
  app::TMaskedText text(kDateMask);
  text.SetText("  /  /1950");
  EXPECT_FALSE(text.IsEmpty());
  EXPECT_TRUE(text.IsComplete());  // day and month are optional
  text.Select(0, 10);
  text.Delete();
  // Deleting the whole selection blanks the digits but leaves the separators, which do not make a
  // text count as filled.
  EXPECT_TRUE(text.IsEmpty());
  EXPECT_EQ(text.Text(), "  /  /    ");
}

}  // namespace
