// Every editable data-aware control on a dataset that refuses the edit at
// each of its steps (the first keystroke, the post, a Refresh with the edit
// pending, a move to another record), driven through the widgets with boxes
// that run their own modal event loop and take the focus, as real ones do.
// Expected each time: one message, no crash, and the control back on the
// stored value (a refused start) or still holding what was typed (a refused
// post), which a second try then stores, or which a cancel then drops: the
// control shows the stored value again, not what the refused post held.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <memory>

#include "platform/data/DataSource.h"
#include "desktop/ui/DBEdit.h"
#include "desktop/ui/DBGrid.h"
#include "desktop/ui/DBImage.h"
#include "desktop/ui/DBMemo.h"
#include "desktop/ui/DBNavigator.h"
#include "desktop/ui/DBRichEdit.h"
#include "desktop/ui/Guard.h"
#include "tests/desktop/ui/support/ScriptedDialogs.h"
#include "tests/desktop/ui/support/VectorDataSet.h"

namespace desktop::ui {
namespace {

using platform::data::dsBrowse;
using platform::data::dsEdit;
using platform::data::TVariant;

// A one-colour picture as the image field stores it.
std::string PictureBytes(Qt::GlobalColor color) {
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(color);
  const QByteArray bytes = TDBImage::BitmapBytes(image);
  return {bytes.constData(), static_cast<size_t>(bytes.size())};
}

// Record i's stored picture: red, green, blue.
Qt::GlobalColor StoredColor(int record) {
  const Qt::GlobalColor colors[] = {Qt::red, Qt::green, Qt::blue};
  return colors[(record - 1) % 3];
}

// A window with a navigator and one control under test on three records.
class TRig {
 public:
  TRig() {
    ds.AddColumn("ID", platform::data::ftInteger);
    ds.AddColumn("Name", platform::data::ftString, 20);
    ds.AddColumn("Notes", platform::data::ftMemo);
    ds.AddColumn("Doc", platform::data::ftFmtMemo);
    ds.AddColumn("Pix", platform::data::ftGraphic);
    ds.Open();
    for (int i = 1; i <= 3; ++i) {
      const std::string n = std::to_string(i);
      ds.AppendRecord({TVariant(i), TVariant("Name " + n), TVariant("Note " + n), TVariant("Doc " + n),
                       TVariant(PictureBytes(StoredColor(i)))});
    }
    ds.First();
    source.SetDataSet(&ds);
    nav = new TDBNavigator(&window);
    nav->SetDataSource(&source);
    nav->setGeometry(0, 0, 300, 30);
    window.resize(420, 300);
    window.show();
    QApplication::setActiveWindow(&window);
  }
  ~TRig() { ds.Close(); }

  void Click(TNavigateBtn button) { QTest::mouseClick(nav->Button(button), Qt::LeftButton); }
  std::string Stored(const std::string& field) {
    ds.CheckBrowseMode();
    return ds.FieldByName(field)->AsString();
  }

  testing::TVectorDataSet ds;
  platform::data::TDataSource source;
  QWidget window;
  TDBNavigator* nav;
};

// One kind of control: how it is built, typed into, read and moved off.
struct TControlKind {
  const char* name;
  const char* field;
  std::function<QWidget*(TRig&)> build;
  // Text as the control shows it now.
  std::function<QString(TRig&, QWidget*)> shown;
  // Moves to the next record as the control's user would.
  std::function<void(TRig&, QWidget*)> move;
};

QLineEdit* OpenCellEditor(QWidget* control) {
  auto* grid = static_cast<TDBGrid*>(control);
  for (QLineEdit* e : grid->View()->findChildren<QLineEdit*>())
    if (e->isVisible()) return e;
  return nullptr;
}

TDBGrid* GridOn(TRig& rig, bool pickList) {
  auto* grid = new TDBGrid(&rig.window);
  grid->setGeometry(0, 40, 400, 200);
  grid->SetDataSource(&rig.source);
  grid->Columns().ColumnOf("Notes")->SetVisible(false);
  grid->Columns().ColumnOf("Doc")->SetVisible(false);
  grid->Columns().ColumnOf("Pix")->SetVisible(false);
  if (pickList) grid->Columns().ColumnOf("Name")->SetPickList({"Alpha", "Beta"});
  grid->show();
  grid->setFocus();
  grid->SetSelectedIndex(1);
  return grid;
}

QString CellShown(TRig&, QWidget* control) {
  if (QLineEdit* e = OpenCellEditor(control)) return e->text();
  auto* grid = static_cast<TDBGrid*>(control);
  return grid->Model()->data(grid->View()->currentIndex()).toString();
}

template <class T>
T* On(TRig& rig, const char* field) {
  auto* c = new T(&rig.window);
  c->SetDataSource(&rig.source);
  c->SetDataField(field);
  c->setGeometry(0, 40, 300, 100);
  c->show();
  c->setFocus();
  return c;
}

const std::vector<TControlKind>& Kinds() {
  static const std::vector<TControlKind> kinds = {
      {"grid cell", "Name", [](TRig& r) -> QWidget* { return GridOn(r, false); }, CellShown,
       [](TRig&, QWidget*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down); }},
      {"grid pick-list cell", "Name", [](TRig& r) -> QWidget* { return GridOn(r, true); }, CellShown,
       [](TRig&, QWidget*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down); }},
      {"edit", "Name", [](TRig& r) -> QWidget* { return On<TDBEdit>(r, "Name"); },
       [](TRig&, QWidget* c) { return static_cast<TDBEdit*>(c)->text(); },
       [](TRig& r, QWidget*) { r.Click(nbNext); }},
      {"combo box", "Name",
       [](TRig& r) -> QWidget* {
         auto* combo = On<TDBComboBox>(r, "Name");
         combo->addItems({"Alpha", "Beta"});
         r.ds.Refresh();
         return combo;
       },
       [](TRig&, QWidget* c) { return static_cast<TDBComboBox*>(c)->Text(); },
       [](TRig& r, QWidget*) { r.Click(nbNext); }},
      {"memo", "Notes", [](TRig& r) -> QWidget* { return On<TDBMemo>(r, "Notes"); },
       [](TRig&, QWidget* c) { return static_cast<TDBMemo*>(c)->Text(); },
       [](TRig& r, QWidget*) { r.Click(nbNext); }},
      {"rich edit", "Doc", [](TRig& r) -> QWidget* { return On<TDBRichEdit>(r, "Doc"); },
       [](TRig&, QWidget* c) { return static_cast<TDBRichEdit*>(c)->toPlainText(); },
       [](TRig& r, QWidget*) { r.Click(nbNext); }},
  };
  return kinds;
}

// Types into the control as a user does: into whatever holds the focus,
// replacing the text (the grid's cell editor opens on the first key and
// selects its text; the other controls are cleared first).
void TypeInto(QWidget* control, const QString& text) {
  if (qobject_cast<TDBGrid*>(control) == nullptr) {
    QWidget* focus = QApplication::focusWidget();
    if (auto* combo = qobject_cast<QComboBox*>(focus)) {
      combo->lineEdit()->selectAll();
    } else {
      QMetaObject::invokeMethod(focus, "selectAll");
    }
  }
  for (QChar ch : text) QTest::keyClick(QApplication::focusWidget(), ch.toLatin1());
}

enum class TStep { FirstKey, Post, Refresh, Move, PostThenCancel };

struct TStepCase {
  const char* name;
  TStep step;
};

const TStepCase kSteps[] = {
    {"first keystroke", TStep::FirstKey},
    {"post", TStep::Post},
    {"refresh with the edit pending", TStep::Refresh},
    {"move to another record", TStep::Move},
    {"post, then the edit cancelled", TStep::PostThenCancel},
};

TEST(EditErrors, EveryControlSurvivesARefusalAtEveryStepWithOneMessage) {
  for (const TControlKind& kind : Kinds()) {
    for (const TStepCase& step : kSteps) {
      SCOPED_TRACE(std::string(kind.name) + " / " + step.name);
      testing::TScriptedDialogs dialogs;
      dialogs.responder.SetModalLoop(true);
      TRig rig;
      QWidget* control = kind.build(rig);
      QCoreApplication::processEvents();
      const std::string stored = rig.ds.FieldByName(kind.field)->AsString();
      const QString storedShown = kind.shown(rig, control);
      dialogs.responder.AnswerMessage(mrOk);
      if (step.step == TStep::FirstKey) {
        // A record locked or changed elsewhere stays so: every try is refused.
        rig.ds.failEdit = 1000;
        TypeInto(control, "Z");
        QCoreApplication::processEvents();
        rig.ds.failEdit = 0;
        EXPECT_EQ(rig.ds.State(), dsBrowse);
        EXPECT_EQ(kind.shown(rig, control), storedShown) << "back to the stored value";
        EXPECT_EQ(rig.Stored(kind.field), stored);
      } else {
        TypeInto(control, "Zed");
        ASSERT_EQ(rig.ds.State(), dsEdit);
        rig.ds.failPost = 1000;
        switch (step.step) {
          case TStep::Post:
          case TStep::PostThenCancel: rig.Click(nbPost); break;
          case TStep::Refresh: rig.Click(nbRefresh); break;
          default: kind.move(rig, control); break;
        }
        QCoreApplication::processEvents();
        rig.ds.failPost = 0;
        EXPECT_EQ(rig.ds.State(), dsEdit) << "the edit stays for a retry";
        EXPECT_EQ(rig.ds.RecNo(), 1);
        // (A pick list's editor opens without selecting its text.)
        EXPECT_TRUE(kind.shown(rig, control).trimmed().endsWith("Zed")) << "what was typed is kept";
        if (step.step == TStep::PostThenCancel) {
          rig.Click(nbCancel);
          QCoreApplication::processEvents();
          EXPECT_EQ(rig.ds.State(), dsBrowse);
          EXPECT_EQ(kind.shown(rig, control), storedShown) << "the stored value shown again";
          EXPECT_EQ(rig.Stored(kind.field), stored);
          EXPECT_EQ(dialogs.responder.Asked().size(), 1u) << "one message";
          continue;
        }
        rig.Click(nbPost);
        EXPECT_EQ(rig.ds.State(), dsBrowse);
        EXPECT_NE(rig.Stored(kind.field).find("Zed"), std::string::npos) << rig.Stored(kind.field);
      }
      EXPECT_EQ(dialogs.responder.Asked().size(), 1u) << "one message";
      for (const TAsked& asked : dialogs.responder.Asked()) SCOPED_TRACE(asked.text.toStdString());
      EXPECT_TRUE(control->isVisible());
    }
  }
}

// Controls nobody types into: the picture box, changed by the program (a
// paste, a dropped file), and a label showing a field the program changes.
struct TShownKind {
  const char* name;
  const char* field;
  std::function<QWidget*(TRig&)> build;
  // The change, made as the program makes it (a refusal goes to the guard).
  std::function<void(TRig&, QWidget*)> change;
  std::function<QString(QWidget*)> shown;
};

QString PictureShown(QWidget* control) {
  auto* image = static_cast<TDBImage*>(control);
  const QPixmap pixmap = image->pixmap();
  if (image->Picture().isNull() || pixmap.isNull()) return "none";
  // What the box paints, and what it holds, must agree.
  const QString painted = pixmap.toImage().pixelColor(0, 0).name();
  const QString held = image->Picture().pixelColor(0, 0).name();
  return painted == held ? painted : painted + " painted, " + held + " held";
}

const std::vector<TShownKind>& ShownKinds() {
  static const std::vector<TShownKind> kinds = {
      {"picture box", "Pix", [](TRig& r) -> QWidget* { return On<TDBImage>(r, "Pix"); },
       [](TRig&, QWidget* c) {
         QImage yellow(4, 3, QImage::Format_RGB32);
         yellow.fill(Qt::yellow);
         Guarded([&] { static_cast<TDBImage*>(c)->SetPicture(yellow); });
       },
       PictureShown},
      {"label", "Name", [](TRig& r) -> QWidget* { return On<TDBText>(r, "Name"); },
       [](TRig& r, QWidget*) {
         Guarded([&] {
           r.ds.Edit();
           r.ds.FieldByName("Name")->SetAsString("Zed");
         });
       },
       [](QWidget* c) { return static_cast<TDBText*>(c)->text(); }},
  };
  return kinds;
}

TEST(EditErrors, ControlsNobodyTypesIntoShowTheStoredValueAfterEveryRefusal) {
  const QString yellow = QColor(Qt::yellow).name();
  for (const TShownKind& kind : ShownKinds()) {
    for (const TStepCase& step : kSteps) {
      SCOPED_TRACE(std::string(kind.name) + " / " + step.name);
      testing::TScriptedDialogs dialogs;
      dialogs.responder.SetModalLoop(true);
      TRig rig;
      QWidget* control = kind.build(rig);
      QCoreApplication::processEvents();
      const std::string stored = rig.ds.FieldByName(kind.field)->AsString();
      const QString storedShown = kind.shown(control);
      ASSERT_NE(storedShown, "none");
      const QString changed = std::string(kind.field) == "Pix" ? yellow : "Zed";
      dialogs.responder.AnswerMessage(mrOk);
      if (step.step == TStep::FirstKey) {
        rig.ds.failEdit = 1000;
        kind.change(rig, control);
        QCoreApplication::processEvents();
        rig.ds.failEdit = 0;
        EXPECT_EQ(rig.ds.State(), dsBrowse);
        EXPECT_EQ(kind.shown(control), storedShown) << "back to the stored value";
        EXPECT_EQ(rig.Stored(kind.field), stored);
      } else {
        kind.change(rig, control);
        ASSERT_EQ(rig.ds.State(), dsEdit);
        EXPECT_EQ(kind.shown(control), changed);
        rig.ds.failPost = 1000;
        switch (step.step) {
          case TStep::Post:
          case TStep::PostThenCancel: rig.Click(nbPost); break;
          case TStep::Refresh: rig.Click(nbRefresh); break;
          default: rig.Click(nbNext); break;
        }
        QCoreApplication::processEvents();
        rig.ds.failPost = 0;
        EXPECT_EQ(rig.ds.State(), dsEdit) << "the edit stays for a retry";
        EXPECT_EQ(rig.ds.RecNo(), 1);
        EXPECT_EQ(kind.shown(control), changed) << "the change is kept";
        if (step.step == TStep::PostThenCancel) {
          rig.Click(nbCancel);
          QCoreApplication::processEvents();
          EXPECT_EQ(rig.ds.State(), dsBrowse);
          EXPECT_EQ(kind.shown(control), storedShown) << "the stored value shown again";
          EXPECT_EQ(rig.Stored(kind.field), stored);
        } else {
          rig.Click(nbPost);
          EXPECT_EQ(rig.ds.State(), dsBrowse);
          EXPECT_NE(rig.Stored(kind.field), stored) << "the retry stores the change";
          EXPECT_EQ(kind.shown(control), changed);
        }
      }
      EXPECT_EQ(dialogs.responder.Asked().size(), 1u) << "one message";
      // The next record shows its own value, not the one left on screen.
      rig.Click(nbNext);
      QCoreApplication::processEvents();
      EXPECT_EQ(kind.shown(control),
                std::string(kind.field) == "Pix" ? QColor(StoredColor(2)).name() : QString("Name 2"));
    }
  }
}

}  // namespace
}  // namespace desktop::ui
