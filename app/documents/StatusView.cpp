/*
 * Turns a register's spec into the toggle's status view and checks sort text before it joins the
 * statement. View picks one of three states, with administrator mode overriding the tick. OrderFor
 * sends either the combo text or the chosen item through CheckSort, so an order built by either
 * route has passed the same field check before SqlText joins it to a statement.
 */
#include "app/documents/StatusView.h"

#include <QStringList>

#include "app/schema/AppTables.h"
#include "desktop/ui/Colors.h"

namespace mavrel::documents {

using desktop::ui::ToQColor;

// Administrator mode wins over the toggle: the view is ticked, white, "All Records" and
// AllStatement whatever `ticked` holds.
TViewState TStatusView::View(bool adminMode, bool ticked) const {
  TViewState v;
  if (adminMode) {
    v.Checked = true;
    v.Caption = "All Records";
    v.Color = ToQColor(desktop::ui::clWhite);
    v.Statement = spec_.AllStatement;
  } else if (ticked) {
    v.Checked = true;
    v.Caption = QString::fromStdString(spec_.TickedCaption);
    v.Color = ToQColor(desktop::ui::clLime);
    v.Statement = spec_.TickedStatement;
  } else {
    v.Checked = false;
    v.Caption = QString::fromStdString(spec_.UntickedCaption);
    v.Color = ToQColor(desktop::ui::clRed);
    v.Statement = spec_.UntickedStatement;
  }
  return v;
}

TSortCheck TStatusView::CheckSort(const QString& text) const {
  TSortCheck out;
  // Clearing Order on each refusal keeps a half-built order from reaching the caller alongside Ok
  // false.
  auto refuse = [&](const QString& why) {
    out.Ok = false;
    out.Order.clear();
    out.Message = "Cannot sort by \"" + text + "\": " + why;
    return out;
  };
  const schema::TAppTable* table = schema::FindAppTable(spec_.Table);
  if (table == nullptr) return refuse("the register has no table.");
  if (text.trimmed().isEmpty()) return refuse("no field is named.");
  QStringList parts;
  // "Title, RevNo desc" splits into "Title" and " RevNo desc"; simplified trims and collapses
  // blanks. An empty item, as in "a,,b" or a trailing comma, has no words and is refused.
  for (const QString& item : text.split(',')) {
    const QStringList words = item.simplified().split(' ', Qt::SkipEmptyParts);
    if (words.isEmpty() || words.size() > 2) return refuse("give field names separated by commas.");
    const schema::TAppField* field = nullptr;
    // The output takes the table's spelling, so "revno desc" becomes "RevNo DESC" when the table
    // names the field RevNo; with two case-insensitive matches the later one wins.
    for (const schema::TAppField& f : table->Fields)
      if (QString::fromStdString(f.Name).compare(words[0], Qt::CaseInsensitive) == 0) field = &f;
    if (field == nullptr)
      return refuse("\"" + words[0] + "\" is not a field of " + QString::fromStdString(spec_.Table) + ".");
    QString part = QString::fromStdString(field->Name);
    if (words.size() == 2) {
      const QString dir = words[1].toUpper();
      if (dir != "ASC" && dir != "DESC") return refuse("\"" + words[1] + "\" is neither ASC nor DESC.");
      part += " " + dir;
    }
    parts << part;
  }
  out.Ok = true;
  out.Order = parts.join(',').toStdString();
  return out;
}

TSortCheck TStatusView::OrderFor(const QString& comboText, int selectedIndex) const {
  if (spec_.SortLabels.empty()) return CheckSort(comboText);
  // The index reads SortItems, so it must match the position of the same order in SortLabels; -1,
  // meaning nothing is chosen, is refused with Ok left false.
  if (selectedIndex < 0 || selectedIndex >= static_cast<int>(spec_.SortItems.size())) {
    TSortCheck out;
    out.Message = "Please choose a sort order.";
    return out;
  }
  return CheckSort(QString::fromStdString(spec_.SortItems[static_cast<size_t>(selectedIndex)]));
}

// A statement "SELECT * FROM QM" and order "Title DESC" give two lines, the second "ORDER by Title
// DESC".
std::string TStatusView::SqlText(const std::string& statement, const std::string& order) {
  return statement + "\nORDER by " + order;
}

}  // namespace mavrel::documents
