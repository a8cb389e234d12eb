/*
 * Maps RTF control word names to what the reader does with them. The map is built once, on first
 * lookup, and never changes afterwards. FindControlWord is a read-only lookup into it.
 */
#include "desktop/richtext/RtfControlWords.h"

#include <unordered_map>

namespace desktop::richtext {

namespace {

// The map is a function-local static, so it is built on the first call. Its keys are string_views
// of string literals, which live as long as the program, so the views never dangle.
const std::unordered_map<std::string_view, TWordInfo>& Words() {
  static const std::unordered_map<std::string_view, TWordInfo> words = [] {
    std::unordered_map<std::string_view, TWordInfo> w;
    // emplace keeps the first entry if a name is added twice. `ch` stays 0 for every word except
    // those added as TWord::Char.
    auto add = [&](std::string_view name, TWord word, char16_t ch = 0) { w.emplace(name, TWordInfo{word, ch}); };
    add("ansi", TWord::Ansi); add("mac", TWord::Mac); add("pc", TWord::Pc); add("pca", TWord::Pca);
    add("ansicpg", TWord::AnsiCpg); add("deff", TWord::Deff); add("uc", TWord::Uc); add("u", TWord::U);
    add("bin", TWord::Bin);
    add("fonttbl", TWord::FontTable); add("colortbl", TWord::ColorTable); add("pict", TWord::Pict);
    add("listtable", TWord::ListTable); add("listoverridetable", TWord::ListOverrideTable);
    add("pn", TWord::Pn);
    // Every name in this list gets the same meaning, Skip, which the enum groups with the
    // destinations.
    for (std::string_view skip :
         {"stylesheet", "info", "header", "headerl", "headerr", "headerf", "footer", "footerl", "footerr",
          "footerf", "footnote", "annotation", "fldinst", "objdata", "objclass", "objname", "pntext",
          "listtext", "nonshppict", "filetbl", "revtbl", "rsidtbl", "xmlnstbl",
          "listname", "levelnumbers", "bkmkstart", "bkmkend", "txe", "xe", "tc", "atnid",
          "atnauthor", "generator", "themedata", "colorschememapping", "latentstyles", "datastore",
          "pgdsctbl", "template", "userprops", "docvar", "ftnsep", "ftnsepc", "ftncn", "aftnsep",
          "aftnsepc", "aftncn", "pnseclvl", "shpinst", "sp", "sn", "sv", "nesttableprops",
          "nonesttables", "listpicture", "fldtype", "datafield", "ud", "password", "mmathPr",
          "upr_ud", "wgrffmtfilter", "protusertbl", "pnsecvl"}) {
      add(skip, TWord::Skip);
    }
    // These names map to Transparent, which the enum also groups with the destinations.
    for (std::string_view transparent : {"field", "fldrslt", "object", "result", "shppict", "shp", "shprslt"}) {
      add(transparent, TWord::Transparent);
    }
    add("upr", TWord::Upr);
    add("f", TWord::F); add("fcharset", TWord::FCharset); add("cpg", TWord::Cpg);
    add("red", TWord::Red); add("green", TWord::Green); add("blue", TWord::Blue);
    add("pngblip", TWord::PngBlip); add("jpegblip", TWord::JpegBlip);
    for (std::string_view other : {"emfblip", "wmetafile", "macpict", "pmmetafile", "dibitmap", "wbitmap"}) {
      add(other, TWord::OtherBlip);
    }
    add("picw", TWord::PicW); add("pich", TWord::PicH); add("picwgoal", TWord::PicWGoal);
    add("pichgoal", TWord::PicHGoal); add("picscalex", TWord::PicScaleX); add("picscaley", TWord::PicScaleY);
    add("list", TWord::List); add("listid", TWord::ListId); add("listlevel", TWord::ListLevel);
    // Some words share one meaning under several names: levelnfc and levelnfcn here, and below
    // strike and striked, highlight and cb, par and sect.
    add("levelnfc", TWord::LevelNfc); add("levelnfcn", TWord::LevelNfc); add("ls", TWord::Ls);
    add("levelstartat", TWord::LevelStartAt); add("listoverride", TWord::ListOverride);
    add("lfolevel", TWord::LfoLevel); add("pnstart", TWord::PnStart);
    add("ilvl", TWord::Ilvl); add("pnlvlblt", TWord::PnLvlBlt); add("pnlvlbody", TWord::PnLvlBody);
    add("pnlvlcont", TWord::PnLvlCont); add("pnlvl", TWord::PnLvl); add("pndec", TWord::PnDec);
    add("pnucltr", TWord::PnUcLtr); add("pnlcltr", TWord::PnLcLtr); add("pnucrm", TWord::PnUcRm);
    add("pnlcrm", TWord::PnLcRm);
    add("leveltext", TWord::LevelText); add("pntxta", TWord::PnTxtA); add("pntxtb", TWord::PnTxtB);
    add("listoverrideformat", TWord::ListOverrideFormat);
    add("b", TWord::B); add("i", TWord::I); add("strike", TWord::Strike); add("striked", TWord::Strike);
    // Every underline style maps to the single word Ul. A lookup therefore tells only that
    // underline is on, never which style it is; ulnone alone turns it off.
    for (std::string_view ul : {"ul", "uld", "uldash", "uldashd", "uldashdd", "uldb", "ulhwave", "ulldash",
                                "ulth", "ulthd", "ulthdash", "ulthdashd", "ulthdashdd", "ulthldash",
                                "ululdbwave", "ulw", "ulwave"}) {
      add(ul, TWord::Ul);
    }
    add("ulnone", TWord::UlNone); add("fs", TWord::Fs); add("cf", TWord::Cf);
    add("highlight", TWord::Highlight); add("cb", TWord::Highlight); add("super", TWord::Super);
    add("sub", TWord::Sub); add("nosupersub", TWord::NoSuperSub); add("plain", TWord::Plain);
    add("v", TWord::Hidden); add("deleted", TWord::Deleted);
    // sect maps to Par, so a section break reads as a paragraph end.
    add("pard", TWord::Pard); add("par", TWord::Par); add("sect", TWord::Par); add("line", TWord::Line);
    add("tab", TWord::Tab); add("page", TWord::Page); add("ql", TWord::Ql); add("qc", TWord::Qc);
    add("qr", TWord::Qr); add("qj", TWord::Qj); add("li", TWord::Li); add("ri", TWord::Ri);
    add("fi", TWord::Fi); add("sb", TWord::Sb); add("sa", TWord::Sa); add("sl", TWord::Sl);
    add("slmult", TWord::SlMult); add("tx", TWord::Tx); add("tqr", TWord::Tqr); add("tqc", TWord::Tqc);
    add("tqdec", TWord::Tqdec); add("pagebb", TWord::PageBb); add("intbl", TWord::InTbl);
    add("trowd", TWord::TRowD); add("cellx", TWord::CellX); add("cell", TWord::Cell); add("row", TWord::Row);
    add("nestcell", TWord::NestCell); add("nestrow", TWord::NestRow);
    add("trautofit", TWord::TrAutoFit); add("clftsWidth", TWord::ClFtsWidth);
    // Each Char entry carries the one UTF-16 code unit it stands for. For example, emdash gives
    // 0x2014. Every value here lies below 0xD800, so one char16_t holds it whole.
    add("emdash", TWord::Char, 0x2014); add("endash", TWord::Char, 0x2013);
    add("bullet", TWord::Char, 0x2022); add("lquote", TWord::Char, 0x2018);
    add("rquote", TWord::Char, 0x2019); add("ldblquote", TWord::Char, 0x201C);
    add("rdblquote", TWord::Char, 0x201D); add("emspace", TWord::Char, 0x2003);
    add("enspace", TWord::Char, 0x2002); add("qmspace", TWord::Char, 0x2005);
    add("zwj", TWord::Char, 0x200D); add("zwnj", TWord::Char, 0x200C);
    add("ltrmark", TWord::Char, 0x200E); add("rtlmark", TWord::Char, 0x200F);
    return w;
  }();
  return words;
}

}  // namespace

// The match is exact and case-sensitive, so "clftsWidth" matches only with its capital W. A name
// not in the map gives null. A pointer returned here stays valid for the rest of the program,
// because the map is never changed after it is built.
const TWordInfo* FindControlWord(std::string_view name) {
  const auto& words = Words();
  const auto found = words.find(name);
  return found == words.end() ? nullptr : &found->second;
}

}  // namespace desktop::richtext
