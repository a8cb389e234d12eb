// The register page: its controls and the handlers that run while the user
// browses it (status view, new record, record scroll, period code, pane).
#include "app/documents/RegisterPage.h"

#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "app/documents/DocumentPages.h"
#include "app/documents/DocumentWindows.h"
#include "app/documents/FormsOpener.h"
#include "app/documents/StatusView.h"
#include "app/shell/ClipboardGuards.h"
#include "app/shell/MainForm.h"
#include "db/base/EngineErrors.h"
#include "platform/data/DateTime.h"
#include "platform/data/Field.h"
#include "desktop/ui/AnimatedControls.h"
#include "desktop/ui/Colors.h"
#include "desktop/ui/DBGrid.h"
#include "desktop/ui/DBMemo.h"
#include "desktop/ui/DBNavigator.h"
#include "desktop/ui/DBRichEdit.h"
#include "desktop/ui/GradientControls.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/PageControl.h"
#include "desktop/ui/Responder.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel::documents {

using platform::data::TDataSet;
using platform::data::TField;
using namespace desktop::ui;

namespace {

// Converts the spec's std::string values into QString for the widgets.
QString Str(const std::string& s) { return QString::fromStdString(s); }

// Returns the same pointer it was given, so a widget can be created, named and assigned in one
// expression.
template <class W>
W* Named(W* widget, const std::string& name) {
  widget->setObjectName(Str(name));
  return widget;
}

// The label starts red and blinking. Callers hide it until a rule or SetFlag shows it.
TBlinkingLabel* Blinking(QWidget* parent, const QString& text, const QString& hint, const std::string& name) {
  auto* label = Named(new TBlinkingLabel(text, parent), name);
  label->setToolTip(hint);
  label->SetTextColor(Qt::red);
  label->SetBlinking(true);
  return label;
}

}  // namespace

// Forgets the dataset when it is freed.
class TRegisterPage::TFreeWatch : public platform::data::TComponent {
 public:
  // Registers for the dataset's free notification. Once the dataset is freed, page_.dataSet_
  // becomes null.
  explicit TFreeWatch(TRegisterPage& page) : page_(page) { FreeNotification(page.dataSet_); }

 protected:
  // The base call comes first so the component keeps its own bookkeeping. Only the removal of this
  // exact dataset clears the pointer.
  void Notification(TComponent* component, platform::data::TOperation operation) override {
    TComponent::Notification(component, operation);
    if (operation == platform::data::TOperation::opRemove && component == page_.dataSet_) page_.dataSet_ = nullptr;
  }

 private:
  TRegisterPage& page_;
};

// Defined here, where TFreeWatch is a complete type, so the unique_ptr that holds it can be
// destroyed.
TRegisterPage::~TRegisterPage() = default;

// The order matters. The watch exists before anything uses the dataset. Build creates the widgets
// that the hooks touch, and InstallCycle runs last because it wires buttons that Build created.
TRegisterPage::TRegisterPage(TDocumentPages& pages, TMainForm& form, const TRegisterSpec& spec, TAppQuery* dataSet,
                             platform::data::TDataSource* source, TTabSheet* sheet)
    : QObject(sheet), pages_(pages), form_(form), spec_(spec), dataSet_(dataSet), sheet_(sheet) {
  // The object name is the spec's name plus "Page".
  setObjectName(Str(spec.Name) + "Page");
  watch_ = std::make_unique<TFreeWatch>(*this);
  Build(source);
  sheet_->SetOnShow([this] { Guarded([this] { Show(); }); });
  sheet_->SetOnExit([this] { Guarded([this] { Exit(); }); });
  dataSet_->SetAfterScroll([this](TDataSet*) { AfterScroll(); });
  // A Refresh brings the record as another workstation left it (approved,
  // made obsolete) without a scroll: its buttons follow it all the same.
  dataSet_->SetAfterRefresh([this](TDataSet*) { AfterScroll(); });
  // The before-scroll hook exists only for registers with a date field, since the period stamp
  // needs one.
  if (!spec_.DateField.empty()) dataSet_->SetBeforeScroll([this](TDataSet*) { BeforeScroll(); });
  if (spec_.NewRecordDefaults) dataSet_->SetOnNewRecord([this](TDataSet*) { NewRecordDefaults(); });
  InstallCycle();
}

void TRegisterPage::Build(platform::data::TDataSource* source) {
  auto* layout = new QVBoxLayout(sheet_);
  layout->setContentsMargins(4, 4, 4, 4);
  Head = Named(new TGradientPanel(sheet_), spec_.Head);
  auto* headLayout = new QHBoxLayout(Head);
  Header = Named(new QLabel(Str(spec_.Heading), Head), spec_.Head + "Label");
  QFont headFont("Georgia", 14);
  headFont.setBold(true);
  Header->setFont(headFont);
  headLayout->addWidget(Header);
  headLayout->addStretch();
  // The gradient head is hidden when the spec has no heading text.
  Head->setVisible(!spec_.Heading.empty());
  layout->addWidget(Head);

  auto* top = new QHBoxLayout;
  Toggle = Named(new QCheckBox(Str(spec_.TickedCaption), sheet_), spec_.Toggle);
  Toggle->setChecked(true);
  Toggle->setAutoFillBackground(true);
  // The initial colour for the ticked view; TogClick replaces it with the view's own colour.
  SetToggleColor(ToQColor(clLime));
  QObject::connect(Toggle, &QCheckBox::clicked, this, Guard([this] { TogClick(); }));
  top->addWidget(Toggle);

  Combo = Named(new QComboBox(sheet_), spec_.Combo);
  // With no sort labels, the combo is editable and orders are typed. With labels, it offers a
  // fixed list chosen by index.
  if (spec_.SortLabels.empty()) {
    Combo->setEditable(true);
    Combo->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string& item : spec_.SortItems) Combo->addItem(Str(item));
    Combo->setCurrentText(Str(spec_.SortStart));
    // Typed orders take effect when the typing ends, not at every key.
    QObject::connect(Combo->lineEdit(), &QLineEdit::editingFinished, this, Guard([this] {
                       // Compared with the "appliedSort" property that TogClick stores, so leaving
                       // the field without changing the text does not re-run the query.
                       if (!Gone() && Combo->currentText() != Combo->property("appliedSort").toString())
                         TogClick();
                     }));
  } else {
    for (const std::string& item : spec_.SortLabels) Combo->addItem(Str(item));
    Combo->setCurrentIndex(spec_.SortStartIndex);
  }
  Combo->setMinimumContentsLength(28);
  // activated fires on every pick, including a pick of the same item, so each pick re-runs the
  // query.
  QObject::connect(Combo, &QComboBox::activated, this, Guard([this] { TogClick(); }));
  top->addWidget(Combo);

  // Hidden at first; SetFlag shows it and makes it blink when the result is not live.
  Flag = Blinking(sheet_, "Edits Disabled", "Flashing :=  Edits will NOT be saved.", spec_.Flag);
  Flag->setVisible(false);
  top->addWidget(Flag);
  Navigator = Named(new TDBNavigator(sheet_), spec_.Navigator);
  Navigator->SetDataSource(source);
  top->addWidget(Navigator);
  ReportCombo = Named(new QComboBox(sheet_), spec_.ReportCombo);
  top->addWidget(ReportCombo);
  BuildReports();
  top->addStretch();
  layout->addLayout(top);

  Grid = Named(new TDBGrid(sheet_), spec_.Grid);
  Grid->SetDataSource(source);
  BuildColumns();
  // A stretch of 3 against the pane's 2 gives the grid three fifths of the spare height when a
  // pane exists.
  layout->addWidget(Grid, 3);

  auto* buttons = new QHBoxLayout;
  auto button = [&](const QString& caption, const std::string& name) {
    auto* b = Named(new QPushButton(caption, sheet_), name);
    buttons->addWidget(b);
    return b;
  };
  // The review widgets exist only for document registers. Their uses are guarded by
  // spec_.Document, by a null check, or by wiring that skips a null button.
  if (spec_.Document) {
    ReviewersBtn = button("Reviewers", spec_.ReviewersButton);
    ReviewersLabel = Blinking(sheet_, "Assign Reviewers", "Before clicking, Filter Client Grid to show Reviewers.",
                              spec_.ReviewersLabel);
    buttons->addWidget(ReviewersLabel);
    ReviewBtn = button("Review", spec_.ReviewButton);
    ReviewLabel = Blinking(sheet_, "Review", "Document is ready to be Reviewed by you.", spec_.ReviewLabel);
    buttons->addWidget(ReviewLabel);
    ReviewersBtn->setVisible(false);
    ReviewBtn->setVisible(false);
    ReviewLabel->setVisible(false);
  }
  // Without HasApprove, ApproveBtn stays null.
  if (spec_.HasApprove) ApproveBtn = button("Approve", spec_.Approve);
  // Replicate and Obsolete are created for every register. Replicate starts hidden; Obsolete stays
  // visible until a scroll decision or HideCycle hides it.
  ReplicateBtn = button("Replicate", spec_.Replicate);
  ReplicateBtn->setVisible(false);
  ObsoleteBtn = button("Obsolete", spec_.Obsolete);
  if (spec_.Register == TRegister::Forms) {
    OpenerBtn = button("Open Form", "OpenerBtn");
    OpenerBtn->setToolTip("Open this form's file from the Forms folder.");
    QObject::connect(OpenerBtn, &QPushButton::clicked, this, Guard([this] { OpenerBtnClick(); }));
  }
  if (spec_.Register == TRegister::MR) {
    MRfontBtn = button("Font", "MRfontBtn");
    QObject::connect(MRfontBtn, &QPushButton::clicked, this, Guard([this] { MRfontBtnClick(); }));
    // The minutes printout, in every mode: the launcher refuses the grades
    // below senior management itself.
    PrintMR = button("Print ", "PrintMR");
    PrintMR->setToolTip("Preview / Print the current record.");
    QObject::connect(PrintMR, &QPushButton::clicked, this, Guard([this] {
                       if (!Gone()) form_.LaunchReport("PrintMR");
                     }));
  }
  buttons->addStretch();
  layout->addLayout(buttons);

  // Both pane kinds bind to the "Doc" field. Any other kind leaves Pane null, and no pane is
  // added.
  if (spec_.Pane == TPaneKind::RichText) {
    RichPane = Named(new TDBRichEdit(sheet_), spec_.PaneName);
    RichPane->SetDataSource(source);
    RichPane->SetDataField("Doc");
    Pane = RichPane;
  } else if (spec_.Pane == TPaneKind::PlainMemo) {
    MemoPane = Named(new TDBMemo(sheet_), spec_.PaneName);
    MemoPane->SetDataSource(source);
    MemoPane->SetDataField("Doc");
    Pane = MemoPane;
  }
  const bool review = spec_.Register == TRegister::MR;
  // Grids and panes of the MR register get the review clipboard kinds; other registers get the
  // register and document kinds.
  form_.RegisterClipboardControl(Grid, review ? TClipboardKind::ReviewGrid : TClipboardKind::RegisterGrid);
  // The import/export register's memo is no controlled document: its keys stay free.
  if (Pane != nullptr && spec_.Register != TRegister::IE)
    form_.RegisterClipboardControl(Pane, review ? TClipboardKind::ReviewPane : TClipboardKind::DocumentPane);
  // The filter goes on the viewport because a scroll area receives its mouse events there.
  if (Pane != nullptr) {
    layout->addWidget(Pane, 2);
    // The review minutes have no window of their own: a double click there
    // only selects a word, as in any editor.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(Pane); area != nullptr && spec_.Register != TRegister::MR)
      area->viewport()->installEventFilter(this);
  }
}

// Adds one grid column per spec column. The title is set only when given, and the pick list is set
// even when it is empty.
void TRegisterPage::BuildColumns() {
  for (const TGridColumn& c : spec_.Columns) {
    TColumn* column = Grid->Columns().Add();
    column->SetFieldName(Str(c.Field));
    if (!c.Title.empty()) column->SetTitleCaption(Str(c.Title));
    QStringList values;
    for (const std::string& v : c.PickList) values << Str(v);
    column->SetPickList(values);
  }
}

// Installed only on the pane's viewport. A double click is consumed (true), so the editor does not
// also act on it. Once the page is Gone(), the click passes through to the editor.
bool TRegisterPage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick && !Gone()) {
    Guarded([this] { PaneDblClick(); });
    return true;
  }
  return QObject::eventFilter(watched, event);
}

// The page counts as active only while the form's page control shows this sheet.
bool TRegisterPage::Active() const { return form_.PageControl->ActivePage() == sheet_; }

// A closed or empty dataset gives a default state. A missing text field gives an empty string, and
// a missing or null number gives 0: a null Need reads as 0.
TRecordState TRegisterPage::Record() const {
  TRecordState r;
  if (!dataSet_->Active() || dataSet_->IsEmpty()) return r;
  auto text = [&](const char* name) {
    TField* f = dataSet_->FindField(name);
    return f != nullptr ? FromAnsi(f->AsString()) : QString();
  };
  auto number = [&](const char* name) {
    TField* f = dataSet_->FindField(name);
    return f != nullptr && !f->IsNull() ? static_cast<int>(f->AsInteger()) : 0;
  };
  r.Status = text("Status");
  r.Reviewer = text("Reviewer");
  r.Reviewed = text("Reviewed");
  r.MO = text("MO");
  r.Tipe = text("Tipe");
  r.Need = number("Need");
  r.Done = number("Done");
  r.Grade = number("Grade");
  r.Level = number("Level");
  r.Dept = number("Dept");
  return r;
}

// Only an edit is posted. A record being inserted is left alone.
void TRegisterPage::PostEdit() {
  if (dataSet_->Active() && dataSet_->State() == platform::data::dsEdit) dataSet_->Post();
}

// Sets both the palette and a style sheet so the colour shows whichever style is in use.
void TRegisterPage::SetToggleColor(const QColor& color) {
  QPalette pal = Toggle->palette();
  pal.setColor(QPalette::Window, color);
  Toggle->setPalette(pal);
  // Styles may ignore the palette's window colour on a check box.
  Toggle->setStyleSheet("QCheckBox { background-color: " + color.name() + "; padding: 2px 6px; }");
}

// The blinking follows the visibility, so a hidden flag does not keep blinking.
void TRegisterPage::SetFlag(bool shown) {
  Flag->setVisible(shown);
  Flag->SetBlinking(shown);
}

// Null buttons (registers without review or approval) are skipped.
void TRegisterPage::HideCycle() {
  for (QWidget* w : std::initializer_list<QWidget*>{ApproveBtn, ReviewBtn, ReviewLabel, ReviewersBtn, ReviewersLabel,
                                                    ReplicateBtn, ObsoleteBtn})
    if (w != nullptr) w->setVisible(false);
}

// appliedSort is stored before the order is checked, so a rejected typed order is not retried when
// editing ends unless the text changes. A rejected order puts the tick back to lastChecked_ and
// leaves the query as it was.
void TRegisterPage::TogClick() {
  if (Gone()) return;
  // A pending edit is kept whatever the order; a record being inserted is
  // left to the close, which drops it.
  PostEdit();
  const TStatusView view(spec_);
  Combo->setProperty("appliedSort", Combo->currentText());
  const TSortCheck order = view.OrderFor(Combo->currentText(), Combo->currentIndex());
  if (!order.Ok) {
    Toggle->setChecked(lastChecked_);
    InformationBox(order.Message);
    return;
  }
  // The view derives the tick, caption and colour from administrator mode and the current tick.
  const TViewState v = view.View(form_.AdminMode == "y", Toggle->isChecked());
  Toggle->setChecked(v.Checked);
  Toggle->setText(v.Caption);
  SetToggleColor(v.Color);
  lastChecked_ = v.Checked;
  dataSet_->Close();
  dataSet_->SetSQLText(TStatusView::SqlText(v.Statement, order.Order));
  dataSet_->Open();
  // A view with no rows hides every cycle button here.
  if (dataSet_->IsEmpty()) HideCycle();
  SetFlag(!dataSet_->IsResultLive());
  Grid->setFocus();
}

// Skipped while the toggle's caption reads "Current".
void TRegisterPage::NewRecordDefaults() {
  if (Toggle->text() == "Current") return;
  // Set while the record is new, before the user types: a record nobody
  // filled in counts as untouched and is dropped when it is left (a Down
  // arrow off the last row, a Refresh, another page) instead of being stored
  // as a blank revision; the first thing typed stores it with these values.
  dataSet_->FieldByName("Status")->SetAsString("For Review");
  dataSet_->FieldByName("RevNo")->SetAsInteger(-1);
}

// For document registers and non-administrators, the record's grade, level and department are
// copied into the form, and rights are recomputed before the rules run. The decision therefore
// uses this record's rights.
void TRegisterPage::AfterScroll() {
  if (Gone()) return;
  if (!dataSet_->Active() || dataSet_->IsEmpty()) {
    HideCycle();
    return;
  }
  const TRecordState rec = Record();
  TUserState user = pages_.User();
  if (spec_.Document && !user.AdminMode) {
    form_.DocGrade = rec.Grade;
    form_.DocLevel = rec.Level;
    form_.DocDept = rec.Dept;
    pages_.ComputeRights(user);
  }
  const TScrollDecision d = TRegisterRules::AfterScroll(spec_, user, rec, Active());
  // An unset optional leaves a button's visibility as it was. Replicate and Obsolete follow one
  // decision.
  if (d.ReplicateObsolete) {
    ReplicateBtn->setVisible(*d.ReplicateObsolete);
    ObsoleteBtn->setVisible(*d.ReplicateObsolete);
  }
  if (d.Opener && OpenerBtn != nullptr) OpenerBtn->setVisible(*d.Opener);
  if (d.Pane && Pane != nullptr) Pane->setVisible(*d.Pane);
  // The reviewer and review flags are plain bools, so they are always applied.
  if (spec_.Document) {
    ReviewersBtn->setVisible(d.Reviewers);
    ReviewersLabel->setVisible(d.Reviewers);
    ReviewBtn->setVisible(d.Review);
    ReviewLabel->setVisible(d.Review);
  }
  if (d.Approve && ApproveBtn != nullptr) ApproveBtn->setVisible(*d.Approve);
}

// deleting_ is read and cleared first, so it covers a single scroll even when an early return
// follows. The period is stamped only by an administrator on the active page, outside the
// program's own positioning, with controls enabled and no insert in progress.
void TRegisterPage::BeforeScroll() {
  if (Gone()) return;
  const bool deleting = std::exchange(deleting_, false);
  if (form_.AdminMode != "y" || !Active() || spec_.DateField.empty()) return;
  if (positioning_ > 0 || dataSet_->ControlsDisabled()) return;
  // A record being deleted needs no date (the delete's before-scroll comes
  // straight after its before-delete).
  if (deleting) return;
  if (!dataSet_->Active() || dataSet_->IsEmpty() || dataSet_->State() == platform::data::dsInsert) return;
  TField* date = dataSet_->FieldByName(spec_.DateField);
  if (date->IsNull()) {
    InformationBox("Enter Date");
    return;
  }
  // Splits the stored date into year, month and day for the QDate that PeriodCode takes.
  int year = 0, month = 0, day = 0;
  platform::data::DecodeDate(date->AsDateTime(), year, month, day);
  const QString code = TRegisterRules::PeriodCode(QDate(year, month, day), form_.Settings().PeriodSetting);
  TField* period = dataSet_->FieldByName("Period");
  // An unchanged code is not written: a post would touch the table for nothing.
  if (FromAnsi(period->AsString()) == code) return;
  // During an edit, the code goes into the pending edit and is posted with it. While browsing, the
  // record is re-read under lock instead.
  if (dataSet_->State() != platform::data::dsBrowse) {
    period->SetAsString(ToAnsi(code));
    dataSet_->Post();
    return;
  }
  StampPeriodFresh();
}

void TRegisterPage::StampPeriodFresh() {
  // The copy read may be stale (another administrator stamped the record, or
  // changed its date): the code is computed again from the record as stored,
  // under its lock, and written only when it differs from the stored one. The
  // user only moved, so a refusal (the record locked or gone elsewhere) skips
  // the stamp without a word; the next move off the record writes it.
  try {
    dataSet_->EditFresh();
    TField* date = dataSet_->FieldByName(spec_.DateField);
    TField* period = dataSet_->FieldByName("Period");
    QString code;
    if (!date->IsNull()) {
      int year = 0, month = 0, day = 0;
      platform::data::DecodeDate(date->AsDateTime(), year, month, day);
      code = TRegisterRules::PeriodCode(QDate(year, month, day), form_.Settings().PeriodSetting);
    }
    // A null stored date, or a code that already matches, cancels the edit and releases the lock
    // without writing.
    if (date->IsNull() || FromAnsi(period->AsString()) == code) {
      dataSet_->Cancel();
      return;
    }
    period->SetAsString(ToAnsi(code));
    dataSet_->Post();
  } catch (...) {
    // The exception is kept, and an open edit is cancelled inside Guarded. Only the two engine
    // codes for a deleted and a locked record are swallowed; any other error is rethrown
    // unchanged.
    const std::exception_ptr error = std::current_exception();
    if (dataSet_ != nullptr && dataSet_->State() == platform::data::dsEdit) Guarded([this] { dataSet_->Cancel(); });
    const int code = EngineErrorCode(error);
    if (code != ostrel::OSTREL_KEYORRECDELETED && code != ostrel::OSTREL_RECLOCKFAILED) std::rethrow_exception(error);
  }
}

// The CI register opens its window with no rights check.
void TRegisterPage::PaneDblClick() {
  if (Gone()) return;
  PostEdit();
  if (spec_.Register == TRegister::CI) {
    ShowDocumentWindow(form_, spec_.Register);
    return;
  }
  TUserState user = pages_.User();
  TRecordState rec = Record();
  // The window rule reads the current-document state the scroll left.
  rec.Grade = form_.DocGrade;
  rec.Level = form_.DocLevel;
  rec.Dept = form_.DocDept;
  if (TRegisterRules::MayOpenWindow(spec_, user, rec)) {
    ShowDocumentWindow(form_, spec_.Register);
    return;
  }
  InformationBox("Sorry " + form_.UserFirstName + ", you are not authorised to view this document.");
}

void TRegisterPage::OpenerBtnClick() {
  if (Gone()) return;
  if (!dataSet_->Active() || dataSet_->IsEmpty()) return;
  // The folder is the program folder plus "Forms", and the file types come from the ini file. The
  // record's DocCode and Tipe choose the file.
  const TFormsOpener opener(form_.ProgramFolder + "Forms", TFormsOpener::TypesFromSettings(form_.IniFileName));
  opener.Open(FromAnsi(dataSet_->FieldByName("DocCode")->AsString()),
              FromAnsi(dataSet_->FieldByName("Tipe")->AsString()));
}

void TRegisterPage::MRfontBtnClick() {
  if (Gone()) return;
  if (RichPane == nullptr || !dataSet_->Active()) return;
  // Puts a browsed, non-empty record into edit so the font change can be stored. The font is
  // applied only when the dialog returns true.
  if (dataSet_->State() == platform::data::dsBrowse && !dataSet_->IsEmpty()) dataSet_->Edit();
  QFont font = RichPane->currentFont();
  if (Responder().FontDialog(font)) RichPane->SetSelectionFont(font);
}

}  // namespace mavrel::documents
