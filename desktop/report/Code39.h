// Code 39 as the bar-code font draws it: each character is five bars and four
// spaces, three of the nine wide; characters are separated by one narrow space.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace desktop::report {

// The widths in mm of the alternating bar and space runs of `text` (bars
// first), with wide runs three times `narrow`. Lower case letters count as
// upper case. False, and `runs` left empty, when a character is not one of
// the code's 43 or "*".
bool EncodeCode39(std::string_view text, double narrow, std::vector<double>& runs);

// The symbols that carry `data` (without start and stop characters): the
// data itself when it holds only upper-case letters, digits, blanks, "-" and
// ".", which every reader takes as they are; otherwise its Full ASCII form,
// in which each other character becomes a pair ("a" is "+A", "$" is "/D"), so
// that "ab" and "AB" give different bars. False, and `symbols` left empty,
// when `data` holds a byte outside 7-bit ASCII.
bool Code39Symbols(std::string_view data, std::string& symbols);

}  // namespace desktop::report
