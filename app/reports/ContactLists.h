// The contact list reports of the Clients and Admin pages: home and work
// address lists, the phone list with and without notes, the spare fields
// with their totals, the company list with notes, the user listing and the
// administrator's password list.
//
// Each prints the contacts the Clients page shows, in its order, under the
// company letterhead with the page's selection ("Tag = y  Sorted By  Ref")
// below it, and prints even when the view is empty. One table row per
// report class holds what sets the lists apart; one builder makes them all.
#pragma once

#include <QColor>
#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/reports/Letterhead.h"
#include "app/reports/ListFurniture.h"
#include "app/reports/OfficeDetails.h"
#include "desktop/report/Report.h"

namespace platform::data {
class TDataSet;
}

namespace mavrel {
class TMainForm;
}

namespace mavrel::reports {

// A column of a contact list: a data field under its heading or, when
// `Joined` names fields, a label of their texts joined by single blanks (an
// empty part keeps its blanks), as the name and address columns print.
// Either is clipped to its column.
struct TContactColumn {
  TListColumn Column;  // Column.Field names the element ("NameLab") when joined
  std::vector<std::string> Joined;
};

struct TContactTemplate {
  std::string ReportClass;  // "THomeForm"
  std::string Title;
  bool Landscape = true;
  double LeftMargin = 10, RightMargin = 10, TopMargin = 10, BottomMargin = 10;
  double LetterheadColumn = kLetterheadColumn;
  double TitleBandHeight = 46.3;
  double InfoX = 1.1;  // the selection label, at y 40.2 mm
  std::string SortJoin = "  Sorted By  ";
  double HeaderHeight = 9.5;
  double HeadingTop = 3.2;
  double HeadingHeight = 4.5;
  bool HeadingsUnderlined = true;
  bool HeaderRuledBottom = false;
  double DetailHeight = 6.3;
  double DataSize = 10;  // points of the detail's values
  bool DetailRuledTop = false;
  QColor DetailColor;  // invalid: no background
  std::vector<TContactColumn> Columns;
  // `Notes` in a child band after every detail (height 0: none), italic
  // Arial 9 pt, growing to hold the whole memo.
  double NotesHeight = 0;
  double NotesX = 0, NotesWidth = 0, NotesTop = 0;
  bool NotesRuledBottom = false;
  double FooterHeight = 10.6;
  // The page number at the footer's left and the title centred in bold red.
  bool PageNumberLeft = false;
  bool SummaryRuledBottom = true;
  bool Spare = false;  // the spare columns' headings and totals
  // The password list: made in administrator mode only, and its pages may
  // be printed but never saved to a file.
  bool Confidential = false;
};

// The eight templates, in the order of the launcher's rows.
const std::vector<TContactTemplate>& ContactTemplates();
const TContactTemplate* FindContactTemplate(const std::string& reportClass);

// The Clients page's selection: the field searched, the value looked for
// and the sort order, as its three selector controls show them.
struct TContactSelection {
  QString Field, Value, Order;
};
TContactSelection ContactSelectionOf(TMainForm& form);
// "Tag = y" + join + "Ref".
QString SelectionInfo(const TContactSelection& selection, const std::string& sortJoin);

// The user's names of the spare fields `Alph`, `Integr` and `Numbr`.
struct TSpareHeadings {
  QString Alpha = "Alpha", Integer = "Integer", Number = "Number";
};

// The spare-fields list keeps its running totals as members; they start at
// 0 with every generation, so printing or generating again never adds up.
class TSpareReport : public desktop::report::TReport {
 public:
  std::int64_t SpareIntegrTotal = 0;
  double SpareNumbrTotal = 0;
};

// A number with thousands separators and exactly two decimals after
// rounding to 9 significant digits, in the regional separators; a number
// of more than 9 integer digits in scientific form ("1.23456789E9"); 0 as "0.00".
std::string SpareNumberText(double value);

// A contact list from its template over `dataSet` (the Names view).
std::unique_ptr<desktop::report::TReport> BuildContactReport(const TContactTemplate& list,
                                                              const TOfficeDetails& office,
                                                              platform::data::TDataSet* dataSet,
                                                              const TContactSelection& selection,
                                                              const TSpareHeadings& headings = {});

// Registers this group's report factories with the launcher. The password
// list's factory refuses outside administrator mode with "May only be
// performed in Admin mode" and makes nothing.
void RegisterContactLists();

}  // namespace mavrel::reports
