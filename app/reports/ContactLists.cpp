// The contact list reports of the Clients and Admin pages.
#include "app/reports/ContactLists.h"

#include <QComboBox>
#include <QLineEdit>
#include <charconv>
#include <cmath>

#include "app/reports/ReportLauncher.h"
#include "app/shell/MainForm.h"
#include "platform/data/DataSet.h"
#include "platform/data/DateTime.h"
#include "platform/data/Field.h"
#include "platform/data/Fields.h"
#include "platform/data/Variant.h"
#include "desktop/ui/Responder.h"

namespace mavrel::reports {

using namespace desktop::report;

namespace {

constexpr Qt::Alignment L = Qt::AlignLeft;
constexpr Qt::Alignment C = Qt::AlignHCenter;
constexpr Qt::Alignment R = Qt::AlignRight;

// Builds one column from its heading, data field, x and width in mm and value alignment. A
// non-empty `joined` later turns the column into a joined label, and `field` then only names that
// label.
TContactColumn Col(const char* heading, const char* field, double x, double width, Qt::Alignment align,
                   std::vector<std::string> joined = {}) {
  TContactColumn c;
  c.Column.Heading = heading;
  c.Column.Field = field;
  c.Column.X = x;
  c.Column.Width = width;
  c.Column.Align = align;
  c.Joined = std::move(joined);
  return c;
}

// Centred heading over a left-aligned value.
TContactColumn CentredHeading(TContactColumn c) {
  c.Column.HeadingAlign = C;
  return c;
}

// The parts of the joined columns, in print order. A contact with FirstName "Ann" and Surname
// "Lee" prints "Ann Lee" under Name, and the address lists join their five fields the same way.
const std::vector<std::string> kName = {"FirstName", "Surname"};
const std::vector<std::string> kHomeAddress = {"Haddress", "Hsuburb", "Hcity", "Hstate", "Hzip"};
const std::vector<std::string> kWorkAddress = {"Waddress", "Wsuburb", "Wcity", "Wstate", "Wzip"};

TContactTemplate Base(const char* reportClass, const char* title, std::vector<TContactColumn> columns) {
  // Starts from the struct's defaults (landscape, 10 mm margins, 46.3 mm title band), and each
  // list below overrides only what sets it apart.
  TContactTemplate t;
  t.ReportClass = reportClass;
  t.Title = title;
  t.Columns = std::move(columns);
  return t;
}

// Headings at y 1.1 mm over a 7.1 mm detail with its values at y 1.1 mm.
void Compact(TContactTemplate& t) {
  // The defaults are a 9.5 mm header with headings at 3.2 mm and a 6.3 mm detail, so this takes
  // 2.4 mm off the header and adds 0.8 mm to each row.
  t.HeaderHeight = 7.1;
  t.HeadingTop = 1.1;
  t.DetailHeight = 7.1;
}

// The phone lists share their columns; the notes list adds a child band.
TContactTemplate PhoneList(const char* reportClass, const char* title) {
  TContactTemplate t = Base(reportClass, title,
                            {Col("Company", "Company", 0, 60.6, L), Col("Contact", "NameLab", 63.5, 45.2, L, kName),
                             Col("Work Phone", "Wphone", 111.1, 23.3, R), Col("Fax", "Fax", 137.1, 23.3, R),
                             Col("Mobile", "Mobile", 163.0, 23.3, R), Col("Home Phone", "Hphone", 189.4, 23.3, R),
                             Col("Email", "Email", 217.0, 58.5, L)});
  // These lists rule a line above each row instead of underlining the headings, and leave the
  // summary unruled. The last column ends at 217.0 + 58.5 = 275.5 mm.
  t.HeadingsUnderlined = false;
  t.DetailHeight = 6.1;
  t.DetailRuledTop = true;
  t.SummaryRuledBottom = false;
  return t;
}

// The Admin page's two lists: portrait, 190 mm wide, a 15.9 mm footer.
TContactTemplate AdminList(const char* reportClass, const char* title, std::vector<TContactColumn> columns) {
  TContactTemplate t = Base(reportClass, title, std::move(columns));
  // Uses the compact header and detail, with a footer 5.3 mm deeper than the 10.6 mm default.
  t.Landscape = false;
  Compact(t);
  t.FooterHeight = 15.9;
  return t;
}

void SetValueTop(TContactTemplate& t, double top) {
  // Sets the value's y inside the detail for the columns already in the template, so call it after
  // they are in place. The work, spare, listing and password lists keep the columns' own default.
  for (TContactColumn& c : t.Columns) c.Column.Top = top;
}

std::vector<TContactTemplate> MakeTemplates() {
  // The push order is the launcher's row order, and RegisterContactLists registers the templates
  // in it. There are eight in all.
  std::vector<TContactTemplate> out;

  TContactTemplate home = Base("THomeForm", "Home Address Report",
                               {Col("Name", "NameLab", 0, 37.3, L, kName), Col("Home", "Hphone", 39.2, 21.7, R),
                                Col("Mobile", "Mobile", 63.5, 21.7, R),
                                Col("Home Address", "Haddress", 88.4, 167.7, L, kHomeAddress),
                                Col("DOB", "DOB", 257.7, 18.5, R)});
  home.InfoX = 0;
  SetValueTop(home, 0.5);
  out.push_back(std::move(home));

  TContactTemplate work = Base("TWorkForm", "Work Address Report.",
                               {Col("Company", "Company", 0, 62.7, L), Col("Name", "NameLab", 64.6, 36.5, L, kName),
                                Col("Work", "Wphone", 102.7, 21.7, R), Col("Fax", "Fax", 125.9, 21.7, R),
                                Col("Work Address", "Waddress", 150.3, 126.2, L, kWorkAddress)});
  Compact(work);
  out.push_back(std::move(work));

  TContactTemplate phone = PhoneList("TPhoneForm", "Phone Report");
  SetValueTop(phone, 0.5);
  out.push_back(std::move(phone));
  TContactTemplate phoneNote = PhoneList("TPhoneNoteForm", "Phone & Notes Report");
  SetValueTop(phoneNote, 0.5);
  // The notes child band is 7.9 mm high, with the memo at x 10.6 mm and 264.6 mm wide, so it ends
  // at 275.2 mm. A rule goes under each contact's notes.
  phoneNote.NotesHeight = 7.9;
  phoneNote.NotesX = 10.6;
  phoneNote.NotesWidth = 264.6;
  phoneNote.NotesTop = 1.1;
  phoneNote.NotesRuledBottom = true;
  out.push_back(std::move(phoneNote));

  // The spare headings are the user's: BuildContactReport puts them in.
  TContactTemplate spare = Base("TSpareForm", "Spare Fields Report",
                                {Col("Ref No", "Ref", 0, 18.5, L), Col("Name", "NameLab", 20.1, 37.3, L, kName),
                                 Col("", "Alph", 61.4, 71.4, L), Col("", "Integr", 134.4, 20.1, R),
                                 Col("", "Numbr", 156.6, 20.1, R)});
  // BuildContactReport writes the user's headings into columns 2, 3 and 4 by position, so those
  // must stay Alph, Integr and Numbr. Spare also makes it a TSpareReport with totals under the
  // last two.
  spare.Landscape = false;
  spare.RightMargin = 12;
  spare.TopMargin = 20;
  spare.DataSize = 9;
  spare.Spare = true;
  out.push_back(std::move(spare));

  TContactTemplate coList =
      Base("TCoListForm", "Company Listing & Notes Report",
           {Col("Code", "Code", 0, 10.6, C), CentredHeading(Col("Group", "Group", 11.6, 10.6, L)),
            CentredHeading(Col("Company", "Company", 23.3, 60.6, L)), Col("Account No", "AccountNo", 85.7, 21.2, R),
            Col("Accredited", "DateAccredited", 109.0, 21.2, R), Col("Contact", "NameLab", 131.2, 40.7, L, kName),
            Col("Work Phone", "Wphone", 173.6, 23.3, R), Col("Fax", "Fax", 198.4, 23.3, R),
            Col("Email", "Email", 223.3, 52.9, L)});
  // Uses the wide letterhead column and rules the header's bottom instead of underlining the
  // headings; each 6.1 mm row is shaded with DetailColor.
  coList.LetterheadColumn = kWideLetterheadColumn;
  coList.InfoX = 0;
  coList.HeadingsUnderlined = false;
  coList.HeaderRuledBottom = true;
  coList.DetailHeight = 6.1;
  coList.DetailColor = QColor(201, 201, 228);
  SetValueTop(coList, 0.5);
  coList.NotesHeight = 5.8;
  // The notes start at the Group column's x (11.6 mm), so they sit right of the Code column.
  coList.NotesX = 11.6;
  coList.NotesWidth = 263.5;
  coList.NotesTop = 0.5;
  out.push_back(std::move(coList));

  TContactTemplate listing = AdminList(
      "TListingForm", "Listing Report.",
      {Col("ID", "ID", 0, 20.6, L), Col("FirstName", "FirstName", 23.3, 22.8, L),
       Col("Surname", "Surname", 47.6, 36.5, L), Col("Dept", "Dept", 86.8, 10.6, C), Col("Level", "Level", 98.4, 10.6, C),
       Col("Grade", "Grade", 110.1, 10.6, C), Col("Site", "Site", 123.8, 34.9, L),
       Col("EntryDate", "EntryDate", 161.9, 26.5, L)});
  listing.HeadingHeight = 4.8;
  out.push_back(std::move(listing));

  TContactTemplate passwords = AdminList(
      "TAdminPWForm", "CONFIDENTIAL  -  Password  Report.",
      {Col("ID", "ID", 0, 13.8, L), Col("Password", "Password", 15.9, 23.8, L), Col("Site", "Site", 41.3, 29.6, L),
       Col("Grade", "Grade", 74.1, 10.6, C), Col("Level", "Level", 85.7, 10.6, C), Col("Dept", "Dept", 97.4, 10.6, C),
       Col("FirstName", "FirstName", 110.1, 21.2, L), Col("Surname", "Surname", 132.3, 30.7, L),
       Col("TIN", "TIN", 164.0, 24.3, L)});
  // The title band is 1.1 mm deeper than the 46.3 mm default. Confidential stops saving and makes
  // the factory refuse outside administrator mode.
  passwords.TitleBandHeight = 47.4;
  passwords.SortJoin = " ; Sorted By : ";
  passwords.PageNumberLeft = true;
  passwords.Confidential = true;
  out.push_back(std::move(passwords));
  return out;
}

// A label of several fields' texts joined by single blanks, cut at a
// character where it would run past its column.
class TJoinedFields : public TReportText {
 public:
  using TReportText::TReportText;
  std::vector<std::string> fields;

 protected:
  // Joins each field's text with one blank, so an empty part still leaves its blank: "Ann", "" and
  // "Lee" give "Ann  Lee". It then drops the last character, measuring again each time, until the
  // text fits `width` or is empty.
  QString Text(TBandLayout& layout) override {
    QString text;
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) text += QChar(' ');
      text += layout.context->FieldText(nullptr, fields[i]);
    }
    const QFont& measured = Measured(font).font;
    while (!text.isEmpty() && TextWidthMm(text, measured) > width) text.chop(1);
    return text;
  }
};

// Puts a joined label in place of the data field AddDetail made for a column.
void ReplaceWithJoined(TReportBand& detail, const TContactColumn& column) {
  // Replaces the first text element named after the column's field, in place so the band's element
  // order stays the same; if none matches, nothing changes. Only position, size, font and
  // alignment carry over.
  for (std::unique_ptr<TReportElement>& element : detail.elements) {
    auto* old = dynamic_cast<TReportText*>(element.get());
    if (old == nullptr || old->name != column.Column.Field) continue;
    auto joined = std::make_unique<TJoinedFields>(old->name);
    joined->left = old->left;
    joined->top = old->top;
    joined->width = old->width;
    joined->height = old->height;
    joined->font = old->font;
    joined->alignment = old->alignment;
    joined->fields = column.Joined;
    element = std::move(joined);
    return;
  }
}

// A float or integer field's value; an empty field, or no record, counts 0.
double NumberOf(platform::data::TDataSet* dataSet, const char* field) {
  // A null pointer or a closed dataset also counts 0.
  if (dataSet == nullptr || !dataSet->Active() || dataSet->IsEmpty()) return 0;
  platform::data::TField* f = dataSet->FieldByName(field);
  return f->IsNull() ? 0 : f->AsFloat();
}

std::int64_t IntegerOf(platform::data::TDataSet* dataSet, const char* field) {
  if (dataSet == nullptr || !dataSet->Active() || dataSet->IsEmpty()) return 0;
  platform::data::TField* f = dataSet->FieldByName(field);
  return f->IsNull() ? 0 : f->AsInteger();
}

// The summary's two totals under their columns and the handlers that keep them.
void AddSpareTotals(TSpareReport& report, TReportBand& detail, TReportBand& summary) {
  // Each total sits at its column's x and width (134.4 and 156.6 mm, 20.1 mm wide) and is
  // right-aligned, so it lines up under the Integr or Numbr values.
  auto total = [&](const char* name, double x) -> TReportLabel& {
    auto& label = summary.Add<TReportLabel>(name, x, 1.9, 20.1, 4.5);
    label.font = TReportFont{"Arial", 10};
    label.alignment = R;
    return label;
  };
  TReportLabel& num = total("Num", 134.4);
  TReportLabel& mon = total("Mon", 156.6);
  // Resets both totals at each generation. The detail handler then adds the current record
  // whenever a row prints, and the summary handler writes the sums: Integr 3, null and 4 give 7.
  report.beforePrint = [](TReport& r, bool&) {
    auto& spare = static_cast<TSpareReport&>(r);
    spare.SpareIntegrTotal = 0;
    spare.SpareNumbrTotal = 0;
  };
  detail.beforePrint = [&report](TReportBand&, bool&) {
    report.SpareIntegrTotal += IntegerOf(report.dataSet, "Integr");
    report.SpareNumbrTotal += NumberOf(report.dataSet, "Numbr");
  };
  summary.beforePrint = [&report, &num, &mon](TReportBand&, bool&) {
    num.caption = std::to_string(report.SpareIntegrTotal);
    mon.caption = SpareNumberText(report.SpareNumbrTotal);
  };
}

void AdjustHeader(TReportBand& header, const TContactTemplate& t) {
  // Applies the template's heading top, height and underlining to every element of the header
  // band.
  header.ruledBottom = t.HeaderRuledBottom;
  for (auto& element : header.elements) {
    element->top = t.HeadingTop;
    element->height = t.HeadingHeight;
    if (auto* text = dynamic_cast<TReportText*>(element.get())) text->ruledBelow = t.HeadingsUnderlined;
  }
}

// The password list's footer: page number at the left, title centred in bold red.
void PageNumberLeft(TReportBand& footer) {
  for (auto& element : footer.elements) {
    auto* text = dynamic_cast<TReportText*>(element.get());
    if (text == nullptr) continue;
    // Matches the elements named PageData and TitleData; any other element is left as it is.
    if (text->name == "PageData") {
      text->anchor = TBandAnchor::Left;
      text->alignment = L;
    } else if (text->name == "TitleData") {
      text->anchor = TBandAnchor::Center;
      text->alignment = C;
      text->font.bold = true;
      text->font.color = Qt::red;
    }
  }
}

void AddNotes(TReport& report, TReportBand& detail, const TContactTemplate& t) {
  // Prints after each detail row. The memo starts 4.5 mm high, then wraps and stretches to hold
  // all its text.
  TReportBand& child = report.AddChild(detail, t.NotesHeight, "ChildBand1");
  child.ruledBottom = t.NotesRuledBottom;
  auto& notes = child.Add<TReportDataField>("Notes", t.NotesX, t.NotesTop, t.NotesWidth, 4.5);
  notes.field = "Notes";
  notes.font = TReportFont{"Arial", 9, false, true};
  notes.wordWrap = true;
  notes.stretch = true;
}

std::string Std(const QString& text) { return text.toStdString(); }

}  // namespace

const std::vector<TContactTemplate>& ContactTemplates() {
  // Built once on the first call and never changed afterwards, so pointers from
  // FindContactTemplate and those the factories capture stay valid for the program's life.
  static const std::vector<TContactTemplate> templates = MakeTemplates();
  return templates;
}

const TContactTemplate* FindContactTemplate(const std::string& reportClass) {
  // A linear search by report class: the first match wins, and an unknown class gives nullptr.
  for (const TContactTemplate& t : ContactTemplates())
    if (t.ReportClass == reportClass) return &t;
  return nullptr;
}

TContactSelection ContactSelectionOf(TMainForm& form) {
  TContactSelection s;
  // A missing control leaves its part empty, so SelectionInfo then prints just " = " and the sort
  // join.
  if (form.NamesSel != nullptr) s.Field = form.NamesSel->currentText();
  if (form.NamesFilter != nullptr) s.Value = form.NamesFilter->text();
  if (form.NamesCombo != nullptr) s.Order = form.NamesCombo->currentText();
  return s;
}

QString SelectionInfo(const TContactSelection& selection, const std::string& sortJoin) {
  // Field "Tag", Value "y" and Order "Ref" give "Tag = y  Sorted By  Ref" with the default join,
  // and "Tag = y ; Sorted By : Ref" for the password list.
  return selection.Field + " = " + selection.Value + QString::fromStdString(sortJoin) + selection.Order;
}

std::string SpareNumberText(double value) {
  // Both 0.0 and -0.0 compare equal to 0 and print "0.00"; infinities and NaN go to FloatToStr.
  if (value == 0) return "0.00";
  if (!std::isfinite(value)) return platform::data::FloatToStr(value);
  // Nine significant digits first, as the number format's precision asks.
  char buffer[64];
  // Precision 8 in scientific form gives 9 significant digits: 1234.56789012 becomes
  // "1.23456789e+03".
  const auto done = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 8);
  const std::string scientific(buffer, done.ptr);
  const size_t e = scientific.find('e');
  int exponent = 0;
  // Skips a '+' after the 'e'; a '-' is left for from_chars to read as a negative exponent.
  std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1), scientific.data() + scientific.size(),
                  exponent);
  // An exponent of 9 or more means 10 or more integer digits. Trailing zeros and a bare point are
  // trimmed, so 1234567890 gives "1.23456789E9" and 1.5e10 gives "1.5E10".
  if (exponent >= 9) {
    std::string mantissa = scientific.substr(0, e);
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
    for (char& c : mantissa)
      if (c == '.') c = platform::data::FormatSettings().DecimalSeparator;
    return mantissa + "E" + std::to_string(exponent);
  }
  // Smaller numbers are read back from the 9-digit text and given two decimals: 1234.56789012
  // rounds to 1234.56789 and prints "1,234.57", while 0.001 prints "0.00".
  double rounded = 0;
  std::from_chars(scientific.data(), scientific.data() + scientific.size(), rounded);
  return platform::data::FormatFloat("#,##0.00", rounded);
}

std::unique_ptr<TReport> BuildContactReport(const TContactTemplate& t, const TOfficeDetails& office,
                                            platform::data::TDataSet* dataSet, const TContactSelection& selection,
                                            const TSpareHeadings& headings) {
  // A spare template gets a TSpareReport, which the cast before AddSpareTotals depends on.
  std::unique_ptr<TReport> report = t.Spare ? std::make_unique<TSpareReport>() : std::make_unique<TReport>();
  report->title = t.Title;
  report->landscape = t.Landscape;
  report->leftMargin = t.LeftMargin;
  report->rightMargin = t.RightMargin;
  report->topMargin = t.TopMargin;
  report->bottomMargin = t.BottomMargin;
  report->printIfEmpty = true;
  report->saveAllowed = !t.Confidential;
  report->dataSet = dataSet;
  report->font = TReportFont{"Arial", 10};

  TReportBand& title = report->AddBand(TBandKind::Title, t.TitleBandHeight, "TitleBand1");
  const TLetterheadLabels letterhead = AddLetterhead(title, t.LetterheadColumn, TLetterheadStyle{});
  auto& info = title.Add<TReportLabel>("Info", t.InfoX, 40.2, 180, 5);
  info.font = TReportFont{"Arial", 11};
  info.autoSize = true;
  // The selection text is computed now and copied into the handler, so later changes to the page's
  // selectors do not reach this report.
  title.beforePrint = [&info, text = Std(SelectionInfo(selection, t.SortJoin))](TReportBand&, bool&) {
    info.caption = text;
  };
  BindLetterhead(title, letterhead, office);

  std::vector<TListColumn> columns;
  // Copies the columns so the user's spare headings go into this report only, never into the
  // shared template.
  for (const TContactColumn& c : t.Columns) columns.push_back(c.Column);
  if (t.Spare) {
    columns[2].Heading = Std(headings.Alpha);
    columns[3].Heading = Std(headings.Integer);
    columns[4].Heading = Std(headings.Number);
  }
  AdjustHeader(AddColumnHeader(*report, columns, t.HeaderHeight), t);

  TReportBand& detail = AddDetail(*report, columns, t.DetailHeight);
  detail.ruledTop = t.DetailRuledTop;
  detail.color = t.DetailColor;
  // Sets the data size before the joined labels replace their fields, so ReplaceWithJoined copies
  // a font that already has it.
  for (auto& element : detail.elements)
    if (auto* text = dynamic_cast<TReportText*>(element.get())) text->font.size = t.DataSize;
  for (const TContactColumn& c : t.Columns)
    if (!c.Joined.empty()) ReplaceWithJoined(detail, c);
  // Only the phone-and-notes list and the company list have a notes height.
  if (t.NotesHeight > 0) AddNotes(*report, detail, t);

  TReportBand& footer = AddListFooter(*report, t.FooterHeight);
  if (t.PageNumberLeft) PageNumberLeft(footer);
  TReportBand& summary = AddListSummary(*report, 10.6, t.SummaryRuledBottom);
  if (t.Spare) AddSpareTotals(static_cast<TSpareReport&>(*report), detail, summary);
  return report;
}

void RegisterContactLists() {
  for (const TContactTemplate& t : ContactTemplates()) {
    const TContactTemplate* list = &t;
    TReportLauncher::RegisterFactory(t.ReportClass, [list](TReportContext& context) -> std::unique_ptr<TReport> {
      // Only an AdminMode of exactly "y" lets a confidential list through. Otherwise the message
      // is shown and no report is made.
      if (list->Confidential && context.Form.AdminMode != "y") {
        desktop::ui::PlainBox("May only be performed in Admin mode");
        return nullptr;
      }
      const TShellSettings& settings = context.Form.Settings();
      // The spare headings are read from the settings on each run, so renamed headings show up
      // without registering again.
      const TSpareHeadings headings{settings.AlphaHeading, settings.IntegerHeading, settings.NumberHeading};
      return BuildContactReport(*list, context.Office, context.DataSet, ContactSelectionOf(context.Form), headings);
    });
  }
}

}  // namespace mavrel::reports
