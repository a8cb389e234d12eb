// Shared helpers of the rich text tests: a compact description of a
// document's structure and formats, so two documents compare as text and a
// failure shows where they differ.
#pragma once

#include <QString>
#include <QTextDocument>

#include <string>
#include <string_view>

namespace desktop::richtext::test {

// One line per block: its place (table cell and its span, list and item
// number), paragraph format and runs with their character formats. Formats
// outside what RTF carries are left out; a run without a font family or size
// shows the document's default.
std::string Describe(const QTextDocument& document);

// The label each block shows, as Qt draws it, joined by "|": "-" for a block
// in no list, "*" for a bullet.
std::string ListLabels(const QTextDocument& document);

// Reads RTF (or plain) bytes into a fresh document and describes it.
std::string DescribeRtf(std::string_view rtf);

// The bytes of a fixture file under tests/desktop/richtext/fixtures.
std::string Fixture(const std::string& name);

}  // namespace desktop::richtext::test
