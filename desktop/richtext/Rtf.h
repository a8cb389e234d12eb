// Rich text as the program stores it: formatted memos and the manuals are RTF
// bytes, shown and edited through QTextDocument. Qt reads and writes no RTF,
// so both ends of the conversion live here, for the subset the program meets
// (what a rich edit writes and what a word processor saves), nothing more.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <QStringView>

class QTextDocument;

namespace desktop::richtext {

// True when the bytes begin "{\rtf", after a UTF-8 byte-order mark or white
// space if any; anything else is a plain memo.
bool IsRtf(std::string_view bytes);

// Reads RTF into a document. Any input gives a document: damaged or hostile
// bytes (deep nesting, huge parameters or binary runs, truncation, unknown
// fonts and colours) yield what could be read, never a crash or a hang.
// Bytes that are not RTF are plain text in Windows-1252 with CR LF (or lone
// CR or LF) between paragraphs, as a rich edit shows a plain memo.
// The document's previous content and resources are replaced; images read
// from the RTF become image resources of the document.
//
// A long value takes a while: the overload with `progress` calls it every
// kProgressStep bytes of input or so, with the bytes read and the whole size,
// so the caller can show how far the read is and let the window paint. The
// document is inside one edit block meanwhile (laid out when the read ends),
// so a caller that lets events through keeps it from being shown or edited
// until then. `progress` returning false stops the read: the document then
// holds what was read so far, and Read returns false (true when whole).
// The events `progress` lets through may free the document (with the box
// showing it); it then returns false, and the read stops without touching
// the document again.
// Puts `text` at the document's start in pieces of `step` characters, as
// setPlainText would put it whole, inside one edit block (the document is laid
// out once, when it ends). Before each piece after the first `between(done)`
// is asked; false stops there, and so does this (false; true when whole).
// As with Read's progress, `between` may have freed the document when it
// answers false: nothing of it is touched then.
bool InsertTextInSteps(QTextDocument& document, QStringView text, qsizetype step,
                       const std::function<bool(qsizetype done)>& between);

class TRtfReader {
 public:
  using TProgress = std::function<bool(size_t done, size_t total)>;
  static constexpr size_t kProgressStep = size_t{64} << 10;

  static void Read(std::string_view bytes, QTextDocument& document);
  static bool Read(std::string_view bytes, QTextDocument& document, const TProgress& progress);
};

// Writes a document as RTF. The output is deterministic (the same document
// gives the same bytes), uses only what TRtfReader reads back, and is plain
// 7-bit text: Windows-1252 characters as \'xx, others as \uN?. Formats beyond
// the subset take their nearest form: nested tables become paragraphs of
// their cells, images held by the document become PNG, images the document
// does not hold (remote references) are dropped.
class TRtfWriter {
 public:
  static std::string Write(const QTextDocument& document);
};

}  // namespace desktop::richtext
