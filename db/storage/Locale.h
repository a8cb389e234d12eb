// Locale services of table text: comparison and case mapping by the Windows
// language and sort ids that tables store.
//
// A table's language id (a Windows LANGID) and sort id name its collation.
// Language id 0 means plain byte order; case mapping then follows US English
// (code page 1252). Any other pair maps to an ICU collator of the matching
// locale, and the table's bytes are read through the language's ANSI code page
// (1252 for western languages, 1250 central European, 1251 Cyrillic, 1253
// Greek, 1254 Turkish, 1257 Baltic, 1255 Hebrew, 1256 Arabic). Only the
// single-byte code pages are supported; a pair outside the table of known
// languages is "not installed" and tables with it are refused with
// OSTREL_CANNOTLOADLDDRV.
//
// Locale comparison ignores diacritics (string sort, non-spacing marks
// ignored) and, when asked, case: under ICU the strength is primary, with the
// case level on for case-sensitive comparisons. Letters that a language sorts
// as letters of their own (Swedish å ä ö, Turkish ı and İ) stay distinct.
// German with sort id 1 uses the phone-book order (ä as ae).
//
// Case mapping works byte by byte through tables built per language: a byte
// maps only onto another single byte of the same code page, so the text keeps
// its length (ß stays ß; in Turkish i becomes İ and ı becomes I).
//
// All functions are thread-safe; the per-language data is built once on first
// use and kept for the life of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel {

// (sort id << 16) | language id.
uint32_t MakeLocaleId(uint16_t languageId, uint16_t sortId);
// (sub << 10) | primary.
uint16_t MakeLanguageId(uint8_t primary, uint8_t sub);

// Whether the locale id names a language this engine can compare and map.
// Locale id 0 (no language) is always installed.
bool IsLocaleInstalled(uint32_t localeId);
// Raises OSTREL_CANNOTLOADLDDRV for the table when the language id is not 0
// and its locale is not installed.
void CheckLanguageDriver(uint16_t languageId, uint16_t sortId, std::string_view tableName,
                         std::string_view databaseName = {});

// The ANSI code page of a language (1252 for language 0); 0 when unknown.
int LanguageCodePage(uint16_t languageId, uint16_t sortId);

// -1, 0 or 1 comparing the zero-terminated texts s1 and s2, all of them when
// `count` is 0, else their first `count` bytes (never past a terminator).
// Language 0 compares unsigned bytes, after upper-casing copies when
// case-insensitive; any other language compares in its collation.
// An unknown language raises OSTREL_CANNOTLOADLDDRV.
int LocaleCompareStr(uint16_t languageId, uint16_t sortId, const char* s1, bool caseInsensitive, size_t count,
                     const char* s2);

// A key of the zero-terminated text that another text's key equals exactly
// when LocaleCompareStr of the two whole texts gives 0 (with the same
// language, sort id and case flag): lets a list of names be searched for
// equal ones in one pass instead of comparing every pair.
// An unknown language raises OSTREL_CANNOTLOADLDDRV.
std::string LocaleEqualityKey(uint16_t languageId, uint16_t sortId, const char* text, bool caseInsensitive);

// -1, 0 or 1 comparing two single characters as LocaleCompareStr does with
// case (byte order under language 0). Character 0 is the empty text.
int CompareCharLocale(uint16_t languageId, uint16_t sortId, uint8_t c1, uint8_t c2);

// Map the zero-terminated text in place; its length never changes.
void LocaleUpperCase(uint16_t languageId, uint16_t sortId, char* text);
void LocaleLowerCase(uint16_t languageId, uint16_t sortId, char* text);
// The same over `count` bytes of a buffer (zero bytes stay zero).
void LocaleUpperCaseBytes(uint16_t languageId, uint16_t sortId, char* text, size_t count);
void LocaleLowerCaseBytes(uint16_t languageId, uint16_t sortId, char* text, size_t count);

// The table text decoded from the language's code page, as UTF-8 (for the
// user interface and messages) and back; characters the code page lacks
// become "?".
std::string LanguageTextToUtf8(uint16_t languageId, uint16_t sortId, std::string_view bytes);
std::string Utf8ToLanguageText(uint16_t languageId, uint16_t sortId, std::string_view utf8);

// The operating system's version (kernel major.minor) as currency: 4.0 gives
// 40000, 4.10 gives 41000.
int64_t OSGetVersionNumber();

}  // namespace ostrel
