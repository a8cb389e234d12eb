// The clipboard rules: the keyboard guard on document panes and the contact
// picture, and "Copy", "Cut" and "Paste" of the main window's popup menu on
// the controls pages register. Controls of pages not built yet are stood in
// for by small widgets registered the same way.
#include <QAction>
#include <QLineEdit>
#include <QTextEdit>
#include <QtTest/QTest>

#include "app/shell/ClipboardGuards.h"
#include "platform/data/DataSource.h"
#include "desktop/ui/DBGrid.h"
#include "desktop/ui/DBImage.h"
#include "desktop/ui/Shell.h"
#include "tests/app/shell/DialogScript.h"
#include "tests/app/shell/ShellFixture.h"

namespace mavrel::test {
namespace {

using desktop::ui::Clipboard;
using desktop::ui::TDBGrid;
using desktop::ui::TPopupMenu;

// The refusal text carries the first name that Started sets, so the two must stay alike.
const std::string kRefusal = "Sorry Mavrel,  You are NOT permitted to Copy or Cut.\r\n\r\nYou may be able to Paste.";

class ClipboardTest : public TShellTest {
 protected:
  // A password "secret" is put on contact 2 for the Password checks. The responder is cleared so
  // questions asked at start-up do not count.
  TMainForm& Started() {
    MakeData();
    KnownOwner();
    SetContact(2, "Password", "secret");
    TMainForm& form = Start(As(1));
    form.UserFirstName = "Mavrel";
    responder_.Clear();
    return form;
  }
  QTextEdit* Pane(TMainForm& form, TClipboardKind kind) {
    // Each pane sits on the Office page with all its text selected, so a permitted copy or cut has
    // something to take.
    auto* pane = new QTextEdit(form.TabOffice);
    pane->setPlainText("controlled text");
    pane->selectAll();
    form.RegisterClipboardControl(pane, kind);
    return pane;
  }
  TDBGrid* Grid(TMainForm& form, platform::data::TDataSource* source, TClipboardKind kind) {
    auto* grid = new TDBGrid(form.TabOffice);
    grid->SetDataSource(source);
    form.RegisterClipboardControl(grid, kind);
    return grid;
  }
  void Select(TDBGrid* grid, const std::string& field) {
    // When several columns match, the last one wins. The assertion stops the test if none does.
    for (int i = 0; i < grid->Columns().Count(); ++i)
      if (grid->Columns()[i]->FieldName().toStdString() == field) grid->SetSelectedIndex(i);
    ASSERT_EQ(grid->SelectedField()->FieldName(), field);
  }
  // Opens PopupMenu1 on `control` and clicks the item with that caption.
  void Popup(TMainForm& form, QWidget* control, const QString& item) {
    // An item is triggered only when its caption matches, so a menu without that item, or an empty
    // one, leaves the clipboard unchanged.
    form.PopupMenu1->SetPopupComponent(control);
    for (QAction* a : form.PopupMenu1->actions())
      if (a->text() == item) a->trigger();
  }
};

TEST_F(ClipboardTest, TheKeyboardGuardOnDocumentPanes) {
  struct TCase {
    const char* name;
    bool admin;
    Qt::Key key;
    Qt::KeyboardModifiers shift;
    bool refused;
    std::string clipboard;  // afterwards
  };
  // Ctrl with C, X, F9 or the numeric-pad 3 is refused with a message. Ctrl with the main-row 3,
  // Ctrl+Shift+C and Ctrl+V pass, and in administrator mode Ctrl+C copies the selection.
  const std::vector<TCase> cases = {
      {"Ctrl+C", false, Qt::Key_C, Qt::ControlModifier, true, "before"},
      {"Ctrl+X", false, Qt::Key_X, Qt::ControlModifier, true, "before"},
      {"Ctrl+F9", false, Qt::Key_F9, Qt::ControlModifier, true, "before"},
      {"Ctrl+numeric-pad 3", false, Qt::Key_3, Qt::ControlModifier | Qt::KeypadModifier, true, "before"},
      {"Ctrl+3 of the main keys", false, Qt::Key_3, Qt::ControlModifier, false, "before"},
      {"Ctrl+Shift+C", false, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier, false, "before"},
      {"Ctrl+V", false, Qt::Key_V, Qt::ControlModifier, false, "before"},
      {"Ctrl+C in administrator mode", true, Qt::Key_C, Qt::ControlModifier, false, "controlled text"},
  };
  TMainForm& form = Started();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    responder_.Clear();
    // A refusal shows one message, which needs an OK.
    if (c.refused) responder_.AnswerMessage(desktop::ui::mrOk);
    form.AdminMode = c.admin ? "y" : "n";
    QTextEdit* pane = Pane(form, TClipboardKind::DocumentPane);
    // The pane is read-only, so a passed Ctrl+V changes neither the pane nor the clipboard.
    pane->setReadOnly(true);  // Ctrl+V then changes nothing
    Clipboard().SetAsText("before");
    QTest::keyClick(pane, c.key, c.shift);
    EXPECT_EQ(Messages(), c.refused ? std::vector<std::string>{kRefusal} : std::vector<std::string>{});
    EXPECT_EQ(Clipboard().AsText().toStdString(), c.clipboard);
    // The pane is deleted each round, so the next case registers a fresh one.
    delete pane;
  }
}

TEST_F(ClipboardTest, ThePictureEmptiesTheClipboardAndCarriesNoCopyingMenuOutsideAdministratorMode) {
  TMainForm& form = Started();
  auto* pix = new desktop::ui::TDBImage(form.TabOffice);
  form.RegisterClipboardControl(pix, TClipboardKind::Picture);
  auto* pane = Pane(form, TClipboardKind::DocumentPane);
  EXPECT_EQ(TPopupMenu::MenuOf(pix), form.PopupMenu2);
  EXPECT_EQ(TPopupMenu::MenuOf(pane), form.PopupMenu2);
  // PopupMenu2 has no items, so outside administrator mode neither control offers a copy.
  EXPECT_TRUE(form.PopupMenu2->actions().isEmpty());

  Clipboard().SetAsText("before");
  // A plain C on the picture empties the clipboard silently.
  QTest::keyClick(pix, Qt::Key_C);
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(Clipboard().AsText().isEmpty());

  form.AdminMode = "y";
  // After AdminMode changes, the menus are assigned again for the new mode. The picture then gets
  // PopupMenu1 and the pane has no menu.
  form.ApplyClipboardMenus();
  EXPECT_EQ(TPopupMenu::MenuOf(pix), form.PopupMenu1);
  EXPECT_EQ(TPopupMenu::MenuOf(pane), nullptr);
  Clipboard().SetAsText("kept");
  QTest::keyClick(pix, Qt::Key_C);
  EXPECT_EQ(Clipboard().AsText().toStdString(), "kept");
}

TEST_F(ClipboardTest, DraggingSelectedTextOutOfAGuardedPaneStartsANewSelectionInstead) {
  TMainForm& form = Started();
  form.PageControl->SetActivePage(form.TabOffice);
  QTextEdit* pane = Pane(form, TClipboardKind::DocumentPane);
  pane->resize(300, 100);
  pane->show();
  // The press lands just past the start of the selected text, where a press could begin a drag.
  const QPoint inside = pane->cursorRect(QTextCursor(pane->document())).center() + QPoint(4, 0);
  QTest::mousePress(pane->viewport(), Qt::LeftButton, {}, inside);
  QTest::mouseRelease(pane->viewport(), Qt::LeftButton, {}, inside);
  // Outside administrator mode the press and release replace the selection with an empty one
  // instead of dragging it.
  EXPECT_FALSE(pane->textCursor().hasSelection());
  form.AdminMode = "y";
  pane->selectAll();
  QTest::mousePress(pane->viewport(), Qt::LeftButton, {}, inside);
  EXPECT_TRUE(pane->textCursor().hasSelection()) << "in administrator mode the press may start a drag";
  QTest::mouseRelease(pane->viewport(), Qt::LeftButton, {}, inside);
}

TEST_F(ClipboardTest, PopupItemsOnGridCells) {
  TMainForm& form = Started();
  TMainData& d = form.Data();
  TDBGrid* names = Grid(form, d.NamesSource, TClipboardKind::ContactGrid);
  // Contact 2 becomes the grid's current record, so each cell copied or cut below is one of its
  // fields.
  ASSERT_TRUE(d.Names->Locate("Ref", platform::data::TVariant(2), {}));
  EXPECT_EQ(TPopupMenu::MenuOf(names), form.PopupMenu1);

  Select(names, "Surname");
  Popup(form, names, "Copy");
  // Copy puts the surname of contact 2 on the clipboard.
  EXPECT_EQ(Clipboard().AsText().toStdString(), "Brennan");

  Select(names, "Password");
  // Password is never copied or cut: the clipboard and the stored password both stay as they were.
  for (const char* item : {"Copy", "Cut"}) {
    Clipboard().SetAsText("before");
    Popup(form, names, item);
    EXPECT_EQ(Clipboard().AsText().toStdString(), "before") << item;
  }
  EXPECT_EQ(Contact(2, "Password"), "secret");

  Select(names, "Company");
  // Cut moves the company to the clipboard and posts an empty value, and Paste posts the clipboard
  // text back. The query returns to browse both times.
  Popup(form, names, "Cut");
  EXPECT_EQ(Clipboard().AsText().toStdString(), "Corvane Works");
  EXPECT_EQ(Contact(2, "Company"), "");
  Clipboard().SetAsText("Acme");
  Popup(form, names, "Paste");
  EXPECT_EQ(Contact(2, "Company"), "Acme");
  EXPECT_EQ(d.Names->State(), platform::data::dsBrowse);

  // A required field refuses the empty value: the error is shown, the edit stays.
  responder_.AnswerMessage(desktop::ui::mrOk);
  Select(names, "Surname");
  Popup(form, names, "Cut");
  EXPECT_TRUE(AskedError());
  EXPECT_EQ(d.Names->State(), platform::data::dsEdit);
  d.Names->Cancel();
  EXPECT_EQ(Contact(2, "Surname"), "Brennan");

  // A register grid copies only in administrator mode; outside it has no menu.
  TDBGrid* register_ = Grid(form, d.NamesSource, TClipboardKind::RegisterGrid);
  // A register grid gets the empty PopupMenu2 outside administrator mode, so Copy does nothing
  // until the menus are reapplied.
  EXPECT_EQ(TPopupMenu::MenuOf(register_), form.PopupMenu2);
  Select(register_, "Surname");
  Clipboard().SetAsText("before");
  Popup(form, register_, "Copy");
  EXPECT_EQ(Clipboard().AsText().toStdString(), "before");
  form.AdminMode = "y";
  form.ApplyClipboardMenus();
  EXPECT_EQ(TPopupMenu::MenuOf(register_), form.PopupMenu1);
  Popup(form, register_, "Copy");
  EXPECT_EQ(Clipboard().AsText().toStdString(), "Brennan");

  // The diary grid copies only while it shows the Diary table, not a search.
  platform::data::TDataSource searchSource;
  // A diary grid showing the search query refuses Copy. Bound to the Diary table's source, it
  // copies.
  searchSource.SetDataSet(d.DiaryQ);
  TDBGrid* diary = Grid(form, &searchSource, TClipboardKind::DiaryGrid);
  Clipboard().SetAsText("before");
  Popup(form, diary, "Copy");
  EXPECT_EQ(Clipboard().AsText().toStdString(), "before");
  diary->SetDataSource(d.DiarySource);
  Popup(form, diary, "Copy");
  EXPECT_NE(Clipboard().AsText().toStdString(), "before");
  delete diary;
}

TEST_F(ClipboardTest, PopupItemsOnTexts) {
  TMainForm& form = Started();
  auto* filter = new QLineEdit("Brennan", form.TabOffice);
  form.RegisterClipboardControl(filter, TClipboardKind::FilterText);
  filter->selectAll();
  // Cut on a filter text copies the selection but leaves the text in place.
  Popup(form, filter, "Cut");
  EXPECT_EQ(Clipboard().AsText().toStdString(), "Brennan");
  EXPECT_EQ(filter->text().toStdString(), "Brennan");

  auto* notes = new QTextEdit(form.TabOffice);
  notes->setPlainText("note");
  form.RegisterClipboardControl(notes, TClipboardKind::Text);
  notes->selectAll();
  // A plain text control cuts for real, and Paste puts the clipboard text back.
  Popup(form, notes, "Cut");
  EXPECT_EQ(Clipboard().AsText().toStdString(), "note");
  EXPECT_TRUE(notes->toPlainText().isEmpty());
  Popup(form, notes, "Paste");
  EXPECT_EQ(notes->toPlainText().toStdString(), "note");

  // The review document copies and pastes in administrator mode only, and never cuts.
  QTextEdit* review = Pane(form, TClipboardKind::ReviewPane);
  // The review pane carries PopupMenu1 even outside administrator mode, yet Copy does nothing
  // there.
  EXPECT_EQ(TPopupMenu::MenuOf(review), form.PopupMenu1);
  Clipboard().SetAsText("before");
  Popup(form, review, "Copy");
  EXPECT_EQ(Clipboard().AsText().toStdString(), "before");
  form.AdminMode = "y";
  // In administrator mode Cut still leaves the text, and only Copy reaches the clipboard.
  Popup(form, review, "Cut");
  EXPECT_EQ(review->toPlainText().toStdString(), "controlled text");
  Popup(form, review, "Copy");
  EXPECT_EQ(Clipboard().AsText().toStdString(), "controlled text");
}

}  // namespace
}  // namespace mavrel::test
