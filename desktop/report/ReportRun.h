// TReportRun: one run of a report into pages (the rules are those listed
// with TReport::Generate). It is also the layout context of the run's
// elements: field texts, page number, detail count, title, date and time.
#pragma once

#include <QDateTime>

#include "desktop/report/Report.h"

namespace platform::data {
class TField;
}

namespace desktop::report {

class TReportRun : public TLayoutContext {
 public:
  explicit TReportRun(TReport& report) : report_(report) {}
  // Moves the finished pages out; the page, detail and instance counters keep their values
  // afterwards.
  TReportDocument Run();

  QString FieldText(platform::data::TDataSet* dataSet, const std::string& field) override;
  std::string FieldBytes(platform::data::TDataSet* dataSet, const std::string& field) override;
  int PageNumber() const override { return pageNo_; }
  int DetailCount() const override { return detailCount_; }
  QString Title() const override;
  QString DateText() const override { return time_.toString(report_.dateFormat); }
  QString TimeText() const override { return time_.toString(report_.timeFormat); }
  // With no onRead handler reading always goes on; otherwise the handler's false stops it.
  bool ReadProgress(size_t done, size_t total) override { return !report_.onRead || report_.onRead(done, total); }

 private:
  void Walk();
  void NewPage();
  void FinishPage(bool last);
  bool PrintBand(TReportBand& band);
  bool IsColumnar(const TReportBand& band) const;
  void Place(TReportBand& band, std::vector<TLaidItem> items, double height, bool stretched, bool columnar);
  double FindCut(const std::vector<TLaidItem>& items, const std::vector<size_t>& near,
                 const std::vector<double>& used, double shift, double available) const;
  void Emit(TReportBand& band, std::vector<TLaidItem>& items, double height, bool columnar, bool first,
            bool last, int instance);
  void NextColumnOrPage(bool columnar);
  double BottomLimit() const;
  platform::data::TField* FindField(platform::data::TDataSet* dataSet, const std::string& field);

  TReport& report_;
  TReportDocument doc_;
  QDateTime time_;
  int pageNo_ = 0;
  // Where the next band goes on the current page; Emit advances it by each placed height.
  double y_ = 0;
  int column_ = 0;
  // Where every column of this page starts, below the page and column headers; a new column sends
  // y_ back here.
  double columnTop_ = 0;
  // Lowest point any column has reached; a full-width band resumes from here.
  double columnMaxY_ = 0;
  // Set once a body band is placed, so forceNewPage never leaves a page holding only headers.
  bool pageHasBody_ = false;
  // While set, a band prints where it stands, uncut, and forceNewPage is ignored.
  bool inHeader_ = false;
  // During the single detail pass with no record, field lookups on the report's data set return
  // nothing.
  bool noRecord_ = false;
  int detailCount_ = 0;
  // Each band gets a new number; every slice of a cut band shares it.
  int instance_ = 0;
};

}  // namespace desktop::report
