// TStatusView: the statement, caption and colour of a register's status
// view, and the check of the sort text a user typed or chose.
//
// The sort text goes into the statement as an "ORDER by" line, so it is
// never passed on as typed: it must be a comma-separated list of the
// register table's fields, each optionally followed by ASC or DESC, and what
// reaches the statement is rebuilt from the recognised names.
#pragma once

#include <QColor>
#include <QString>
#include <optional>
#include <string>

#include "app/documents/RegisterSpec.h"

namespace mavrel::documents {

struct TViewState {
  bool Checked = true;  // the toggle's tick after the run
  QString Caption;      // "Current", "For Review", "All Records" (CI: "Closed", "Open")
  QColor Color;         // lime, red or white
  std::string Statement;
};

struct TSortCheck {
  bool Ok = false;
  std::string Order;  // the text after "ORDER by ", in the table's spelling
  QString Message;    // why a refused text was refused
};

class TStatusView {
 public:
  explicit TStatusView(const TRegisterSpec& spec) : spec_(spec) {}

  // The view for the mode and the toggle's tick (after the click flipped it).
  TViewState View(bool adminMode, bool ticked) const;

  // Checks a sort text against the register table's fields (names match in
  // any case). An empty text, an unknown name, a word other than ASC or DESC
  // or any other character is refused with a message naming the text.
  TSortCheck CheckSort(const QString& text) const;

  // The order for the sort combo's state: its text, or for a register whose
  // combo picks orders by index (IE), the order of the selected item.
  TSortCheck OrderFor(const QString& comboText, int selectedIndex) const;

  // The query text: the statement, then "ORDER by " and the order.
  static std::string SqlText(const std::string& statement, const std::string& order);

 private:
  const TRegisterSpec& spec_;
};

}  // namespace mavrel::documents
