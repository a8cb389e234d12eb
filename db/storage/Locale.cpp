/*
 * Resolves each language and sort id pair to a TLanguage that is built on first use and cached. It
 * holds a row of the known-language table, byte-to-UTF-16 decode tables shared per code page,
 * per-language upper and lower byte tables, and two ICU collators. The comparison, key, case and
 * conversion functions get this data from RequireLanguage, whose per-thread last-used pointer
 * spares the registry's mutex on repeated calls. Comparisons decode table bytes one unit per byte
 * and pass them to ucol_strcoll, while case mapping rewrites bytes in place through the tables.
 * Language 0 compares without collators and borrows the en_US row for its byte tables.
 */
#include "db/storage/Locale.h"

#include <sys/utsname.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "db/base/EngineErrors.h"
#include "db/storage/KeyEncoding.h"
#include "db/storage/LocaleTables.h"

namespace ostrel {
namespace {

struct TLanguageRow {
  uint16_t languageId;
  uint16_t sortId;
  const char* icuLocale;
  int codePage;
};

// The Windows languages (with their sort ids) that tables may name. Only
// languages with a single-byte ANSI code page are listed.
constexpr TLanguageRow kLanguages[] = {
    // 1252: western European
    {1033, 0, "en_US", 1252},
    {2057, 0, "en_GB", 1252},
    {3081, 0, "en_AU", 1252},
    {4105, 0, "en_CA", 1252},
    {5129, 0, "en_NZ", 1252},
    {6153, 0, "en_IE", 1252},
    {7177, 0, "en_ZA", 1252},
    {1031, 0, "de_DE", 1252},
    {1031, 1, "de_DE@collation=phonebook", 1252},
    {2055, 0, "de_CH", 1252},
    {3079, 0, "de_AT", 1252},
    {3079, 1, "de_AT@collation=phonebook", 1252},
    {4103, 0, "de_LU", 1252},
    {5127, 0, "de_LI", 1252},
    {1036, 0, "fr_FR", 1252},
    {2060, 0, "fr_BE", 1252},
    {3084, 0, "fr_CA", 1252},
    {4108, 0, "fr_CH", 1252},
    {5132, 0, "fr_LU", 1252},
    {1040, 0, "it_IT", 1252},
    {2064, 0, "it_CH", 1252},
    {1034, 0, "es_ES@collation=traditional", 1252},
    {3082, 0, "es_ES", 1252},
    {2058, 0, "es_MX", 1252},
    {1043, 0, "nl_NL", 1252},
    {2067, 0, "nl_BE", 1252},
    {1030, 0, "da_DK", 1252},
    {1044, 0, "nb_NO", 1252},
    {2068, 0, "nn_NO", 1252},
    {1035, 0, "fi_FI", 1252},
    {1053, 0, "sv_SE", 1252},
    {2077, 0, "sv_FI", 1252},
    {1039, 0, "is_IS", 1252},
    {1046, 0, "pt_BR", 1252},
    {2070, 0, "pt_PT", 1252},
    {1027, 0, "ca_ES", 1252},
    {1069, 0, "eu_ES", 1252},
    {1110, 0, "gl_ES", 1252},
    {1057, 0, "id_ID", 1252},
    {1086, 0, "ms_MY", 1252},
    {1078, 0, "af_ZA", 1252},
    {1080, 0, "fo_FO", 1252},
    {1089, 0, "sw_KE", 1252},
    // 1250: central European
    {1045, 0, "pl_PL", 1250},
    {1029, 0, "cs_CZ", 1250},
    {1051, 0, "sk_SK", 1250},
    {1038, 0, "hu_HU", 1250},
    {1050, 0, "hr_HR", 1250},
    {1060, 0, "sl_SI", 1250},
    {1048, 0, "ro_RO", 1250},
    {1052, 0, "sq_AL", 1250},
    {2074, 0, "sr_Latn_RS", 1250},
    // 1251: Cyrillic
    {1049, 0, "ru_RU", 1251},
    {1058, 0, "uk_UA", 1251},
    {1059, 0, "be_BY", 1251},
    {1026, 0, "bg_BG", 1251},
    {1071, 0, "mk_MK", 1251},
    {3098, 0, "sr_Cyrl_RS", 1251},
    // 1253: Greek
    {1032, 0, "el_GR", 1253},
    // 1254: Turkish
    {1055, 0, "tr_TR", 1254},
    {1068, 0, "az_Latn_AZ", 1254},
    // 1255, 1256: Hebrew, Arabic
    {1037, 0, "he_IL", 1255},
    {1025, 0, "ar_SA", 1256},
    // 1257: Baltic
    {1061, 0, "et_EE", 1257},
    {1062, 0, "lv_LV", 1257},
    {1063, 0, "lt_LT", 1257},
};

// A linear scan over both ids, because one language id can appear with several sort ids (1031 with
// sort 0 and sort 1).
const TLanguageRow* FindRow(uint16_t languageId, uint16_t sortId) {
  for (const auto& row : kLanguages)
    if (row.languageId == languageId && row.sortId == sortId) return &row;
  return nullptr;
}

// One code page: each byte's UTF-16 unit and the way back.
struct TCodePage {
  // Indexed by byte; a byte the code page leaves undefined holds its own value.
  UChar toUnicode[256] = {};
  // Reverse lookup for case mapping and Utf8ToLanguageText; a unit absent here has no byte in the
  // code page.
  std::map<UChar, uint8_t> fromUnicode;
};

// Everything a language needs, built once.
struct TLanguage {
  const TLanguageRow* row = nullptr;
  const TCodePage* codePage = nullptr;
  // Copied per language, because case rules depend on the language while the decode table depends
  // only on the code page.
  uint8_t upper[256] = {};
  uint8_t lower[256] = {};
  UCollator* withCase = nullptr;    // primary strength, case level on
  UCollator* ignoreCase = nullptr;  // primary strength
  ~TLanguage() {
    if (withCase) ucol_close(withCase);
    if (ignoreCase) ucol_close(ignoreCase);
  }
};

// A byte's case partner in the same code page; the byte itself when the
// mapping leaves the code page or changes the length.
uint8_t MapByteCase(const TByteTables& tables, const std::map<UChar, uint8_t>& fromUnicode,
                    const char* language, uint8_t b, bool toUpper) {
  // Byte 0 stays 0, so mapped texts keep their terminator.
  if (b == 0) return 0;
  const UChar src[1] = {tables.toUnicode[b]};
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = toUpper ? u_strToUpper(dst, 8, src, 1, language, &status)
                            : u_strToLower(dst, 8, src, 1, language, &status);
  // A result of more than one unit, as when ß upper-cases to SS, leaves the byte unchanged, so the
  // text keeps its length.
  if (U_FAILURE(status) || n != 1) return b;
  auto it = fromUnicode.find(dst[0]);
  return it == fromUnicode.end() ? b : it->second;
}

std::map<UChar, uint8_t> FromUnicode(const char16_t (&toUnicode)[256]) {
  std::map<UChar, uint8_t> from;
  for (int b = 0; b < 256; ++b) from.emplace(toUnicode[b], static_cast<uint8_t>(b));  // the first byte wins
  return from;
}

// Windows-1252: Latin-1 but for 0x80-0x9F, where five bytes stay undefined.
constexpr char16_t k1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// The case pairs of Windows-1252 (upper, lower) beyond A-Z and the Latin-1
// letters 0xC0-0xDE (without 0xD7, the multiplication sign). Other letters
// (ß, ƒ, µ) have no partner within the code page.
constexpr uint8_t k1252CasePairs[][2] = {{0x8A, 0x9A}, {0x8C, 0x9C}, {0x8E, 0x9E}, {0x9F, 0xFF}};

TByteTables Build1252English() {
  TByteTables t{};
  for (int b = 0; b < 256; ++b) {
    t.toUnicode[b] = b >= 0x80 && b < 0xA0 ? k1252High[b - 0x80] : static_cast<char16_t>(b);
    // Every byte starts as its own case partner; only the pairs below change that.
    t.upper[b] = t.lower[b] = static_cast<uint8_t>(b);
  }
  auto pair = [&t](int upper, int lower) {
    t.upper[lower] = static_cast<uint8_t>(upper);
    t.lower[upper] = static_cast<uint8_t>(lower);
  };
  for (int b = 'A'; b <= 'Z'; ++b) pair(b, b + 0x20);
  // Skipping 0xD7 also leaves 0xF7 unpaired, because only this loop would have paired it.
  for (int b = 0xC0; b <= 0xDE; ++b)
    if (b != 0xD7) pair(b, b + 0x20);
  for (const auto& p : k1252CasePairs) pair(p[0], p[1]);
  return t;
}

UCollator* OpenCollator(const char* locale, bool ignoreCase) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* c = ucol_open(locale, &status);
  if (U_FAILURE(status) || c == nullptr) return nullptr;
  // Primary strength ignores accents and case. The case level then brings case back, but only for
  // the case-sensitive collator. Normalization makes precomposed and decomposed forms compare
  // equal.
  ucol_setStrength(c, UCOL_PRIMARY);
  ucol_setAttribute(c, UCOL_CASE_LEVEL, ignoreCase ? UCOL_OFF : UCOL_ON, &status);
  ucol_setAttribute(c, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  // ICU calls return at once when status already holds a failure, so this one check covers both
  // attributes.
  if (U_FAILURE(status)) {
    ucol_close(c);
    return nullptr;
  }
  return c;
}

class TLanguageRegistry {
 public:
  // The language of the pair; nullptr when the pair is unknown or ICU lacks it.
  const TLanguage* Get(uint16_t languageId, uint16_t sortId) {
    // Both ids go into one key, so sort 0 and sort 1 of a language are built and cached
    // separately.
    const uint32_t key = MakeLocaleId(languageId, sortId);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = languages_.find(key);
    if (it != languages_.end()) return it->second.get();
    // Language 0 borrows the en_US row but is built without collators: its comparisons never reach
    // ICU, and only its byte tables are used.
    const TLanguageRow* row = languageId == 0 ? FindRow(1033, 0) : FindRow(languageId, sortId);
    std::unique_ptr<TLanguage> lang;
    if (row != nullptr) lang = Build(*row, languageId != 0);
    const TLanguage* result = lang.get();
    // A null result is cached too, so an unknown or failing pair is never looked up or built
    // again.
    languages_.emplace(key, std::move(lang));
    return result;
  }

 private:
  std::unique_ptr<TLanguage> Build(const TLanguageRow& row, bool withCollators) {
    auto lang = std::make_unique<TLanguage>();
    lang->row = &row;
    // Case rules need only the language part of the locale.
    std::string caseLanguage(row.icuLocale);
    // Keeps the text up to the first underscore: de_DE@collation=phonebook gives de, and
    // sr_Latn_RS gives sr.
    caseLanguage = caseLanguage.substr(0, caseLanguage.find('_'));
    const TByteTables tables = row.codePage == 1252 && caseLanguage == "en"
                                   ? Windows1252EnglishTables()
                                   : BuildByteTablesWithIcu(row.codePage, caseLanguage.c_str());
    // The first language of a code page fills its decode tables; later languages of that page
    // reuse them and copy only their own case tables.
    auto& cp = codePages_[row.codePage];
    if (!cp) {
      cp = std::make_unique<TCodePage>();
      std::copy(std::begin(tables.toUnicode), std::end(tables.toUnicode), cp->toUnicode);
      cp->fromUnicode = FromUnicode(tables.toUnicode);
    }
    lang->codePage = cp.get();
    std::copy(std::begin(tables.upper), std::end(tables.upper), lang->upper);
    std::copy(std::begin(tables.lower), std::end(tables.lower), lang->lower);
    if (withCollators) {
      lang->withCase = OpenCollator(row.icuLocale, false);
      lang->ignoreCase = OpenCollator(row.icuLocale, true);
      // A language missing either collator counts as not installed; the shared code-page entry
      // stays in place.
      if (lang->withCase == nullptr || lang->ignoreCase == nullptr) return nullptr;
    }
    return lang;
  }

  std::mutex mutex_;
  std::map<uint32_t, std::unique_ptr<TLanguage>> languages_;
  std::map<int, std::unique_ptr<TCodePage>> codePages_;
};

TLanguageRegistry& Registry() {
  // Built on first use and kept until process exit, so the pointers it returns stay valid.
  static TLanguageRegistry registry;
  return registry;
}

const TLanguage& RequireLanguage(uint16_t languageId, uint16_t sortId) {
  // Languages live as long as the process, so a thread may keep the last one
  // it used and spare the registry's lock on every comparison.
  thread_local uint32_t lastKey = 0xFFFFFFFF;
  thread_local const TLanguage* last = nullptr;
  const uint32_t key = MakeLocaleId(languageId, sortId);
  // The last != nullptr check keeps a failed pair out of this cache, so each call for that pair
  // asks the registry again and reports the error again.
  if (key == lastKey && last != nullptr) return *last;
  const TLanguage* lang = Registry().Get(languageId, sortId);
  lastKey = key;
  last = lang;
  if (lang == nullptr) {
    ReportEngineError(OSTREL_CANNOTLOADLDDRV, {.Text = "language " + std::to_string(languageId) + ", sort " +
                                                       std::to_string(sortId)});
  }
  return *lang;
}

// Unsigned byte comparison of two zero-terminated texts over at most `count`
// bytes (count 0: whole texts), stopping where both end.
int CompareZ(const uint8_t* a, const uint8_t* b, size_t count) {
  // Stops at the first differing byte, or where both texts end together; count 0 sets no bound.
  // Example: "ab" against "abc" differs at byte 2, 0 against c, which gives -1.
  for (size_t i = 0; count == 0 || i < count; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a[i] == 0) return 0;
  }
  return 0;
}

size_t TextLength(const char* s, size_t count) {
  // strnlen stops at count, so with "abc" and count 2 only two bytes are compared.
  return count == 0 ? std::strlen(s) : strnlen(s, count);
}

// Decodes table bytes through the language's code page.
class TDecoded {
 public:
  // Each byte becomes exactly one UTF-16 unit, so the decoded length equals n. Texts of up to 256
  // bytes use the inline buffer and need no heap allocation.
  TDecoded(const TCodePage& cp, const char* s, size_t n) : heap_(n > kInline ? n : 0) {
    UChar* out = n > kInline ? heap_.data() : inline_;
    for (size_t i = 0; i < n; ++i) out[i] = cp.toUnicode[static_cast<uint8_t>(s[i])];
    data_ = out;
    size_ = static_cast<int32_t>(n);
  }
  const UChar* data() const { return data_; }
  int32_t size() const { return size_; }

 private:
  static constexpr size_t kInline = 256;
  UChar inline_[kInline];
  std::vector<UChar> heap_;
  const UChar* data_ = nullptr;
  int32_t size_ = 0;
};

int CollatorCompare(const TLanguage& lang, bool ignoreCase, const char* s1, size_t n1, const char* s2,
                    size_t n2) {
  const TDecoded a(*lang.codePage, s1, n1), b(*lang.codePage, s2, n2);
  const UCollationResult r =
      ucol_strcoll(ignoreCase ? lang.ignoreCase : lang.withCase, a.data(), a.size(), b.data(), b.size());
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

void MapBytes(const uint8_t* table, char* text, size_t count) {
  // Every table maps byte 0 to itself, so mapping a buffer leaves its zero bytes in place.
  for (size_t i = 0; i < count; ++i) text[i] = static_cast<char>(table[static_cast<uint8_t>(text[i])]);
}

}  // namespace

TByteTables BuildByteTablesWithIcu(int codePage, const char* caseLanguage) {
  TByteTables t{};
  // The ICU converter name, for example windows-1251 for code page 1251.
  const std::string name = "windows-" + std::to_string(codePage);
  UErrorCode status = U_ZERO_ERROR;
  // If the converter cannot be opened, every byte decodes to its own value.
  UConverter* conv = ucnv_open(name.c_str(), &status);
  for (int b = 0; b < 256; ++b) {
    UChar unit = static_cast<UChar>(b);  // bytes the code page leaves undefined keep their value
    if (conv != nullptr && b != 0) {
      // The reset clears state left by the previous byte. The stop callback makes an undefined
      // byte fail instead of yielding a substitute, so that byte keeps its own value.
      ucnv_reset(conv);
      UErrorCode s = U_ZERO_ERROR;
      ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &s);
      const char in = static_cast<char>(b);
      UChar out[4];
      s = U_ZERO_ERROR;
      const int32_t n = ucnv_toUChars(conv, out, 4, &in, 1, &s);
      if (U_SUCCESS(s) && n == 1) unit = out[0];
    }
    t.toUnicode[b] = unit;
  }
  if (conv != nullptr) ucnv_close(conv);
  // Case mapping goes through Unicode: decode the byte, map its case under the language's rules,
  // and encode the result back when the code page has it.
  const std::map<UChar, uint8_t> fromUnicode = FromUnicode(t.toUnicode);
  for (int b = 0; b < 256; ++b) {
    t.upper[b] = MapByteCase(t, fromUnicode, caseLanguage, static_cast<uint8_t>(b), true);
    t.lower[b] = MapByteCase(t, fromUnicode, caseLanguage, static_cast<uint8_t>(b), false);
  }
  return t;
}

const TByteTables& Windows1252EnglishTables() {
  // A function-local static, built once even when the first calls come at the same time.
  static const TByteTables tables = Build1252English();
  return tables;
}

uint32_t MakeLocaleId(uint16_t languageId, uint16_t sortId) {
  // Example: language 1031 with sort 1 gives 65536 + 1031 = 66567.
  return (static_cast<uint32_t>(sortId) << 16) | languageId;
}

uint16_t MakeLanguageId(uint8_t primary, uint8_t sub) {
  // Example: primary 9 with sub 1 gives 1024 + 9 = 1033, the en_US entry of the language table.
  return static_cast<uint16_t>((static_cast<uint16_t>(sub) << 10) | primary);
}

bool IsLocaleInstalled(uint32_t localeId) {
  const uint16_t languageId = static_cast<uint16_t>(localeId & 0xFFFF);
  const uint16_t sortId = static_cast<uint16_t>(localeId >> 16);
  // Language 0 counts as installed only with sort 0. Any other pair goes through the registry,
  // which builds and caches it on the way.
  if (languageId == 0) return sortId == 0;
  return Registry().Get(languageId, sortId) != nullptr;
}

void CheckLanguageDriver(uint16_t languageId, uint16_t sortId, std::string_view tableName,
                         std::string_view databaseName) {
  // Unlike IsLocaleInstalled, this check lets language 0 pass with any sort id.
  if (languageId != 0 && !IsLocaleInstalled(MakeLocaleId(languageId, sortId)))
    ReportEngineError(OSTREL_CANNOTLOADLDDRV, {.Database = databaseName, .Table = tableName});
}

int LanguageCodePage(uint16_t languageId, uint16_t sortId) {
  if (languageId == 0) return 1252;
  // Reads only the table row, so a pair that ICU cannot open still reports its code page.
  const TLanguageRow* row = FindRow(languageId, sortId);
  return row == nullptr ? 0 : row->codePage;
}

int LocaleCompareStr(uint16_t languageId, uint16_t sortId, const char* s1, bool caseInsensitive, size_t count,
                     const char* s2) {
  if (languageId == 0) {
    if (!caseInsensitive)
      return CompareZ(reinterpret_cast<const uint8_t*>(s1), reinterpret_cast<const uint8_t*>(s2), count);
    // The copies are cut to count bytes before upper-casing, so the final comparison runs over the
    // whole copies. Example: "abc" and "ABD" with count 2 both become "AB" and compare equal.
    std::string a(s1, TextLength(s1, count)), b(s2, TextLength(s2, count));
    LocaleUpperCase(0, 0, a.data());
    LocaleUpperCase(0, 0, b.data());
    return CompareZ(reinterpret_cast<const uint8_t*>(a.c_str()), reinterpret_cast<const uint8_t*>(b.c_str()),
                    0);
  }
  const TLanguage& lang = RequireLanguage(languageId, sortId);
  // The lengths are bounded by count before decoding, so the collator sees at most count bytes of
  // each text.
  return CollatorCompare(lang, caseInsensitive, s1, TextLength(s1, count), s2, TextLength(s2, count));
}

std::string LocaleEqualityKey(uint16_t languageId, uint16_t sortId, const char* text, bool caseInsensitive) {
  std::string key(text, std::strlen(text));
  if (languageId == 0) {
    // Byte order: the texts themselves, upper-cased as the comparison does.
    if (caseInsensitive) LocaleUpperCaseBytes(0, 0, key.data(), key.size());
    return key;
  }
  // The collator's sort key: ICU orders sort keys bytewise exactly as the
  // collator orders the texts, so equal keys are equal texts.
  const TLanguage& lang = RequireLanguage(languageId, sortId);
  const UCollator* collator = caseInsensitive ? lang.ignoreCase : lang.withCase;
  // The text is decoded before the storage of key is reused as the output buffer below.
  const TDecoded decoded(*lang.codePage, key.data(), key.size());
  uint8_t small[128];
  // ucol_getSortKey returns the full key length even when the buffer is too small, so a long key
  // costs a second call into a buffer of exactly that size.
  int32_t size = ucol_getSortKey(collator, decoded.data(), decoded.size(), small, sizeof small);
  if (size <= static_cast<int32_t>(sizeof small))
    return std::string(reinterpret_cast<const char*>(small), size);
  key.resize(static_cast<size_t>(size));
  size =
      ucol_getSortKey(collator, decoded.data(), decoded.size(), reinterpret_cast<uint8_t*>(key.data()), size);
  // The length ICU returns includes the key's terminating zero byte, so every key ends with one.
  key.resize(static_cast<size_t>(size));
  return key;
}

int CompareCharLocale(uint16_t languageId, uint16_t sortId, uint8_t c1, uint8_t c2) {
  if (languageId == 0) return CompareBuffers(&c1, &c2, 1, false);
  const TLanguage& lang = RequireLanguage(languageId, sortId);
  const char a = static_cast<char>(c1), b = static_cast<char>(c2);
  // Character 0 is passed as an empty text; this comparison always uses the case-sensitive
  // collator.
  return CollatorCompare(lang, false, &a, c1 == 0 ? 0 : 1, &b, c2 == 0 ? 0 : 1);
}

void LocaleUpperCase(uint16_t languageId, uint16_t sortId, char* text) {
  LocaleUpperCaseBytes(languageId, sortId, text, std::strlen(text));
}

void LocaleLowerCase(uint16_t languageId, uint16_t sortId, char* text) {
  LocaleLowerCaseBytes(languageId, sortId, text, std::strlen(text));
}

void LocaleUpperCaseBytes(uint16_t languageId, uint16_t sortId, char* text, size_t count) {
  MapBytes(RequireLanguage(languageId, sortId).upper, text, count);
}

void LocaleLowerCaseBytes(uint16_t languageId, uint16_t sortId, char* text, size_t count) {
  MapBytes(RequireLanguage(languageId, sortId).lower, text, count);
}

std::string LanguageTextToUtf8(uint16_t languageId, uint16_t sortId, std::string_view bytes) {
  const TCodePage& cp = *RequireLanguage(languageId, sortId).codePage;
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const uint32_t u = cp.toUnicode[static_cast<uint8_t>(ch)];
    // Each unit is 16 bits from a single byte, so one to three UTF-8 bytes suffice. Example:
    // U+20AC gives E2 82 AC.
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return out;
}

std::string Utf8ToLanguageText(uint16_t languageId, uint16_t sortId, std::string_view utf8) {
  const TCodePage& cp = *RequireLanguage(languageId, sortId).codePage;
  std::string out;
  int32_t i = 0;
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const int32_t n = static_cast<int32_t>(utf8.size());
  while (i < n) {
    UChar32 c;
    // U8_NEXT yields a negative value for a malformed sequence. That value becomes '?', as does a
    // character beyond U+FFFF or one missing from the code page.
    U8_NEXT(s, i, n, c);
    auto it = c >= 0 && c <= 0xFFFF ? cp.fromUnicode.find(static_cast<UChar>(c)) : cp.fromUnicode.end();
    out.push_back(it == cp.fromUnicode.end() ? '?' : static_cast<char>(it->second));
  }
  return out;
}

int64_t OSGetVersionNumber() {
  utsname info{};
  // A failed uname gives 0; a release without a minor part leaves minor at 0.
  if (uname(&info) != 0) return 0;
  std::string_view release(info.release);
  int major = 0, minor = 0;
  auto r = std::from_chars(release.data(), release.data() + release.size(), major);
  if (r.ptr < release.data() + release.size() && *r.ptr == '.')
    std::from_chars(r.ptr + 1, release.data() + release.size(), minor);
  // "4.10" reads as 4.1: the minor number is a decimal fraction.
  int64_t fraction = minor;
  int64_t scale = 10;
  while (scale <= fraction) scale *= 10;
  return static_cast<int64_t>(major) * 10000 + fraction * 10000 / scale;
}

}  // namespace ostrel
