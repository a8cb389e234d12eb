// The control words the RTF reader acts on, grouped by what they do. Words
// not listed are ignored (or, after \*, skipped with their group).
#pragma once

#include <cstdint>
#include <string_view>

namespace desktop::richtext {

enum class TWord : uint8_t {
  // document
  Ansi, Mac, Pc, Pca, AnsiCpg, Deff, Uc, U, Bin,
  // destinations
  FontTable, ColorTable, Pict, ListTable, ListOverrideTable, Pn, Skip, Transparent, Upr,
  // font and colour tables
  F, FCharset, Cpg, Red, Green, Blue,
  // pictures
  PngBlip, JpegBlip, OtherBlip, PicW, PicH, PicWGoal, PicHGoal, PicScaleX, PicScaleY,
  // lists
  List, ListId, ListLevel, LevelNfc, LevelStartAt, ListOverride, LfoLevel, Ls, Ilvl, PnLvlBlt, PnLvlBody, PnLvlCont, PnLvl, PnDec, PnUcLtr,
  PnLcLtr, PnUcRm, PnLcRm, PnStart, LevelText, PnTxtA, PnTxtB, ListOverrideFormat,
  // characters
  B, I, Ul, UlNone, Strike, Fs, Cf, Highlight, Super, Sub, NoSuperSub, Plain, Hidden, Deleted,
  // paragraphs
  Pard, Par, Line, Tab, Page, Ql, Qc, Qr, Qj, Li, Ri, Fi, Sb, Sa, Sl, SlMult, Tx, Tqr, Tqc, Tqdec,
  PageBb, InTbl,
  // tables
  TRowD, CellX, Cell, Row, NestCell, NestRow, TrAutoFit, ClFtsWidth,
  // special characters
  Char,
};

struct TWordInfo {
  TWord word;
  char16_t ch = 0;  // for Char
};

// The word's meaning, or null for a word the reader ignores.
const TWordInfo* FindControlWord(std::string_view name);

}  // namespace desktop::richtext
