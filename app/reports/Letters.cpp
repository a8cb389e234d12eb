/*
 * Builds mail-merge letters: one detail band per contact, each starting on a new page, with the
 * date, the inside address, a salutation and an optional plain-paper letterhead. A child band
 * under it holds the body memo. The body is chosen in the report's before-print handler through a
 * file dialog, and ReadLetterText reads and decodes it into lines. The detail band's own
 * before-print handler refills the letterhead and the recipient fields for each record. The four
 * templates live in a static vector that the registered factories reference.
 */
#include "app/reports/Letters.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <optional>
#include <stdexcept>

#include "app/reports/Letterhead.h"
#include "app/reports/ReportLauncher.h"
#include "desktop/ui/Application.h"
#include "desktop/ui/DialogComponents.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel::reports {

using namespace desktop::report;

namespace {

using S = TLineSource;

// The filter the letters have always offered.
constexpr const char* kLetterFilter = "Text files (*.txt)|*.TXT";

TLetterTemplate Letter(const char* reportClass, const char* title, TAddressKind address, bool plainPaper) {
  TLetterTemplate t;
  t.ReportClass = reportClass;
  t.Title = title;
  t.Address = address;
  t.PlainPaper = plainPaper;
  // A home letter has five lines. A work letter adds the company line NewCoLab at 51.9 mm, which
  // pushes each address line about 5 mm lower, the last to 72.0 mm.
  if (address == TAddressKind::Home)
    t.Lines = {{"TitleLab", 46.8, S::LetterNameLine}, {"Address1", 51.9, S::Address1},
               {"Address2", 57.1, S::Address2},       {"Address3", 62.4, S::Address3},
               {"Address4", 67.7, S::Address4}};
  else
    t.Lines = {{"TitleLab", 46.8, S::LetterNameLine}, {"NewCoLab", 51.9, S::Company},
               {"Address1", 56.9, S::Address1},       {"Address2", 61.9, S::Address2},
               {"Address3", 66.9, S::Address3},       {"Address4", 72.0, S::Address4}};
  return t;
}

std::vector<TLetterTemplate> MakeTemplates() {
  return {Letter("TPPHForm", "Home Address Letter on Plain Paper", TAddressKind::Home, true),
          Letter("TPPWForm", "Work Address Letter on Plain Paper", TAddressKind::Work, true),
          Letter("TLetHeadHForm", "Home Address Letter on LetterHead Paper", TAddressKind::Home, false),
          Letter("TLetHeadWForm", "Work Address Letter on LetterHead Paper", TAddressKind::Work, false)};
}

// The "Letters" folder below the program folder, in whatever case it exists.
QString LettersFolder(const QString& programFolder) {
  const QDir program(programFolder);
  // Matching without regard to case finds the folder however its name is cased. When no entry
  // matches, the plain "Letters" path is returned even if it does not exist.
  for (const QString& entry : program.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    if (entry.compare("Letters", Qt::CaseInsensitive) == 0) return program.filePath(entry);
  return program.filePath("Letters");
}

// The plain-paper letterhead: a smaller logo and a narrower text column
// than the reports' title bands, the fax after one blank.
TLetterheadLabels AddLetterLetterhead(TReportBand& band) {
  TLetterheadStyle style;
  style.OneBlankFax = true;
  TLetterheadLabels labels = AddLetterhead(band, 40.2, style);
  // Compared with the report letterhead, the logo shrinks from 42.3 × 31.8 mm and the lines narrow
  // from 132.3 to 127 mm.
  labels.Logo->width = 35.2;
  labels.Logo->height = 26.5;
  // ABN and CoDetLab can be used here without a check because this style is the full form, so
  // AddLetterhead created them.
  for (TReportLabel* label : {labels.CoLab, labels.ABN, labels.CoDetLab, labels.Addr1Lab, labels.PhoneLab,
                              labels.EmailLab})
    label->width = 127.0;
  labels.CoLab->height = 8.7;
  return labels;
}

// The work letters' address line leaves out the suburb.
QString AddressWithoutSuburb(const TOfficeDetails& d) {
  const QString rest = d.Addr3 + " " + d.Addr4 + " " + d.Addr5;
  // Unlike the letterhead's own address, Addr6 is left out. For example, with Addr2 empty the
  // result is Addr1 + " " + Addr3 + " " + Addr4 + " " + Addr5.
  return d.Addr2.isEmpty() ? d.Addr1 + " " + rest : d.Addr1 + "; " + d.Addr2 + " " + rest;
}

}  // namespace

const std::vector<TLetterTemplate>& LetterTemplates() {
  static const std::vector<TLetterTemplate> templates = MakeTemplates();
  return templates;
}

std::vector<QString> ReadLetterText(const QString& path) {
  QFile file(path);
  // The error is built lazily so that errorString is read at the point of failure.
  const auto unreadable = [&] {
    return std::runtime_error("Cannot read the letter \"" + path.toStdString() + "\": " +
                              file.errorString().toStdString());
  };
  if (!file.open(QIODevice::ReadOnly)) throw unreadable();
  const QByteArray bytes = file.readAll();
  // A failed read is checked separately from a failed open.
  if (file.error() != QFileDevice::NoError) throw unreadable();
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8.decode(bytes);
  // A single invalid UTF-8 sequence makes the whole file decode through FromAnsi instead.
  if (utf8.hasError()) text = desktop::ui::FromAnsi(std::string_view(bytes.constData(), bytes.size()));
  std::vector<QString> lines;
  // An empty file gives no lines at all, rather than one empty line.
  if (text.isEmpty()) return lines;
  for (QString line : text.split('\n')) {
    // Splitting on '\n' and then chopping a trailing '\r' handles both CR LF and LF files. For
    // example, "a\r\nb\n" splits to "a\r", "b", "" and becomes "a", "b", "".
    if (line.endsWith('\r')) line.chop(1);
    lines.push_back(line);
  }
  // A last line end closes the last line; it opens no empty one.
  if (text.endsWith('\n')) lines.pop_back();
  return lines;
}

std::vector<QString> ChooseLetterText(const QString& programFolder) {
  desktop::ui::TOpenDialog dialog;
  dialog.initialDir = LettersFolder(programFolder);
  dialog.filter = kLetterFilter;
  // The letters are prepared under the wait cursor; the question shows the
  // ordinary one.
  struct TOrdinaryCursor {
    // The member initialiser runs before the constructor body, so the previous cursor is saved
    // before it is changed.
    desktop::ui::TCursor was = desktop::ui::Screen().Cursor();
    TOrdinaryCursor() { desktop::ui::Screen().SetCursor(desktop::ui::crDefault); }
    ~TOrdinaryCursor() { desktop::ui::Screen().SetCursor(was); }
  };
  bool chosen = false;
  {
    // The scope restores the saved cursor before the file is read, and the destructor restores it
    // even if Execute throws.
    TOrdinaryCursor ordinary;
    chosen = dialog.Execute();
  }
  // When the dialog is cancelled the result is empty, and the letters print without a body.
  if (!chosen) return {};
  return ReadLetterText(dialog.fileName);
}

std::unique_ptr<TReport> BuildLetters(const TLetterTemplate& t, const TOfficeDetails& office,
                                      platform::data::TDataSet* names) {
  auto report = std::make_unique<TReport>();
  report->title = t.Title;
  report->leftMargin = 10;
  report->rightMargin = 20;
  report->topMargin = 20;
  report->bottomMargin = 10;
  report->printIfEmpty = true;
  report->dataSet = names;
  report->font = TReportFont{"Arial", 10};

  TReportBand& detail = report->AddBand(TBandKind::Detail, 92.6, "DetailBand");
  detail.forceNewPage = true;
  std::optional<TLetterheadLabels> letterhead;
  // Letters on letterhead paper get no letterhead controls, so the optional stays empty.
  if (t.PlainPaper) letterhead = AddLetterLetterhead(detail);
  auto& date = detail.Add<TReportSysData>("DateLab", 0, 46.8, 40, 4.2);
  date.kind = TSysDataKind::Date;
  date.alignment = Qt::AlignRight;
  date.anchor = TBandAnchor::Right;
  const auto address = AddRecipientLines(detail, t.Lines, 0, report->font);
  for (TReportLabel* label : address) label->anchor = TBandAnchor::Left;
  auto& salutation = detail.Add<TReportLabel>("NameLabel", 0, 81.5, 60, 4.2);
  salutation.autoSize = true;
  salutation.anchor = TBandAnchor::Left;
  const bool work = t.Address == TAddressKind::Work;
  // This runs once for each contact record. It copies the letterhead pointers and the office
  // details, and reads the current contact from names.
  detail.beforePrint = [letterhead, office, work, lines = t.Lines, kind = t.Address, names, address,
                        salutation = &salutation](TReportBand&, bool&) {
    if (letterhead) {
      FillLetterhead(*letterhead, office);
      // This must follow FillLetterhead, which has just written the full address into Addr1Lab.
      if (work) letterhead->Addr1Lab->caption = AddressWithoutSuburb(office).toStdString();
    }
    const TContact contact = ReadContact(names);
    FillRecipientLines(address, lines, contact, kind);
    salutation->caption = (work ? WorkSalutation(contact) : HomeSalutation(contact)).toStdString();
  };

  // The body sits in a child band so that its memo can stretch over following pages below each
  // letter's header.
  TReportBand& child = report->AddChild(detail, 7.4, "ChildBand1");
  auto& memo = child.Add<TReportMemo>("Letter", 0, 1.1, 169.3, 4.2);
  memo.stretch = true;
  report->AddBand(TBandKind::PageFooter, 15.9, "PageFooterBand1");

  // The lines are cleared first, so choosing again replaces the previous text instead of appending
  // to it. The memo is filled before any band prints.
  report->beforePrint = [memo = &memo, folder = office.ProgramFolder](TReport&, bool&) {
    memo->lines.clear();
    for (const QString& line : ChooseLetterText(folder)) memo->lines.push_back(line.toStdString());
  };
  return report;
}

void RegisterLetters() {
  RegisterTemplates(LetterTemplates(), [](const TLetterTemplate& letter, TReportContext& context) {
    return BuildLetters(letter, context.Office, context.DataSet);
  });
}

}  // namespace mavrel::reports
