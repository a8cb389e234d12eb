// The RTF tokenizer and its group state machine. Every loop advances through
// the input, groups beyond the depth cap keep a copy of their state only when
// something in them changes it, skipped destinations are passed over by counting braces, and every
// count read from the input is clamped, so any input ends in time
// proportional to its length.
#include "desktop/richtext/CodePage.h"
#include "desktop/richtext/Rtf.h"
#include "desktop/richtext/RtfControlWords.h"
#include "desktop/richtext/RtfDocumentBuilder.h"
#include "desktop/richtext/SymbolFonts.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace desktop::richtext {

namespace {

constexpr size_t kMaxGroupDepth = 200;
// Groups beyond the depth cap that keep a state of their own, at most (about
// 16 MB): deeper still, a group's formatting lasts until a kept one closes.
constexpr size_t kMaxFlatStates = 65536;
constexpr int64_t kMaxPicturePixels = 4096LL * 4096LL;
constexpr int kMaxHalfPoints = 3276;  // 1638 points, the largest size word processors offer
constexpr int kMaxTwips = 31680;      // 22 inches
constexpr int kDefaultHalfPoints = 24;
// A font name is cut after this many characters (UTF-16 units), however
// they were written: bytes of any code page, \'xx or \uN.
constexpr qsizetype kMaxFontNameChars = 256;
// Bytes of a font name are decoded in pieces of this size (four bytes a
// character, the most a code page spends), so a long name holds no more.
constexpr size_t kFontNameBytesPiece = 4 * kMaxFontNameChars;

enum class TDest : uint8_t {
  Text, FontTable, ColorTable, Picture, ListTable, ListOverrideTable, Pn, LevelText, PnTextAfter, PnTextBefore,
  Ignore
};

struct TCharState {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  int font = -1;  // -1: the document's default font
  int halfPoints = kDefaultHalfPoints;
  int foreground = 0;
  int background = 0;
  QTextCharFormat::VerticalAlignment vertical = QTextCharFormat::AlignNormal;
  // Hidden text (\v) and text a reviewer deleted are not shown: the
  // document reads as the word processor shows it with revisions accepted.
  bool hidden = false;
  bool deleted = false;
  bool Shown() const { return !hidden && !deleted; }
};

struct TParaState {
  int align = 0;  // 0 left, 1 centre, 2 right, 3 justified
  int leftIndent = 0;
  int rightIndent = 0;
  int firstIndent = 0;
  int spaceBefore = 0;
  int spaceAfter = 0;
  int lineSpacing = 0;
  bool lineMultiple = false;
  bool inTable = false;
  bool pageBefore = false;
  QList<QTextOption::Tab> tabs;
  QTextOption::TabType nextTabType = QTextOption::LeftTab;
  // A paragraph may carry both a word processor's list (\ls) and a rich
  // edit's numbering (\pn) for readers that know only the older one; a
  // known \ls wins.
  bool pn = false;
  bool pnCont = false;  // \pnlvlcont: in the list, without a number
  QTextListFormat::Style pnStyle = QTextListFormat::ListDisc;
  int pnStart = 1;
  QString pnBefore;  // \pntxtb and \pntxta: the text around the number
  QString pnAfter;
  bool pnText = false;  // either was given
  bool hasLs = false;
  int ls = 0;
  int level = 0;
};

struct TGroup {
  TCharState chr;
  TParaState para;
  TDest dest = TDest::Text;
  bool owner = false;  // this group opened its destination
  bool upr = false;    // \upr: of its two alternatives only \ud is read
  int uc = 1;
};

struct TFont {
  QString family;
  int codePage = 0;
  const char32_t* symbols = nullptr;  // a symbol font's glyphs
};

struct TFontDraft {
  int number = 0;
  int charset = -1;
  int codePage = 0;
  std::string bytes;  // not yet decoded
  QString name;
  bool active = false;
};

struct TListLevel {
  QTextListFormat::Style style = QTextListFormat::ListDecimal;
  int start = 1;
  QString text;  // its \leveltext, level numbers as characters 0 to 8
};

struct TListDef {
  int id = 0;
  std::vector<TListLevel> levels;
};

// A \listoverride: the list it numbers, the levels whose start it sets and
// the levels it replaces (\listoverrideformat).
struct TListOverride {
  int listId = 0;
  std::map<int, int> starts;  // level -> start
  std::map<int, TListLevel> formats;
};

QTextListFormat::Style StyleOfNfc(int nfc) {
  switch (nfc) {
    case 1: return QTextListFormat::ListUpperRoman;
    case 2: return QTextListFormat::ListLowerRoman;
    case 3: return QTextListFormat::ListUpperAlpha;
    case 4: return QTextListFormat::ListLowerAlpha;
    case 23:
    case 255: return QTextListFormat::ListDisc;
    default: return QTextListFormat::ListDecimal;
  }
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

class TParser {
 public:
  TParser(std::string_view input, QTextDocument& document)
      : input(input), document(document), builder(document) {}

  // False when `progress` stopped the read.
  bool Run(const TRtfReader::TProgress& progress);

 private:
  TGroup& Top() { return groups.back(); }
  void PushGroup();
  void PopGroup();
  bool KeepFlatState();
  void SkipRestOfGroup();
  void DropSkippedGroup();
  bool TakeUnicodeAlternative();
  void ReadControl();
  void Word(std::string_view name, bool hasParam, int param);
  void TextWord(TWord word, bool hasParam, int param, char16_t ch);
  void Destination(TWord word);
  void TextByte(char byte);
  void AddUnicode(char16_t ch);
  void ReadBinary(int count);

  void Flush();
  void DecodePending();
  const TFont* CurrentFont() const;
  int CurrentCodePage() const;
  QTextCharFormat CharFormat();
  TParagraphFormat ParagraphFormat();
  void CharChanged() {
    Flush();
    formatValid = false;
  }
  void ParaChanged() {
    Flush();
    builder.ParagraphChanged();
  }
  std::optional<QColor> Colour(int index) const;

  int FontDraftCodePage() const;
  void DecodeFontBytes();
  void CommitFont();
  void CommitColour();
  void CommitList();
  void FinishPicture();

  std::string_view input;
  size_t pos = 0;
  QTextDocument& document;
  TRtfDocumentBuilder builder;
  TCodePageDecoder decoder;
  std::vector<TGroup> groups;
  size_t flattened = 0;     // open groups beyond the depth cap
  // The state a group beyond the cap opened with, kept from the first word
  // read in it (until then it is that of the group around it), by the
  // value `flattened` had in it.
  struct TFlatGroup {
    size_t depth;
    TGroup state;
  };
  std::vector<TFlatGroup> flatStates;
  bool groupFresh = false;  // nothing read yet in the innermost group
  bool starPending = false;
  int ucSkip = 0;
  // From \trowd to \row paragraphs are in the table, with \intbl or not.
  bool rowOpen = false;
  // A row with \trautofit1 whose every cell has an automatic width
  // (\clftsWidth1) gives its table no column widths.
  bool rowAutoFit = false;
  bool rowCellsAuto = true;
  bool cellAuto = false;
  int codePage = 1252;
  int defaultFont = 0;

  std::string pendingBytes;
  QString pendingText;
  QTextCharFormat format;
  bool formatValid = false;

  std::map<int, TFont> fonts;
  TFontDraft fontDraft;
  std::vector<std::optional<QColor>> colours;
  int red = 0, green = 0, blue = 0;
  bool colourSet = false;

  std::map<int, TListDef> lists;  // by \listid
  TListDef listDraft;
  bool listDraftActive = false;
  std::map<int, TListOverride> overrides;  // by \ls
  TListOverride overrideDraft;
  int overrideLevel = -1;
  bool overrideFormat = false;   // the \lfolevel replaces the list's level
  bool overrideListLevel = false;  // its \listlevel was read
  std::string labelBytes;  // of \leveltext, \pntxta or \pntxtb, not yet decoded
  QString label;

  enum class TPictKind : uint8_t { None, Png, Jpeg, Other };
  TPictKind pictKind = TPictKind::None;
  std::string pictData;
  int pictNibble = -1;
  int picW = 0, picH = 0, picWGoal = 0, picHGoal = 0, picScaleX = 100, picScaleY = 100;
  int imageCount = 0;
};

bool TParser::Run(const TRtfReader::TProgress& progress) {
  groups.reserve(32);
  groups.emplace_back();  // outside the document's group
  bool started = false;
  bool whole = true;
  size_t nextReport = progress ? TRtfReader::kProgressStep : std::string_view::npos;
  const QPointer<QTextDocument> alive(&document);
  while (pos < input.size()) {
    if (pos >= nextReport) {
      nextReport = pos + TRtfReader::kProgressStep;
      if (!progress(pos, input.size())) {
        if (alive == nullptr) return false;  // freed with its box: nothing more of it is touched
        whole = false;
        break;
      }
    }
    const char c = input[pos++];
    switch (c) {
      case '{':
        PushGroup();
        started = true;
        break;
      case '}':
        PopGroup();
        break;
      case '\\':
        ReadControl();
        break;
      case '\r':
      case '\n':
        break;
      default:
        TextByte(c);
        break;
    }
    if (started && groups.size() <= 1) break;  // the document's group closed
  }
  Flush();
  builder.Finish(ParagraphFormat());
  return whole;
}

void TParser::PushGroup() {
  ucSkip = 0;
  starPending = false;
  groupFresh = true;
  if (Top().upr && !TakeUnicodeAlternative()) {
    SkipRestOfGroup();
    return;
  }
  if (flattened > 0 || groups.size() >= kMaxGroupDepth) {
    // Hostile depth costs no memory: a deeper group shares the deepest kept
    // one's state until a word in it would change it (KeepFlatState), so
    // braces alone cost a count and every group still ends its formatting.
    ++flattened;
    if ((Top().owner || Top().upr) && KeepFlatState()) {
      Top().owner = false;
      Top().upr = false;
    }
    return;
  }
  TGroup copy = Top();
  copy.owner = false;
  copy.upr = false;
  groups.push_back(std::move(copy));
}

// In an \upr group, the group just opened: true when it is the Unicode
// alternative ({\*\ud ...}, its words taken), false for the other one.
bool TParser::TakeUnicodeAlternative() {
  auto skipBlanks = [&](size_t at) {
    while (at < input.size() && (input[at] == '\r' || input[at] == '\n' || input[at] == ' ')) ++at;
    return at;
  };
  size_t at = skipBlanks(pos);
  if (input.compare(at, 2, "\\*") == 0) at = skipBlanks(at + 2);
  if (input.compare(at, 3, "\\ud") != 0 || (at + 3 < input.size() && IsLetter(input[at + 3]))) return false;
  at += 3;
  if (at < input.size() && input[at] == ' ') ++at;
  pos = at;
  return true;
}

// Keeps the state of the innermost group beyond the depth cap before a word
// changes it, once per group. False when the group shares the state of the
// one around it (there are too many kept already).
bool TParser::KeepFlatState() {
  if (flattened == 0 || (!flatStates.empty() && flatStates.back().depth == flattened)) return true;
  if (flatStates.size() >= kMaxFlatStates) return false;
  flatStates.push_back({flattened, Top()});
  return true;
}

// Ends a group whose rest was skipped right after it opened.
void TParser::DropSkippedGroup() {
  if (flattened > 0) {
    if (!flatStates.empty() && flatStates.back().depth == flattened) {
      Top() = std::move(flatStates.back().state);
      flatStates.pop_back();
    }
    --flattened;
  } else if (groups.size() > 1) {
    groups.pop_back();
  }
  formatValid = false;
}

void TParser::PopGroup() {
  ucSkip = 0;
  starPending = false;
  groupFresh = false;
  const bool flat = flattened > 0;
  // A group beyond the cap that changed nothing leaves the state as it is.
  if (flat && (flatStates.empty() || flatStates.back().depth != flattened)) {
    --flattened;
    return;
  }
  if (!flat && groups.size() <= 1) return;
  TGroup& top = Top();
  if (top.dest == TDest::Text) Flush();
  if (top.dest == TDest::FontTable) CommitFont();
  std::optional<TParaState> numbering;  // a \pn group's, for the group around it
  const TDest dest = top.owner ? top.dest : TDest::Text;
  switch (dest) {
    case TDest::Picture: FinishPicture(); break;
    case TDest::ListTable: CommitList(); break;
    case TDest::Pn: numbering = top.para; break;
    case TDest::LevelText:
    case TDest::PnTextAfter:
    case TDest::PnTextBefore:
      decoder.Append(codePage, labelBytes, label);
      labelBytes.clear();
      break;
    default: break;
  }
  if (flat) {
    top = std::move(flatStates.back().state);
    flatStates.pop_back();
    --flattened;
  } else {
    groups.pop_back();
  }
  // The numbering and labels change the state of the group around.
  if (numbering && KeepFlatState()) {
    TParaState& parent = Top().para;
    parent.pn = numbering->pn;
    parent.pnCont = numbering->pnCont;
    parent.pnStyle = numbering->pnStyle;
    parent.pnStart = numbering->pnStart;
    parent.pnBefore = numbering->pnBefore;
    parent.pnAfter = numbering->pnAfter;
    parent.pnText = numbering->pnText;
    if (!parent.hasLs) parent.level = numbering->level;
  }
  if (dest == TDest::LevelText) {
    // Its first character is the length of the rest.
    QString text = label.isEmpty() ? QString() : label.mid(1, label.front().unicode());
    // Characters 0 to 8 stand for numbers; other controls are no text.
    text.removeIf([](QChar c) { return c.unicode() >= 9 && c.unicode() < 0x20; });
    if (Top().dest == TDest::ListTable && listDraftActive && !listDraft.levels.empty()) {
      listDraft.levels.back().text = text;
    } else if (Top().dest == TDest::ListOverrideTable && overrideListLevel) {
      overrideDraft.formats[overrideLevel].text = text;
    }
  } else if ((dest == TDest::PnTextAfter || dest == TDest::PnTextBefore) && Top().dest == TDest::Pn &&
             KeepFlatState()) {
    TParaState& p = Top().para;
    label.removeIf([](QChar c) { return c.unicode() < 0x20; });
    (dest == TDest::PnTextAfter ? p.pnAfter : p.pnBefore) = label.left(32);
    p.pnText = true;
  }
  formatValid = false;
}

// Passes over the rest of the current group, counting braces; \binN data is
// skipped as data so that braces inside it do not count.
void TParser::SkipRestOfGroup() {
  size_t depth = 1;
  while (pos < input.size()) {
    const char c = input[pos++];
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth == 0) return;
    } else if (c == '\\') {
      if (pos >= input.size()) return;
      if (input.compare(pos, 3, "bin") == 0 && pos + 3 < input.size() &&
          (input[pos + 3] == '-' || (input[pos + 3] >= '0' && input[pos + 3] <= '9'))) {
        pos += 3;
        int64_t count = 0;
        bool negative = input[pos] == '-';
        if (negative) ++pos;
        while (pos < input.size() && input[pos] >= '0' && input[pos] <= '9') {
          count = std::min<int64_t>(count * 10 + (input[pos] - '0'), std::numeric_limits<int32_t>::max());
          ++pos;
        }
        if (pos < input.size() && input[pos] == ' ') ++pos;
        if (!negative) pos += std::min<size_t>(static_cast<size_t>(count), input.size() - pos);
      } else {
        ++pos;  // the escaped character (or the first letter of a word)
      }
    }
  }
}

void TParser::ReadControl() {
  if (pos >= input.size()) return;
  const char c = input[pos];
  if (IsLetter(c)) {
    const size_t start = pos;
    while (pos < input.size() && IsLetter(input[pos])) ++pos;
    const std::string_view name = input.substr(start, pos - start);
    bool hasParam = false;
    int64_t value = 0;
    bool negative = false;
    if (pos < input.size() && input[pos] == '-' && pos + 1 < input.size() && input[pos + 1] >= '0' &&
        input[pos + 1] <= '9') {
      negative = true;
      ++pos;
    }
    while (pos < input.size() && input[pos] >= '0' && input[pos] <= '9') {
      hasParam = true;
      value = std::min<int64_t>(value * 10 + (input[pos] - '0'), int64_t{1} << 32);
      ++pos;
    }
    if (pos < input.size() && input[pos] == ' ') ++pos;
    if (negative) value = -value;
    value = std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    Word(name, hasParam, static_cast<int>(value));
    return;
  }
  ++pos;
  starPending = false;
  if (c != '*') groupFresh = false;
  switch (c) {
    case '*':
      starPending = true;
      return;
    case '\'': {
      int hi = pos < input.size() ? HexValue(input[pos]) : -1;
      int lo = pos + 1 < input.size() ? HexValue(input[pos + 1]) : -1;
      if (hi < 0 || lo < 0) {
        if (hi >= 0) ++pos;
        return;  // a broken hex escape gives no character
      }
      pos += 2;
      if (ucSkip > 0) {
        --ucSkip;
        return;
      }
      TextByte(static_cast<char>(hi * 16 + lo));
      return;
    }
    case '\\':
    case '{':
    case '}':
      TextByte(c);
      return;
    case '\r':
    case '\n':
      Word("par", false, 0);
      return;
    case '~':
      if (ucSkip > 0) { --ucSkip; return; }
      AddUnicode(0x00A0);
      return;
    case '_':
      if (ucSkip > 0) { --ucSkip; return; }
      AddUnicode(0x2011);
      return;
    case '\t':
      Word("tab", false, 0);
      return;
    default:
      if (ucSkip > 0) --ucSkip;
      return;  // \- optional hyphen, \: index subentry, \| formula
  }
}

void TParser::Word(std::string_view name, bool hasParam, int param) {
  const bool star = starPending;
  const bool fresh = groupFresh;
  starPending = false;
  groupFresh = false;
  const TWordInfo* found = FindControlWord(name);
  if (!found) {
    if (star && fresh && (groups.size() > 1 || flattened > 0)) {
      // An optional destination this reader does not know: its content is
      // not text. \* marks only a word that opens its group as one; later
      // in a group it is an ignorable word among the text.
      Flush();
      SkipRestOfGroup();
      DropSkippedGroup();
      return;
    }
    if (ucSkip > 0) --ucSkip;
    return;
  }
  const TWord word = found->word;
  if (word == TWord::Bin) {
    // Binary data is one character for \uc skipping and never text.
    if (ucSkip > 0) --ucSkip;
    ReadBinary(hasParam ? param : 0);
    return;
  }
  if (ucSkip > 0) {
    --ucSkip;
    return;
  }
  const bool ownState = KeepFlatState();
  switch (word) {
    case TWord::FontTable:
    case TWord::ColorTable:
    case TWord::Pict:
    case TWord::ListTable:
    case TWord::ListOverrideTable:
    case TWord::Pn:
    case TWord::LevelText:
    case TWord::PnTxtA:
    case TWord::PnTxtB:
    case TWord::Skip:
      if (ownState) {
        Destination(word);
      } else {
        Flush();
        SkipRestOfGroup();  // no state to hold the destination in
        DropSkippedGroup();
      }
      return;
    case TWord::Transparent:
      return;
    case TWord::Upr:
      if (ownState) Top().upr = true;
      return;
    default:
      break;
  }
  TGroup& top = Top();
  switch (top.dest) {
    case TDest::Text:
      TextWord(word, hasParam, param, found->ch);
      return;
    case TDest::FontTable:
      if (word == TWord::F) {
        CommitFont();
        fontDraft = TFontDraft{};
        fontDraft.number = param;
        fontDraft.active = true;
      } else if (word == TWord::FCharset) {
        fontDraft.charset = param;
      } else if (word == TWord::Cpg) {
        fontDraft.codePage = param;
      } else if (word == TWord::U && hasParam) {
        DecodeFontBytes();
        if (fontDraft.name.size() < kMaxFontNameChars) {
          fontDraft.name.append(QChar(static_cast<char16_t>((param < 0 ? param + 65536 : param) & 0xFFFF)));
        }
        // The alternative is skipped whether or not the name had room.
        ucSkip = top.uc;
      }
      return;
    case TDest::ColorTable: {
      const int v = std::clamp(param, 0, 255);
      if (word == TWord::Red) { red = v; colourSet = true; }
      if (word == TWord::Green) { green = v; colourSet = true; }
      if (word == TWord::Blue) { blue = v; colourSet = true; }
      return;
    }
    case TDest::Picture:
      switch (word) {
        case TWord::PngBlip: pictKind = TPictKind::Png; break;
        case TWord::JpegBlip: pictKind = TPictKind::Jpeg; break;
        case TWord::OtherBlip: pictKind = TPictKind::Other; break;
        case TWord::PicW: picW = param; break;
        case TWord::PicH: picH = param; break;
        case TWord::PicWGoal: picWGoal = std::clamp(param, 0, kMaxTwips); break;
        case TWord::PicHGoal: picHGoal = std::clamp(param, 0, kMaxTwips); break;
        case TWord::PicScaleX: picScaleX = std::clamp(param, 1, 1000); break;
        case TWord::PicScaleY: picScaleY = std::clamp(param, 1, 1000); break;
        default: break;
      }
      return;
    case TDest::ListTable:
      if (word == TWord::List) {
        CommitList();
        listDraft = TListDef{};
        listDraftActive = true;
      } else if (word == TWord::ListId && listDraftActive) {
        listDraft.id = param;
      } else if (word == TWord::ListLevel && listDraftActive && listDraft.levels.size() < 9) {
        listDraft.levels.emplace_back();
      } else if (word == TWord::LevelNfc && listDraftActive && !listDraft.levels.empty()) {
        listDraft.levels.back().style = StyleOfNfc(param);
      } else if (word == TWord::LevelStartAt && listDraftActive && !listDraft.levels.empty()) {
        listDraft.levels.back().start = std::clamp(param, 0, 32767);
      }
      return;
    case TDest::ListOverrideTable:
      switch (word) {
        case TWord::ListOverride:
          overrideDraft = TListOverride{};
          overrideLevel = -1;
          overrideFormat = overrideListLevel = false;
          break;
        case TWord::ListId: overrideDraft.listId = param; break;
        case TWord::LfoLevel:
          overrideLevel = std::min(overrideLevel + 1, 8);
          overrideFormat = overrideListLevel = false;
          break;
        case TWord::ListOverrideFormat: overrideFormat = overrideLevel >= 0; break;
        case TWord::ListLevel:
          if (overrideFormat) {
            overrideDraft.formats[overrideLevel] = TListLevel{};
            overrideListLevel = true;
          }
          break;
        case TWord::LevelNfc:
          if (overrideListLevel) overrideDraft.formats[overrideLevel].style = StyleOfNfc(param);
          break;
        case TWord::LevelStartAt:
          if (overrideListLevel) {
            overrideDraft.formats[overrideLevel].start = std::clamp(param, 0, 32767);
          } else if (overrideLevel >= 0) {
            overrideDraft.starts[overrideLevel] = std::clamp(param, 0, 32767);
          }
          break;
        case TWord::Ls:
          if (overrides.size() < 65536) overrides[param] = overrideDraft;
          break;
        default: break;
      }
      return;
    case TDest::Pn: {
      TParaState& p = top.para;
      switch (word) {
        case TWord::PnLvlBlt: p.pn = true; p.pnStyle = QTextListFormat::ListDisc; break;
        case TWord::PnLvlBody: p.pn = true; p.pnStyle = QTextListFormat::ListDecimal; break;
        case TWord::PnLvlCont:
          p.pn = false;
          p.pnCont = true;
          break;
        case TWord::PnLvl:
          p.pn = true;
          p.level = std::clamp(param - 1, 0, 8);
          break;
        case TWord::PnStart: p.pnStart = std::clamp(param, 0, 32767); break;
        case TWord::PnDec: p.pnStyle = QTextListFormat::ListDecimal; break;
        case TWord::PnUcLtr: p.pnStyle = QTextListFormat::ListUpperAlpha; break;
        case TWord::PnLcLtr: p.pnStyle = QTextListFormat::ListLowerAlpha; break;
        case TWord::PnUcRm: p.pnStyle = QTextListFormat::ListUpperRoman; break;
        case TWord::PnLcRm: p.pnStyle = QTextListFormat::ListLowerRoman; break;
        default: break;
      }
      return;
    }
    case TDest::LevelText:
    case TDest::PnTextAfter:
    case TDest::PnTextBefore:
      // A character word counts as one character of the label.
      if ((word == TWord::U || word == TWord::Tab || word == TWord::Char) && label.size() < 64) {
        decoder.Append(codePage, labelBytes, label);
        labelBytes.clear();
        if (word == TWord::U) {
          label.append(QChar(static_cast<char16_t>((param < 0 ? param + 65536 : param) & 0xFFFF)));
          ucSkip = top.uc;
        } else {
          label.append(QChar(word == TWord::Tab ? u'\t' : found->ch));
        }
      }
      return;
    case TDest::Ignore:
      return;
  }
}

void TParser::Destination(TWord word) {
  TGroup& top = Top();
  // A destination word outside a group of its own, or inside a destination
  // that holds no text, opens nothing: its content is passed over.
  if (groups.size() <= 1 && flattened == 0) return;
  const bool inText = top.dest == TDest::Text;
  Flush();
  TDest dest = TDest::Ignore;
  switch (word) {
    case TWord::FontTable: dest = TDest::FontTable; break;
    case TWord::ColorTable: dest = TDest::ColorTable; break;
    case TWord::ListTable: dest = TDest::ListTable; break;
    case TWord::ListOverrideTable: dest = TDest::ListOverrideTable; break;
    case TWord::Pict: dest = inText ? TDest::Picture : TDest::Ignore; break;
    case TWord::Pn: dest = inText ? TDest::Pn : TDest::Ignore; break;
    case TWord::LevelText:
      dest = top.dest == TDest::ListTable || top.dest == TDest::ListOverrideTable ? TDest::LevelText : TDest::Ignore;
      break;
    case TWord::PnTxtA: dest = top.dest == TDest::Pn ? TDest::PnTextAfter : TDest::Ignore; break;
    case TWord::PnTxtB: dest = top.dest == TDest::Pn ? TDest::PnTextBefore : TDest::Ignore; break;
    default: break;
  }
  if (dest == TDest::Ignore) {
    SkipRestOfGroup();
    DropSkippedGroup();
    return;
  }
  top.dest = dest;
  top.owner = true;
  switch (dest) {
    case TDest::FontTable: fontDraft = TFontDraft{}; break;
    case TDest::ColorTable:
      red = green = blue = 0;
      colourSet = false;
      break;
    case TDest::Picture:
      pictKind = TPictKind::None;
      pictData.clear();
      pictNibble = -1;
      picW = picH = picWGoal = picHGoal = 0;
      picScaleX = picScaleY = 100;
      break;
    case TDest::ListTable: listDraftActive = false; break;
    case TDest::ListOverrideTable:
      overrideDraft = TListOverride{};
      overrideLevel = -1;
      break;
    case TDest::Pn:
      top.para.pn = true;
      top.para.pnCont = false;
      top.para.pnStyle = QTextListFormat::ListDisc;
      top.para.pnStart = 1;
      top.para.pnBefore.clear();
      top.para.pnAfter.clear();
      top.para.pnText = false;
      break;
    case TDest::LevelText:
    case TDest::PnTextAfter:
    case TDest::PnTextBefore:
      labelBytes.clear();
      label.clear();
      break;
    default: break;
  }
}

void TParser::TextWord(TWord word, bool hasParam, int param, char16_t ch) {
  TCharState& c = Top().chr;
  TParaState& p = Top().para;
  const bool on = !hasParam || param != 0;
  const int twips = std::clamp(param, -kMaxTwips, kMaxTwips);
  switch (word) {
    case TWord::Ansi: codePage = 1252; break;
    case TWord::Mac: codePage = 10000; break;
    case TWord::Pc: codePage = 437; break;
    case TWord::Pca: codePage = 850; break;
    case TWord::AnsiCpg: Flush(); codePage = param; break;
    case TWord::Deff: CharChanged(); defaultFont = param; break;
    case TWord::Uc: Top().uc = std::clamp(param, 0, 16); break;
    case TWord::U: {
      const int value = param < 0 ? param + 65536 : param;
      AddUnicode(static_cast<char16_t>(value & 0xFFFF));
      ucSkip = Top().uc;
      break;
    }
    case TWord::F: CharChanged(); c.font = param; break;
    case TWord::B: CharChanged(); c.bold = on; break;
    case TWord::I: CharChanged(); c.italic = on; break;
    case TWord::Ul: CharChanged(); c.underline = on; break;
    case TWord::UlNone: CharChanged(); c.underline = false; break;
    case TWord::Strike: CharChanged(); c.strike = on; break;
    case TWord::Fs:
      CharChanged();
      c.halfPoints = hasParam ? std::clamp(param, 2, kMaxHalfPoints) : kDefaultHalfPoints;
      break;
    case TWord::Cf: CharChanged(); c.foreground = param; break;
    case TWord::Highlight: CharChanged(); c.background = param; break;
    case TWord::Super: CharChanged(); c.vertical = QTextCharFormat::AlignSuperScript; break;
    case TWord::Sub: CharChanged(); c.vertical = QTextCharFormat::AlignSubScript; break;
    case TWord::NoSuperSub: CharChanged(); c.vertical = QTextCharFormat::AlignNormal; break;
    case TWord::Plain: CharChanged(); c = TCharState{}; break;
    case TWord::Hidden: Flush(); c.hidden = on; break;
    case TWord::Deleted: Flush(); c.deleted = on; break;
    case TWord::Pard: {
      ParaChanged();
      p = TParaState{};
      break;
    }
    case TWord::Par:
    case TWord::NestCell:
    case TWord::NestRow:
    case TWord::Page:
      Flush();
      // A hidden or deleted paragraph mark joins its paragraph to the next.
      if (c.Shown()) builder.EndParagraph(CharFormat(), ParagraphFormat(), word == TWord::Page);
      break;
    case TWord::Line: AddUnicode(0x2028); break;
    case TWord::Tab: AddUnicode(u'\t'); break;
    case TWord::Char: AddUnicode(ch); break;
    case TWord::Ql: ParaChanged(); p.align = 0; break;
    case TWord::Qc: ParaChanged(); p.align = 1; break;
    case TWord::Qr: ParaChanged(); p.align = 2; break;
    case TWord::Qj: ParaChanged(); p.align = 3; break;
    case TWord::Li: ParaChanged(); p.leftIndent = twips; break;
    case TWord::Ri: ParaChanged(); p.rightIndent = twips; break;
    case TWord::Fi: ParaChanged(); p.firstIndent = twips; break;
    case TWord::Sb: ParaChanged(); p.spaceBefore = std::max(twips, 0); break;
    case TWord::Sa: ParaChanged(); p.spaceAfter = std::max(twips, 0); break;
    case TWord::Sl: ParaChanged(); p.lineSpacing = twips; break;
    case TWord::SlMult: ParaChanged(); p.lineMultiple = on; break;
    case TWord::Tqr: p.nextTabType = QTextOption::RightTab; break;
    case TWord::Tqc: p.nextTabType = QTextOption::CenterTab; break;
    case TWord::Tqdec: p.nextTabType = QTextOption::DelimiterTab; break;
    case TWord::Tx:
      ParaChanged();
      if (p.tabs.size() < 64) {
        QTextOption::Tab tab(std::clamp(param, 0, kMaxTwips) / kTwipsPerPixel, p.nextTabType);
        if (p.nextTabType == QTextOption::DelimiterTab) tab.delimiter = QLatin1Char('.');
        p.tabs.append(tab);
      }
      p.nextTabType = QTextOption::LeftTab;
      break;
    case TWord::PageBb: ParaChanged(); p.pageBefore = on; break;
    case TWord::InTbl: ParaChanged(); p.inTable = on; break;
    case TWord::Ls:
      ParaChanged();
      p.hasLs = true;
      p.ls = param;
      break;
    case TWord::Ilvl: ParaChanged(); p.level = std::clamp(param, 0, 8); break;
    case TWord::TRowD:
      // A row definition puts what follows in the table until its \row, as
      // a word processor reads it, even where a writer leaves out \intbl;
      // text before it in the same paragraph is a paragraph of its own.
      Flush();
      if (!rowOpen) builder.EndParagraphOutsideTable(CharFormat(), ParagraphFormat());
      builder.DefineRow();
      rowOpen = true;
      rowAutoFit = false;
      rowCellsAuto = true;
      cellAuto = false;
      builder.SetRowWidthsUnset(false);
      break;
    case TWord::TrAutoFit: rowAutoFit = on; break;
    case TWord::ClFtsWidth: cellAuto = param == 1; break;
    case TWord::CellX:
      builder.AddCellBoundary(std::clamp(param, -kMaxTwips, kMaxTwips));
      rowCellsAuto = rowCellsAuto && cellAuto;
      cellAuto = false;
      builder.SetRowWidthsUnset(rowAutoFit && rowCellsAuto);
      break;
    case TWord::Cell:
      Flush();
      if (!builder.EndCell(CharFormat(), ParagraphFormat())) AddUnicode(u'\t');
      break;
    case TWord::Row:
      Flush();
      builder.EndRow(ParagraphFormat());
      rowOpen = false;
      break;
    default:
      break;  // table, picture and list words mean nothing in text
  }
}

void TParser::ReadBinary(int count) {
  const size_t n = count > 0 ? std::min<size_t>(static_cast<size_t>(count), input.size() - pos) : 0;
  if (Top().dest == TDest::Picture) pictData.append(input.substr(pos, n));
  pos += n;
}

void TParser::TextByte(char byte) {
  if (ucSkip > 0) {
    --ucSkip;
    return;
  }
  starPending = false;
  if (byte != ' ') groupFresh = false;
  switch (Top().dest) {
    case TDest::Text:
      if ((static_cast<unsigned char>(byte) >= 0x20 || byte == '\t') && Top().chr.Shown()) pendingBytes.push_back(byte);
      return;
    case TDest::FontTable:
      if (byte == ';') {
        CommitFont();
      } else if (static_cast<unsigned char>(byte) >= 0x20 && fontDraft.name.size() < kMaxFontNameChars) {
        fontDraft.bytes.push_back(byte);
        if (fontDraft.bytes.size() >= kFontNameBytesPiece) DecodeFontBytes();
      }
      return;
    case TDest::ColorTable:
      if (byte == ';') CommitColour();
      return;
    case TDest::LevelText:
    case TDest::PnTextAfter:
    case TDest::PnTextBefore:
      if (labelBytes.size() < 64) labelBytes.push_back(byte);
      return;
    case TDest::Picture: {
      const int v = HexValue(byte);
      if (v < 0) return;
      if (pictNibble < 0) {
        pictNibble = v;
      } else {
        pictData.push_back(static_cast<char>(pictNibble * 16 + v));
        pictNibble = -1;
      }
      return;
    }
    default:
      return;
  }
}

void TParser::AddUnicode(char16_t ch) {
  if (Top().dest != TDest::Text || !Top().chr.Shown()) return;
  DecodePending();
  const TFont* font = CurrentFont();
  // Word writes a symbol font's glyphs as private-use characters U+F0xx.
  if (font && font->symbols && ch >= 0xF020 && ch <= 0xF0FF) {
    AppendSymbol(font->symbols, static_cast<unsigned char>(ch & 0xFF), pendingText);
    return;
  }
  pendingText.append(QChar(ch));
}

const TFont* TParser::CurrentFont() const {
  const int number = groups.back().chr.font < 0 ? defaultFont : groups.back().chr.font;
  auto found = fonts.find(number);
  if (found == fonts.end()) found = fonts.find(defaultFont);
  return found == fonts.end() ? nullptr : &found->second;
}

int TParser::CurrentCodePage() const {
  const TFont* font = CurrentFont();
  return font && font->codePage > 0 ? font->codePage : codePage;
}

// Decodes the bytes read so far (all in the current font: a font change
// flushes them) to pending text.
void TParser::DecodePending() {
  if (pendingBytes.empty()) return;
  const TFont* font = CurrentFont();
  if (font && font->symbols) {
    for (char b : pendingBytes) AppendSymbol(font->symbols, static_cast<unsigned char>(b), pendingText);
  } else {
    decoder.Append(CurrentCodePage(), pendingBytes, pendingText);
  }
  pendingBytes.clear();
}

void TParser::Flush() {
  DecodePending();
  if (pendingText.isEmpty()) return;
  builder.AddText(pendingText, CharFormat(), ParagraphFormat());
  pendingText.clear();
}

std::optional<QColor> TParser::Colour(int index) const {
  if (index <= 0 || static_cast<size_t>(index) >= colours.size()) return std::nullopt;
  return colours[static_cast<size_t>(index)];
}

QTextCharFormat TParser::CharFormat() {
  if (formatValid) return format;
  const TCharState& c = Top().chr;
  QTextCharFormat f;
  if (c.bold) f.setFontWeight(QFont::Bold);
  if (c.italic) f.setFontItalic(true);
  if (c.underline) f.setFontUnderline(true);
  if (c.strike) f.setFontStrikeOut(true);
  auto font = fonts.find(c.font < 0 ? defaultFont : c.font);
  if (font == fonts.end()) font = fonts.find(defaultFont);
  if (font != fonts.end() && !font->second.family.isEmpty()) {
    f.setFontFamilies(QStringList{font->second.family});
  }
  f.setFontPointSize(c.halfPoints / 2.0);
  if (auto colour = Colour(c.foreground)) f.setForeground(*colour);
  if (auto colour = Colour(c.background)) f.setBackground(*colour);
  if (c.vertical != QTextCharFormat::AlignNormal) f.setVerticalAlignment(c.vertical);
  format = f;
  formatValid = true;
  return format;
}

TParagraphFormat TParser::ParagraphFormat() {
  const TParaState& p = Top().para;
  TParagraphFormat result;
  result.inTable = p.inTable || rowOpen;
  QTextBlockFormat& b = result.block;
  switch (p.align) {
    case 1: b.setAlignment(Qt::AlignHCenter); break;
    case 2: b.setAlignment(Qt::AlignRight); break;
    case 3: b.setAlignment(Qt::AlignJustify); break;
    default: break;
  }
  const auto over = p.hasLs ? overrides.find(p.ls) : overrides.end();
  const auto list = over == overrides.end() ? lists.end() : lists.find(over->second.listId);
  if (list != lists.end()) {
    result.isListItem = true;
    result.listNumbersOn = true;
    const auto& levels = list->second.levels;
    const auto replaced = over->second.formats.find(p.level);
    const TListLevel level =
        replaced != over->second.formats.end() ? replaced->second
        : levels.empty() ? TListLevel{QTextListFormat::ListDisc, 1, {}}
                         : levels[std::min<size_t>(static_cast<size_t>(p.level), levels.size() - 1)];
    // A label with no number in it is a bullet, whatever the number format.
    const bool numbered = level.text.isEmpty() ||
                          std::any_of(level.text.begin(), level.text.end(), [](QChar c) { return c.unicode() < 9; });
    result.listStyle = numbered ? level.style : QTextListFormat::ListDisc;
    if (numbered && result.listStyle != QTextListFormat::ListDisc) result.levelText = level.text;
    const auto start = over->second.starts.find(p.level);
    result.listStart = start == over->second.starts.end() ? level.start : start->second;
    result.listLevel = p.level;
    result.listKey = p.ls;
  } else if (p.pn) {
    result.isListItem = true;
    result.listStyle = p.pnStyle;
    result.listStart = p.pnStart;
    result.listLevel = p.level;
    if (p.pnText && p.pnStyle != QTextListFormat::ListDisc) {
      result.levelText = p.pnBefore + QChar(static_cast<char16_t>(p.level)) + p.pnAfter;
    }
  } else if (p.pnCont) {
    result.listContinues = true;
  }
  if (!result.isListItem) {
    // A list item's indents are the list's own in the document.
    if (p.leftIndent) b.setLeftMargin(p.leftIndent / kTwipsPerPixel);
    if (p.firstIndent) b.setTextIndent(p.firstIndent / kTwipsPerPixel);
  }
  if (p.rightIndent) b.setRightMargin(p.rightIndent / kTwipsPerPixel);
  if (p.spaceBefore) b.setTopMargin(p.spaceBefore / kTwipsPerPixel);
  if (p.spaceAfter) b.setBottomMargin(p.spaceAfter / kTwipsPerPixel);
  if (p.lineSpacing != 0) {
    if (p.lineMultiple && p.lineSpacing > 0) {
      b.setLineHeight(p.lineSpacing * 100.0 / 240.0, QTextBlockFormat::ProportionalHeight);
    } else if (p.lineSpacing < 0) {
      b.setLineHeight(-p.lineSpacing / kTwipsPerPixel, QTextBlockFormat::FixedHeight);
    } else {
      b.setLineHeight(p.lineSpacing / kTwipsPerPixel, QTextBlockFormat::MinimumHeight);
    }
  }
  if (!p.tabs.isEmpty()) b.setTabPositions(p.tabs);
  if (p.pageBefore) b.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
  return result;
}

// The code page of the font being defined: its own \cpg, else its charset's,
// else 0 (the document's).
int TParser::FontDraftCodePage() const {
  if (fontDraft.codePage > 0) return fontDraft.codePage;
  if (fontDraft.charset >= 0) return CodePageOfCharset(fontDraft.charset);
  return 0;
}

// Moves the font name's bytes read so far to its characters.
void TParser::DecodeFontBytes() {
  const int own = FontDraftCodePage();
  decoder.Append(own > 0 ? own : codePage, fontDraft.bytes, fontDraft.name);
  fontDraft.bytes.clear();
}

void TParser::CommitFont() {
  if (!fontDraft.active) return;
  const int own = FontDraftCodePage();
  DecodeFontBytes();
  TFont& font = fonts[fontDraft.number];
  // Controls (a code page's substitute for bytes it cannot map among them)
  // are no part of a family name.
  fontDraft.name.removeIf([](QChar c) { return c.unicode() < 0x20; });
  // The cap counts characters, so the name the writer puts back in the
  // file reads as the same name; a surrogate pair is not cut in two.
  if (fontDraft.name.size() >= kMaxFontNameChars) {
    fontDraft.name.truncate(kMaxFontNameChars);
    if (fontDraft.name.back().isHighSurrogate()) fontDraft.name.chop(1);
  }
  font.family = fontDraft.name.trimmed();
  font.codePage = own;
  font.symbols = fontDraft.charset == 2 ? SymbolFontTable(font.family) : nullptr;
  fontDraft = TFontDraft{};
  formatValid = false;
}

void TParser::CommitColour() {
  if (colours.size() < 65536) {
    colours.push_back(colourSet ? std::optional<QColor>(QColor(red, green, blue)) : std::nullopt);
  }
  red = green = blue = 0;
  colourSet = false;
  formatValid = false;
}

void TParser::CommitList() {
  if (!listDraftActive) return;
  lists[listDraft.id] = listDraft;
  listDraftActive = false;
}

void TParser::FinishPicture() {
  if (pictKind != TPictKind::Png && pictKind != TPictKind::Jpeg) return;
  if (!Top().chr.Shown()) return;
  QByteArray bytes = QByteArray::fromRawData(pictData.data(), static_cast<qsizetype>(pictData.size()));
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, pictKind == TPictKind::Png ? "png" : "jpeg");
  const QSize size = reader.size();
  if (!size.isValid() || int64_t{size.width()} * size.height() > kMaxPicturePixels) return;
  QImage image = reader.read();
  if (image.isNull()) return;
  const QString name = QStringLiteral("rtfimage:%1").arg(++imageCount);
  document.addResource(QTextDocument::ImageResource, QUrl(name), image);
  QTextImageFormat imageFormat;
  imageFormat.merge(CharFormat());
  imageFormat.setName(name);
  const double width = picWGoal > 0 ? picWGoal / kTwipsPerPixel : image.width();
  const double height = picHGoal > 0 ? picHGoal / kTwipsPerPixel : image.height();
  imageFormat.setWidth(width * picScaleX / 100.0);
  imageFormat.setHeight(height * picScaleY / 100.0);
  builder.AddImage(imageFormat, ParagraphFormat());
  pictData.clear();
  pictData.shrink_to_fit();
}

}  // namespace

namespace {

// Where "{\rtf" begins: editors that save RTF as text may put a UTF-8
// byte-order mark or blank lines before it. npos when the bytes are no RTF.
size_t RtfStart(std::string_view bytes) {
  size_t at = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  while (at < bytes.size() && (bytes[at] == ' ' || bytes[at] == '\t' || bytes[at] == '\r' || bytes[at] == '\n')) ++at;
  return bytes.substr(at, 5) == "{\\rtf" ? at : std::string_view::npos;
}

}  // namespace

bool IsRtf(std::string_view bytes) { return RtfStart(bytes) != std::string_view::npos; }

bool InsertTextInSteps(QTextDocument& document, QStringView text, qsizetype step,
                       const std::function<bool(qsizetype done)>& between) {
  const QPointer<QTextDocument> alive(&document);
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  bool whole = true;
  for (qsizetype at = 0; at < text.size(); at += step) {
    if (at > 0 && !between(at)) {
      // Freed meanwhile: the cursor knows, and lets go of it untouched.
      if (alive == nullptr) return false;
      whole = false;
      break;
    }
    cursor.insertText(text.mid(at, step).toString());
  }
  cursor.endEditBlock();
  return whole;
}

void TRtfReader::Read(std::string_view bytes, QTextDocument& document) { Read(bytes, document, TProgress()); }

bool TRtfReader::Read(std::string_view bytes, QTextDocument& document, const TProgress& progress) {
  const QPointer<QTextDocument> alive(&document);
  const bool undo = document.isUndoRedoEnabled();
  document.setUndoRedoEnabled(false);
  bool whole = true;
  if (const size_t start = RtfStart(bytes); start != std::string_view::npos) {
    TParser parser(bytes.substr(start), document);
    // Outside an edit block every insertion lays its whole paragraph out
    // again, which makes a paragraph of many runs cost the square of its
    // length: the document is laid out once, when the block ends.
    QTextCursor edit(&document);
    edit.beginEditBlock();
    whole = parser.Run(progress);
    edit.endEditBlock();
  } else {
    QString text;
    AppendWindows1252(bytes, text);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Other controls are not text a rich edit shows.
    text.removeIf([](QChar c) { return c.unicode() < 0x20 && c != u'\n' && c != u'\t'; });
    document.clear();
    if (!progress) {
      document.setPlainText(text);
    } else {
      whole = InsertTextInSteps(document, text, static_cast<qsizetype>(kProgressStep), [&](qsizetype at) {
        // Told in bytes of the value, as for RTF (line breaks were two).
        const auto done = static_cast<size_t>(static_cast<double>(at) / static_cast<double>(text.size()) *
                                              static_cast<double>(bytes.size()));
        return progress(done, bytes.size());
      });
    }
  }
  if (alive == nullptr) return false;
  document.setUndoRedoEnabled(undo);
  return whole;
}

}  // namespace desktop::richtext
