#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <functional>
#include <map>

#include "platform/data/DataSource.h"
#include "desktop/ui/DBGrid.h"
#include "tests/desktop/ui/support/ScriptedDialogs.h"
#include "tests/desktop/ui/support/VectorDataSet.h"

namespace desktop::ui {
namespace {

using platform::data::dsBrowse;
using platform::data::dsEdit;
using platform::data::dsInsert;
using platform::data::TDataSource;

// A grid of `rows` visible rows on a dataset of `records` records.
class GridFixture {
 public:
  explicit GridFixture(int records, int rows = 5) {
    ds.AddIdAndName();
    ds.Open();
    ds.Load(records);
    source.SetDataSet(&ds);
    grid = new TDBGrid(&window);
    grid->SetDataSource(&source);
    window.resize(420, 400);
    window.show();
    SetRows(rows);
    QApplication::setActiveWindow(&window);
    grid->setFocus();
  }
  ~GridFixture() { ds.Close(); }

  // Sizes the grid so that it shows `rows` rows.
  void SetRows(int rows) {
    QTableView* v = grid->View();
    int rowHeight = v->verticalHeader()->defaultSectionSize();
    for (int i = 0; i < 3; ++i) {  // the frame around the rows settles once the bars are placed
      int chrome = grid->height() - v->viewport()->height();
      grid->setGeometry(0, 0, 400, chrome + rows * rowHeight + rowHeight / 2);
      QCoreApplication::processEvents();
    }
    ASSERT_EQ(grid->VisibleRowCount(), rows);
  }
  QModelIndex Cell(int row, int column) const { return grid->Model()->index(row, column); }
  void ClickCell(int row, int column) {
    QTableView* v = grid->View();
    QTest::mouseClick(v->viewport(), Qt::LeftButton, {}, v->visualRect(Cell(row, column)).center());
  }
  void Key(int key, Qt::KeyboardModifiers mods = {}) {
    QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : grid->View();
    QTest::keyClick(target, static_cast<Qt::Key>(key), mods);
  }
  // The open editor (a closed one lingers until it is deleted).
  QLineEdit* Editor() const {
    for (QLineEdit* e : grid->View()->findChildren<QLineEdit*>())
      if (e->isVisible()) return e;
    return nullptr;
  }
  std::string StoredName(int row) { return reinterpret_cast<const char*>(ds.StoredBytes(row, "Name").data()); }

  testing::TVectorDataSet ds;
  TDataSource source;
  QWidget window;
  TDBGrid* grid;
};

TEST(DBGrid, TheModelHoldsOnlyTheWindowAndStaysConsistent) {
  testing::TScriptedDialogs dialogs;
  GridFixture f(10);
  QAbstractItemModelTester tester(f.grid->Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(f.grid->Model()->rowCount(), 5);
  EXPECT_EQ(f.grid->Model()->columnCount(), 2);
  EXPECT_EQ(f.grid->Model()->headerData(1, Qt::Horizontal).toString(), "Name");
  EXPECT_EQ(f.grid->Model()->data(f.Cell(4, 1)).toString(), "Name 5");
  for (int i = 0; i < 7; ++i) f.Key(Qt::Key_Down);
  EXPECT_EQ(f.ds.RecNo(), 8);
  EXPECT_EQ(f.grid->Model()->data(f.Cell(4, 1)).toString(), "Name 8");  // the window follows the cursor
  EXPECT_EQ(f.grid->RecordScrollBar()->value(), 7);
  f.grid->Model()->setData(f.Cell(f.grid->Model()->rowCount() - 1, 1), "Edited", Qt::EditRole);
  EXPECT_EQ(f.ds.State(), dsEdit);
  f.Key(Qt::Key_Up);  // moving posts
  EXPECT_EQ(f.StoredName(7), "Edited");
  f.Key(Qt::Key_Insert);
  EXPECT_EQ(f.ds.State(), dsInsert);
  f.Key(Qt::Key_Escape);
  EXPECT_EQ(f.ds.State(), dsBrowse);
  dialogs.responder.AnswerMessage(mrOk);
  f.Key(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(f.ds.Rows().size(), 9u);
  f.ds.Close();
  EXPECT_EQ(f.grid->Model()->rowCount(), 0);
}

TEST(DBGrid, AMillionRecordsScrollAndJumpWithinAFewWindowsOfFetches) {
  GridFixture f(1000000, 10);
  QAbstractItemModelTester tester(f.grid->Model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  const long window = f.grid->VisibleRowCount();
  QScrollBar* bar = f.grid->RecordScrollBar();
  EXPECT_EQ(bar->maximum(), 999999);
  struct Step {
    const char* name;
    std::function<void()> act;
    int recNo;
  };
  const Step steps[] = {
      {"line down", [&] { bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); }, 2},
      {"page down", [&] { bar->triggerAction(QAbstractSlider::SliderPageStepAdd); }, 12},
      {"thumb drag", [&] {
         bar->setSliderDown(true);
         bar->setSliderPosition(499999);
         bar->setSliderDown(false);
       }, 500000},
      {"end", [&] { f.Key(Qt::Key_End, Qt::ControlModifier); }, 1000000},
      {"page up", [&] { f.Key(Qt::Key_PageUp); }, 999990},
      {"home", [&] { bar->triggerAction(QAbstractSlider::SliderToMinimum); }, 1},
  };
  for (const Step& s : steps) {
    f.ds.fetches = 0;
    s.act();
    EXPECT_EQ(f.ds.RecNo(), s.recNo) << s.name;
    EXPECT_EQ(bar->value(), s.recNo - 1) << s.name;
    EXPECT_LE(f.ds.fetches, 3 * window + 2) << s.name;
    EXPECT_EQ(f.grid->Model()->data(f.Cell(f.grid->View()->currentIndex().row(), 0)).toString(),
              QString::number(s.recNo))
        << s.name;
  }
}

TEST(DBGrid, AGrownGridFillsItsWindow) {
  GridFixture f(10, 4);
  f.ds.MoveBy(7);  // record 8 at the bottom row
  f.SetRows(8);
  EXPECT_EQ(f.grid->Model()->rowCount(), 8);
  EXPECT_EQ(f.ds.RecNo(), 8);
  f.SetRows(3);
  EXPECT_EQ(f.grid->Model()->rowCount(), 3);
  EXPECT_EQ(f.grid->Model()->data(f.grid->View()->currentIndex()).toString(), "8");
}

TEST(DBGrid, AClickMovesTheCursorWithOneScrollPair) {
  GridFixture f(10);
  f.ds.LogEvents();
  f.ClickCell(3, 1);
  EXPECT_EQ(f.ds.RecNo(), 4);
  EXPECT_EQ(f.ds.log, (std::vector<std::string>{"BeforeScroll", "AfterScroll"}));
  EXPECT_EQ(f.grid->SelectedIndex(), 1);
}

TEST(DBGrid, AnEditPostsOnMovingAndEscCancelsIt) {
  GridFixture f(10);
  f.ClickCell(0, 1);
  f.Key(Qt::Key_F2);
  ASSERT_NE(f.Editor(), nullptr);
  f.Editor()->selectAll();
  QTest::keyClicks(f.Editor(), "Zed");
  f.Key(Qt::Key_Down);
  EXPECT_EQ(f.ds.State(), dsBrowse);
  EXPECT_EQ(f.StoredName(0), "Zed");
  EXPECT_EQ(f.ds.RecNo(), 2);

  f.Key(Qt::Key_F2);
  ASSERT_NE(f.Editor(), nullptr);
  f.Editor()->selectAll();
  QTest::keyClicks(f.Editor(), "Gone");
  f.Key(Qt::Key_Escape);
  EXPECT_EQ(f.ds.State(), dsBrowse);
  EXPECT_EQ(f.StoredName(1), "Name 2");
  EXPECT_EQ(f.grid->Model()->data(f.Cell(1, 1)).toString(), "Name 2");
}

// A page that moves the column itself (the contacts grid's Enter moves on to
// the next column) keeps what was typed: the text reaches the field before
// the editor goes, as it does when a click picks another cell of the row,
// also when the column's exit handler restyles a title (which redraws the
// columns and reloads the editor).
TEST(DBGrid, TypedTextSurvivesAColumnChangeMadeByTheProgramOrAClick) {
  GridFixture f(3);
  f.grid->SetOnColExit([&] {
    TColumn* column = f.grid->SelectedColumn();
    QFont font = column->TitleFont();
    font.setBold(false);
    column->SetTitleFont(font);
  });
  f.grid->SetOnKeyDown([&](int& key, Qt::KeyboardModifiers) {
    if (key != Qt::Key_Return) return;
    f.grid->SetSelectedIndex(f.grid->SelectedIndex() == 0 ? 1 : 0);
    key = 0;
  });
  f.ClickCell(0, 1);
  f.Key(Qt::Key_F2);
  ASSERT_NE(f.Editor(), nullptr);
  f.Editor()->selectAll();
  QTest::keyClicks(f.Editor(), "Kept");
  f.Key(Qt::Key_Return);
  EXPECT_EQ(f.grid->SelectedIndex(), 0);
  EXPECT_EQ(f.ds.State(), dsEdit);
  EXPECT_EQ(f.ds.FieldByName("Name")->AsString(), "Kept");

  f.ClickCell(0, 1);
  f.Key(Qt::Key_F2);
  ASSERT_NE(f.Editor(), nullptr);
  f.Editor()->selectAll();
  QTest::keyClicks(f.Editor(), "Clicked");
  f.ClickCell(0, 0);
  EXPECT_EQ(f.ds.FieldByName("Name")->AsString(), "Clicked");
  f.Key(Qt::Key_Down);
  EXPECT_EQ(f.StoredName(0), "Clicked");
}

// Typing into an open cell editor starts the record's edit, as the
// navigator's Post button needs; a Refresh, a move to another record or the
// grid losing the focus (another page shown) then posts what was typed
// rather than reloading the cell over it, and the editor closes. A value
// taken from a pick list counts as typed.
TEST(DBGrid, TypingStartsTheEditAndRefreshOrLeavingPostsIt) {
  struct TCase {
    const char* name;
    std::function<void(GridFixture&)> after;
  };
  const TCase cases[] = {
      {"refresh", [](GridFixture& f) { f.ds.Refresh(); }},
      {"post", [](GridFixture& f) { f.ds.Post(); }},
      {"focus leaves", [](GridFixture& f) {
         auto* other = new QLineEdit(&f.window);
         other->show();
         other->setFocus();
         QCoreApplication::processEvents();
         if (f.ds.State() == dsEdit) f.ds.Post();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    GridFixture f(3);
    f.ClickCell(1, 1);
    f.Key(Qt::Key_F2);
    ASSERT_NE(f.Editor(), nullptr);
    f.Editor()->selectAll();
    QTest::keyClicks(f.Editor(), "Typed");
    EXPECT_EQ(f.ds.State(), dsEdit);
    EXPECT_EQ(f.Editor() != nullptr ? f.Editor()->text().toStdString() : "", "Typed");
    c.after(f);
    EXPECT_EQ(f.ds.State(), dsBrowse);
    EXPECT_EQ(f.StoredName(1), "Typed");
    EXPECT_EQ(f.grid->Model()->data(f.Cell(1, 1)).toString(), "Typed");
    // Posted, the text is no longer an open edit: the editor has closed.
    EXPECT_EQ(f.Editor(), nullptr);
  }
}

// Tab moves between columns also when no editor is open; with other
// controls on the window, focus stays in the grid.
TEST(DBGrid, TabMovesTheColumnAndKeepsTheFocusInTheGrid) {
  GridFixture f(3);
  QLineEdit other(&f.window);
  other.move(0, 350);
  other.show();
  f.grid->setFocus();
  ASSERT_EQ(f.grid->SelectedIndex(), 0);
  f.Key(Qt::Key_Tab);
  EXPECT_EQ(f.grid->SelectedIndex(), 1);
  EXPECT_TRUE(f.grid->View()->hasFocus());
  f.Key(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(f.grid->SelectedIndex(), 0);
  EXPECT_FALSE(other.hasFocus());
}

// A pick-list column edits through a drop-down that still takes typing; a
// value taken from the list posts like a typed one, and an untouched cell
// leaves the record alone.
TEST(DBGrid, APickListColumnOffersItsValuesAndPostsTheChosenOne) {
  GridFixture f(3);
  f.grid->Columns().ColumnOf("Name")->SetPickList({"", "Alpha", "Beta"});
  auto openCombo = [&]() -> QComboBox* {  // a closed editor lingers until deleted
    for (QComboBox* c : f.grid->View()->findChildren<QComboBox*>())
      if (c->isVisible()) return c;
    return nullptr;
  };
  f.ClickCell(0, 1);
  f.Key(Qt::Key_F2);
  QComboBox* combo = openCombo();
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->count(), 3);
  EXPECT_EQ(combo->currentText(), "Name 1");
  f.Key(Qt::Key_Down, Qt::AltModifier);  // opens the list, moves nothing
  EXPECT_TRUE(combo->view()->isVisible());
  EXPECT_EQ(f.ds.RecNo(), 1);
  combo->hidePopup();
  f.Key(Qt::Key_Down);  // nothing changed: nothing posted
  EXPECT_EQ(f.ds.State(), dsBrowse);
  EXPECT_EQ(f.StoredName(0), "Name 1");

  f.Key(Qt::Key_F2);
  combo = openCombo();
  ASSERT_NE(combo, nullptr);
  combo->setCurrentIndex(2);
  emit combo->activated(2);  // what choosing from the open list does
  f.Key(Qt::Key_Down);
  EXPECT_EQ(f.StoredName(1), "Beta");

  f.Key(Qt::Key_F2);
  combo = openCombo();
  ASSERT_NE(combo, nullptr);
  combo->lineEdit()->selectAll();
  QTest::keyClicks(combo, "Typed");
  f.Key(Qt::Key_Up);
  EXPECT_EQ(f.StoredName(2), "Typed");
}

TEST(DBGrid, TextTheTableCannotHoldIsRefusedAndNothingIsLost) {
  testing::TScriptedDialogs dialogs;
  GridFixture f(3);
  dialogs.responder.AnswerMessage(mrOk);
  EXPECT_FALSE(f.grid->Model()->setData(f.Cell(0, 1), QString("\u0142ódź"), Qt::EditRole));
  ASSERT_EQ(dialogs.responder.Asked().size(), 1u);
  EXPECT_EQ(dialogs.responder.Asked()[0].type, mtError);
  EXPECT_EQ(f.StoredName(0), "Name 1");
  EXPECT_TRUE(f.grid->Model()->setData(f.Cell(0, 1), QString("\u20ac 5"), Qt::EditRole));
  f.ds.Post();
  EXPECT_EQ(f.StoredName(0), "\x80 5");
  EXPECT_EQ(f.grid->Model()->data(f.Cell(0, 1)).toString(), "\u20ac 5");
}

TEST(DBGrid, AnUntouchedAppendIsDroppedWhenTheGridIsLeft) {
  GridFixture f(3);
  QLineEdit other(&f.window);
  other.move(0, 350);
  other.show();
  f.Key(Qt::Key_End, Qt::ControlModifier);
  f.Key(Qt::Key_Down);  // past the last record: a new one
  EXPECT_EQ(f.ds.State(), dsInsert);
  EXPECT_EQ(f.grid->Model()->headerData(f.grid->View()->currentIndex().row(), Qt::Vertical).toString(), "*");
  other.setFocus();
  EXPECT_EQ(f.ds.State(), dsBrowse);
  EXPECT_EQ(f.ds.Rows().size(), 3u);
}

TEST(DBGrid, CtrlDeleteAsksAndObeys) {
  testing::TScriptedDialogs dialogs;
  GridFixture f(3);
  dialogs.responder.AnswerMessage(mrCancel);
  f.Key(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(f.ds.Rows().size(), 3u);
  dialogs.responder.AnswerMessage(mrOk);
  f.Key(Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(f.ds.Rows().size(), 2u);
  ASSERT_EQ(dialogs.responder.Asked().size(), 2u);
  EXPECT_EQ(dialogs.responder.Asked()[0].text, "Delete record?");
  EXPECT_EQ(dialogs.responder.Asked()[0].type, mtConfirmation);
}

TEST(DBGrid, EventsOfColumnsTitlesKeysAndDoubleClicks) {
  GridFixture f(5);
  std::vector<std::string> log;
  f.grid->SetOnColExit([&] { log.push_back("exit " + std::to_string(f.grid->SelectedIndex())); });
  f.grid->SetOnColEnter([&] { log.push_back("enter " + std::to_string(f.grid->SelectedIndex())); });
  f.grid->SetOnTitleClick([&](TColumn* c) { log.push_back("title " + c->FieldName().toStdString()); });
  f.grid->SetOnDblClick([&] { log.push_back("dblclick"); });
  f.grid->SetOnKeyPress([&](QChar& key) {
    if (key == QLatin1Char('\r')) {
      log.push_back("enter key");
      key = QChar();  // swallowed
    }
  });
  f.Key(Qt::Key_Tab);
  QHeaderView* header = f.grid->View()->horizontalHeader();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionViewportPosition(0) + 5, 5));
  QTest::mouseDClick(f.grid->View()->viewport(), Qt::LeftButton, {},
                     f.grid->View()->visualRect(f.Cell(0, 1)).center());
  f.Key(Qt::Key_Return);
  EXPECT_EQ(f.ds.State(), dsBrowse) << "a swallowed Enter does not start editing";
  EXPECT_EQ(log, (std::vector<std::string>{"exit 0", "enter 1", "title ID", "dblclick", "enter key"}));
}

TEST(DBGrid, ColumnsByFieldWithTitlesWidthsAndVisibility) {
  GridFixture f(3);
  TDBGridColumns& columns = f.grid->Columns();
  columns.Clear();
  TColumn* name = columns.Add();
  name->SetFieldName("Name");
  TColumn* id = columns.Add();
  id->SetFieldName("ID");
  id->SetTitleCaption("Ref");
  id->SetWidth(77);
  EXPECT_EQ(columns.State(), csCustomized);
  QAbstractItemModel* m = f.grid->Model();
  EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), "Name");  // no title: the field name
  EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), "Ref");
  EXPECT_EQ(f.grid->View()->horizontalHeader()->sectionSize(1), 77);
  EXPECT_EQ(m->data(m->index(0, 1), Qt::TextAlignmentRole).toInt() & Qt::AlignRight, Qt::AlignRight);
  name->SetVisible(false);
  EXPECT_EQ(m->columnCount(), 1);
  EXPECT_EQ(m->data(m->index(2, 0)).toString(), "3");
  id->SetReadOnly(true);
  EXPECT_FALSE(m->flags(m->index(0, 0)) & Qt::ItemIsEditable);
  name->SetVisible(true);
  id->SetReadOnly(false);
  // Dragging a title moves the column (the columns keep the order).
  f.grid->View()->horizontalHeader()->moveSection(0, 1);
  EXPECT_EQ(columns[0], id);
  EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), "Ref");
  EXPECT_EQ(f.grid->View()->horizontalHeader()->logicalIndex(0), 0);
  columns.SetState(csDefault);
  EXPECT_EQ(columns.Count(), 2);
}

TEST(DBGrid, RowsAreDrawnWithTheirRecordActiveSoStripesFollowRecordNumbers) {
  GridFixture f(10);
  const QColor stripe(0x20, 0x40, 0x80);
  std::map<int, int> recNoByTop;  // top of the drawn cell -> RecNo seen while drawing it
  f.grid->SetOnDrawColumnCell([&](const QRect& rect, int dataCol, TColumn* column, TGridDrawState state) {
    int recNo = f.grid->DataSource()->DataSet()->RecNo();
    recNoByTop[rect.top()] = recNo;
    if (recNo % 2 == 1) f.grid->Canvas().brush = stripe;
    f.grid->DefaultDrawColumnCell(rect, dataCol, column, state);
  });
  auto check = [&](int firstRecNo) {
    recNoByTop.clear();
    QImage image = f.grid->View()->viewport()->grab().toImage();
    ASSERT_EQ(recNoByTop.size(), 5u);
    int row = 0;
    for (const auto& [top, recNo] : recNoByTop) {
      EXPECT_EQ(recNo, firstRecNo + row) << "row " << row;
      // Right end of the first cell: background only, no text there.
      int x = f.grid->View()->columnWidth(0) - 3;
      QColor pixel = image.pixelColor(x, top + 3);
      EXPECT_EQ(pixel == stripe, recNo % 2 == 1) << "row " << row << " recNo " << recNo;
      ++row;
    }
  };
  check(1);
  for (int i = 0; i < 7; ++i) f.Key(Qt::Key_Down);  // the window scrolls by three: row 0 is record 4
  check(4);
}

}  // namespace
}  // namespace desktop::ui
