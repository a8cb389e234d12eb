// The diary, to-do and president's log reports: portrait lists under the
// full company letterhead. The diary and the log print one entry per day
// (date and the whole day text, continuing over pages); the to-do report
// prints the to-do list's text as one entry that grows over pages.
#pragma once

#include <QString>
#include <memory>
#include <string>

#include "app/reports/OfficeDetails.h"
#include "desktop/report/Report.h"

namespace mavrel::reports {

enum class TDayBookSummary { None, RuledTop, RuledTopAndBottom };

struct TDayBookTemplate {
  std::string ReportClass;
  std::string Title;
  bool ToDo = false;         // prints a text, not the days of a dataset
  bool OneBlankFax = false;  // the letterhead writes " Fax "
  TDayBookSummary Summary = TDayBookSummary::None;
};

const std::vector<TDayBookTemplate>& DayBookTemplates();

// A day-book report from its template, reading `days` (the diary, its
// query or the log: the launcher's clone of the page's view, so the log
// prints under the page's filter) or, for the to-do report, printing `toDoText`.
std::unique_ptr<desktop::report::TReport> BuildDayBookReport(const TDayBookTemplate& book,
                                                              const TOfficeDetails& office,
                                                              platform::data::TDataSet* days,
                                                              const QString& toDoText = {});

// Registers this group's report factories with the launcher.
void RegisterDiaryReports();

}  // namespace mavrel::reports
