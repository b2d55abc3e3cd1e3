// Numbers as the text of N and F fields, as the table file reads and writes them
// (TDbfFile's field values are in dbf_values.cpp beside these).
#pragma once

#include <string_view>

namespace dbf {

// A number as the text of an N or F field: fixed-point with `decimals` digits after
// a "." whatever the system's decimal separator, at most `width` significant digits
// (scientific form when the integer part has more), cut to its first `width`
// characters and right-aligned in spaces. Writes exactly width characters (nothing
// when width <= 0).
void FloatToDbfText(double value, int width, int decimals, char* destination);
// The number of such a text (blanks around, an optional sign, digits with at most
// one "." or, in a text without ".", the system's decimal separator, an optional
// exponent); false when the text does not convert.
bool DbfTextToFloat(std::string_view text, double& value);
// Whether such a text is a whole number (blanks around, an optional sign, digits)
// beyond the 64-bit integers, which the ftLargeint form reads as 0. Other programs
// write them into N fields of 20 digits.
bool IsIntegerBeyond64Bits(std::string_view text);
// Whether the double DbfTextToFloat reads from such a text is the text's number to
// all its digits: always with 15 significant digits or fewer, beyond them only when
// the double written with as many decimals gives the same digits back. A text with
// an exponent or without a "." for its decimals, and one that is no number, count
// as kept: they are read as the platform reads them.
bool DoubleKeepsDigits(std::string_view text);

}  // namespace dbf
