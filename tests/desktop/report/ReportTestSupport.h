// Fixtures of the report tests: a small contacts data set, the standard list
// furniture, queries over generated pages, and running the poppler and zbar
// command-line tools on exported files.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/data/Fields.h"
#include "desktop/report/Report.h"
#include "tests/platform/data/TestDataSet.h"

namespace desktop::report::testing {

using platform::data::testing::TTestDataSet;

// "Name 007": a prefix and a three-digit number.
inline std::string Numbered(const std::string& prefix, int n) {
  std::string digits = std::to_string(n);
  while (digits.size() < 3) digits.insert(digits.begin(), '0');
  return prefix + " " + digits;
}

// Contacts "Name 001".. with an ID and, when given, a notes memo per record.
inline std::unique_ptr<TTestDataSet> MakeContacts(int count, const std::vector<std::string>& notes = {}) {
  auto ds = std::make_unique<TTestDataSet>();
  ds->AddColumn("ID", platform::data::ftString, 20);
  ds->AddColumn("Name", platform::data::ftString, 40);
  ds->AddColumn("Notes", platform::data::ftMemo);
  ds->Open();
  for (int i = 1; i <= count; ++i) {
    const std::string name = Numbered("Name", i);
    ds->Append();
    ds->FieldByName("ID")->SetAsString("ID" + std::to_string(i));
    ds->FieldByName("Name")->SetAsString(name);
    if (static_cast<size_t>(i) <= notes.size())
      ds->FieldByName("Notes")->SetAsString(notes[static_cast<size_t>(i - 1)]);
    ds->Post();
  }
  ds->First();
  return ds;
}

// A landscape list over `ds`: title band with a heading, column headings
// "Name" and "ID", one detail line per record, the page footer (title,
// "Page " number, "Printed " date) on every page and a summary with "Total
// Records" and the count.
inline void BuildList(TReport& report, platform::data::TDataSet* ds) {
  report.title = "Contact List";
  report.landscape = true;
  report.lastPageFooter = true;
  report.dataSet = ds;
  TReportBand& title = report.AddBand(TBandKind::Title, 40, "TitleBand1");
  auto& heading = title.Add<TReportLabel>("CoLab", 80, 2, 130, 9);
  heading.caption = "Acme Quality Pty Ltd";
  heading.font.size = 20;
  TReportBand& columns = report.AddBand(TBandKind::ColumnHeader, 7.1, "ColumnHeaderBand1");
  auto& h1 = columns.Add<TReportLabel>("NameHead", 0, 1.1, 60, 4.5);
  h1.caption = "Name";
  h1.font.bold = true;
  h1.ruledBelow = true;
  auto& h2 = columns.Add<TReportLabel>("IDHead", 70, 1.1, 30, 4.5);
  h2.caption = "ID";
  h2.font.bold = true;
  h2.ruledBelow = true;
  TReportBand& detail = report.AddBand(TBandKind::Detail, 7.1, "DetailBand1");
  auto& name = detail.Add<TReportDataField>("Name", 0, 1.1, 60, 4.5);
  name.field = "Name";
  name.font.size = 9;
  auto& id = detail.Add<TReportDataField>("ID", 70, 1.1, 30, 4.5);
  id.field = "ID";
  id.font.size = 9;
  TReportBand& footer = report.AddBand(TBandKind::PageFooter, 10.6, "PageFooterBand1");
  footer.ruledTop = true;
  auto& t = footer.Add<TReportSysData>("FooterTitle", 0, 2, 40, 4.5);
  t.kind = TSysDataKind::Title;
  t.anchor = TBandAnchor::Left;
  auto& page = footer.Add<TReportSysData>("FooterPage", 0, 2, 40, 4.5);
  page.kind = TSysDataKind::PageNumber;
  page.prefix = "Page ";
  page.anchor = TBandAnchor::Center;
  auto& printed = footer.Add<TReportSysData>("FooterPrinted", 0, 2, 40, 4.5);
  printed.kind = TSysDataKind::DateTime;
  printed.prefix = "Printed ";
  printed.anchor = TBandAnchor::Right;
  TReportBand& summary = report.AddBand(TBandKind::Summary, 10.6, "SummaryBand1");
  summary.ruledTop = true;
  summary.ruledBottom = true;
  auto& total = summary.Add<TReportLabel>("TotalLab", 0, 2, 30, 4.5);
  total.caption = "Total Records";
  total.font.bold = true;
  total.autoSize = true;
  auto& count = summary.Add<TReportSysData>("Count", 27.5, 2, 20, 4.5);
  count.kind = TSysDataKind::DetailCount;
  count.font.bold = true;
}

// Texts of a page's text items, in the order they were generated.
inline std::vector<std::string> Texts(const TReportPage& page) {
  std::vector<std::string> texts;
  for (const TDisplayItem& item : page.items) {
    if (item.kind == TDisplayItem::Kind::Text) texts.push_back(item.text.toStdString());
  }
  return texts;
}
inline int CountText(const TReportPage& page, const std::string& text) {
  int n = 0;
  for (const std::string& t : Texts(page)) n += t == text ? 1 : 0;
  return n;
}
inline int CountText(const TReportDocument& doc, const std::string& text) {
  int n = 0;
  for (const TReportPage& page : doc.pages) n += CountText(page, text);
  return n;
}
inline const TDisplayItem* FindText(const TReportPage& page, const std::string& text) {
  for (const TDisplayItem& item : page.items) {
    if (item.kind == TDisplayItem::Kind::Text && item.text.toStdString() == text) return &item;
  }
  return nullptr;
}
inline std::vector<const TDisplayItem*> ItemsOf(const TReportPage& page, TBandKind band) {
  std::vector<const TDisplayItem*> items;
  for (const TDisplayItem& item : page.items) {
    if (item.band == band) items.push_back(&item);
  }
  return items;
}

// Runs a shell command; answers its standard output.
inline std::string RunTool(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

}  // namespace desktop::report::testing
