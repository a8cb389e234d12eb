// The diary, to-do and president's log reports.
#include "app/reports/DiaryReports.h"

#include "app/reports/Letterhead.h"
#include "app/reports/ListFurniture.h"
#include "app/reports/ReportLauncher.h"
#include "app/shell/MainForm.h"
#include "platform/data/DataSet.h"
#include "desktop/ui/DBMemo.h"

namespace mavrel::reports {

using namespace desktop::report;

namespace {

std::vector<TDayBookTemplate> MakeTemplates() {
  return {
      {"TDiaryForm", "Diary Report", false, false, TDayBookSummary::RuledTop},
      {"TPrintPresForm", "President's Report", false, true, TDayBookSummary::RuledTopAndBottom},
      {"TPrintToDoForm", "ToDo Report", true, true, TDayBookSummary::None},
  };
}

// Line ends of every kind as the layout's one line break.
QString PlainLines(QString text) {
  // CR LF pairs must be replaced before lone CRs, or each pair would become two breaks. For
  // example, "a\r\nb\rc" becomes "a\nb\nc".
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QChar('\r'), QChar('\n'));
  return text;
}

// A day text: stored with CR LF line ends, laid out with one break each.
class TDayField : public TReportDataField {
 public:
  using TReportDataField::TReportDataField;

 protected:
  // Each day text read from the dataset passes through PlainLines before it is laid out.
  QString Text(TBandLayout& layout) override { return PlainLines(TReportDataField::Text(layout)); }
};

// With no to-do control on the main form the text is empty, so the report prints an empty entry.
QString ToDoText(TMainForm& form) { return form.ToDo != nullptr ? form.ToDo->Text() : QString(); }

}  // namespace

const std::vector<TDayBookTemplate>& DayBookTemplates() {
  // The vector is built once, on the first call. The registered factories keep pointers into it,
  // and these stay valid because it is static.
  static const std::vector<TDayBookTemplate> templates = MakeTemplates();
  return templates;
}

std::unique_ptr<TReport> BuildDayBookReport(const TDayBookTemplate& book, const TOfficeDetails& office,
                                            platform::data::TDataSet* days, const QString& toDoText) {
  auto report = std::make_unique<TReport>();
  report->title = book.Title;
  report->printIfEmpty = true;
  report->dataSet = book.ToDo ? nullptr : days;
  report->font = TReportFont{"Arial", 10};
  TReportBand& title = report->AddBand(TBandKind::Title, 41.0, "TitleBand1");
  title.ruledBottom = true;
  TLetterheadStyle style;
  style.OneBlankFax = book.OneBlankFax;
  BindLetterhead(title, AddLetterhead(title, kLetterheadColumn, style), office);

  TReportBand& detail = report->AddBand(TBandKind::Detail, 10.6, "DetailBand1");
  auto growing = [](TReportText& text) {
    text.font = TReportFont{"Arial", 10};
    text.wordWrap = true;
    text.stretch = true;
  };
  // The to-do caption is fixed when the report is built and spans the full 188.6 mm. Otherwise the
  // date takes the left 20 mm and the day text starts at 21.2 mm.
  if (book.ToDo) {
    auto& day = detail.Add<TReportLabel>("Day", 0, 2.1, 188.6, 4.5);
    day.caption = PlainLines(toDoText).toStdString();
    growing(day);
  } else {
    auto& date = detail.Add<TReportDataField>("Date", 0, 2.1, 20, 4.5);
    date.field = "DATE";
    date.font = TReportFont{"Arial", 10};
    date.autoSize = true;
    auto& day = detail.Add<TDayField>("Day", 21.2, 2.1, 167.5, 4.5);
    day.field = "Day";
    growing(day);
  }
  AddListFooter(*report, 15.9);
  if (book.Summary != TDayBookSummary::None)
    AddListSummary(*report, 10.6, book.Summary == TDayBookSummary::RuledTopAndBottom);
  return report;
}

void RegisterDiaryReports() {
  for (const TDayBookTemplate& t : DayBookTemplates()) {
    // The pointer points into the static template vector, so the closure can outlive the loop.
    const TDayBookTemplate* book = &t;
    TReportLauncher::RegisterFactory(t.ReportClass, [book](TReportContext& context) {
      // The to-do text is read from the main form each time the factory runs.
      if (book->ToDo) return BuildDayBookReport(*book, context.Office, nullptr, ToDoText(context.Form));
      return BuildDayBookReport(*book, context.Office, context.DataSet);
    });
  }
}

}  // namespace mavrel::reports
