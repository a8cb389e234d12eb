/*
 * Keeps a table of registered controls and their clipboard kinds, gives each control the popup
 * menu its kind calls for in the current mode, and filters key and mouse presses on the guarded
 * kinds. Register adds or replaces an entry and, for guarded kinds, installs the filter on the
 * control and on its viewport. Menus are attached only once ApplyMenus has set menusReady_, so
 * controls registered earlier get theirs on that first call. Key presses go through
 * TMainForm::FormKeyDown, which can zero the key to swallow the press. Menu clicks go through
 * PopupAction, which dispatches on the kind of the control the menu opened on.
 */
#include "app/shell/ClipboardGuards.h"

#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "app/shell/MainForm.h"
#include "platform/data/DataSet.h"
#include "platform/data/Field.h"
#include "desktop/ui/DBGrid.h"
#include "desktop/ui/DBImage.h"
#include "desktop/ui/Responder.h"
#include "desktop/ui/Shell.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel {

using namespace desktop::ui;
using platform::data::TDataSet;
using platform::data::TField;

namespace {

// The ternary chains below map Copy and Cut to their calls and anything else to paste.
enum class TClipAction { Copy, Cut, Paste };

// The viewport of a scroll area receives its mouse presses.
QWidget* ViewportOf(QWidget* control) {
  // Controls that are not scroll areas, such as a QLineEdit, yield null, so they have no viewport
  // to match or filter.
  auto* area = qobject_cast<QAbstractScrollArea*>(control);
  return area != nullptr ? area->viewport() : nullptr;
}

// A press on selected text would start dragging it out: the selection goes
// first, so the press starts a new selection instead.
void DropSelectionUnder(QWidget* control, const QPoint& viewportPos) {
  if (auto* text = qobject_cast<QTextEdit*>(control)) {
    QTextCursor cursor = text->textCursor();
    const int at = text->cursorForPosition(viewportPos).position();
    // Both ends are inclusive, so a press exactly at the selection's edge also clears it.
    if (cursor.hasSelection() && at >= cursor.selectionStart() && at <= cursor.selectionEnd()) {
      cursor.clearSelection();
      // textCursor() hands back a copy, so the cleared cursor must be set back or the edit keeps
      // its selection.
      text->setTextCursor(cursor);
    }
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
    QTextCursor cursor = plain->textCursor();
    const int at = plain->cursorForPosition(viewportPos).position();
    if (cursor.hasSelection() && at >= cursor.selectionStart() && at <= cursor.selectionEnd()) {
      cursor.clearSelection();
      plain->setTextCursor(cursor);
    }
  }
}

// None of the three editor classes derives from another, so the order of the casts does not
// matter; any other widget is left alone.
void TextAction(QWidget* control, TClipAction action) {
  if (auto* line = qobject_cast<QLineEdit*>(control)) {
    action == TClipAction::Copy ? line->copy() : action == TClipAction::Cut ? line->cut() : line->paste();
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
    action == TClipAction::Copy ? plain->copy() : action == TClipAction::Cut ? plain->cut() : plain->paste();
  } else if (auto* text = qobject_cast<QTextEdit*>(control)) {
    action == TClipAction::Copy ? text->copy() : action == TClipAction::Cut ? text->cut() : text->paste();
  }
}

// The cell of the grid's selected column in the current record. A password
// never leaves its cell, whoever asks.
void CellAction(QWidget* control, TClipAction action) {
  auto* grid = qobject_cast<TDBGrid*>(control);
  if (grid == nullptr) return;
  TDataSet* dataSet = grid->DataSet();
  TField* field = grid->SelectedField();
  // Nothing happens without an open, non-empty dataset and a selected column, so Paste on an empty
  // table never adds a record.
  if (dataSet == nullptr || field == nullptr || !dataSet->Active() || dataSet->IsEmpty()) return;
  // Paste may still write into a field named exactly "Password"; only Copy and Cut are refused
  // there.
  if (action != TClipAction::Paste && field->FieldName() == "Password") return;
  switch (action) {
    case TClipAction::Copy: Clipboard().SetAsText(FromAnsi(field->AsString())); break;
    case TClipAction::Cut:
      // The record enters edit mode first; the text reaches the clipboard before the field is
      // blanked and posted.
      dataSet->Edit();
      Clipboard().SetAsText(FromAnsi(field->AsString()));
      field->SetAsString("");
      dataSet->Post();
      break;
    case TClipAction::Paste:
      dataSet->Edit();
      // Paste replaces the whole field value rather than inserting at a caret.
      field->SetAsString(ToAnsi(Clipboard().AsText()));
      dataSet->Post();
      break;
  }
}

void PictureAction(QWidget* control, TClipAction action) {
  auto* image = qobject_cast<TDBImage*>(control);
  // Controls that are not a TDBImage are ignored.
  if (image == nullptr) return;
  action == TClipAction::Copy ? image->CopyToClipboard()
  : action == TClipAction::Cut ? image->CutToClipboard()
                                : image->PasteFromClipboard();
}

}  // namespace

// ---- The table ----

TClipboardGuards::TClipboardGuards(TMainForm& form) : QObject(&form), form_(form) {}

bool TClipboardGuards::KeysGuarded(TClipboardKind kind) {
  // Only these three kinds get the event filter; every other kind is guarded through its menu
  // alone.
  return kind == TClipboardKind::Picture || kind == TClipboardKind::DocumentPane ||
         kind == TClipboardKind::ReviewPane;
}

void TClipboardGuards::Register(QWidget* control, TClipboardKind kind) {
  // Drops entries whose widget is gone (QPointer turns null) and any earlier entry for this
  // control, so re-registering changes the kind instead of adding a duplicate. A filter left over
  // from an earlier guarded kind then does nothing, since eventFilter checks the current kind.
  std::erase_if(entries_, [control](const TEntry& e) { return e.control.isNull() || e.control == control; });
  entries_.push_back({control, kind});
  if (KeysGuarded(kind)) {
    control->installEventFilter(this);
    // Mouse presses on a scroll area arrive at its viewport, so the viewport needs the filter as
    // well.
    if (QWidget* viewport = ViewportOf(control)) viewport->installEventFilter(this);
  }
  // Before the first ApplyMenus this returns at once and the entry waits for it.
  ApplyMenu(entries_.back());
}

// The returned pointer points into entries_ and holds only until the next Register or ApplyMenus
// changes the vector.
const TClipboardGuards::TEntry* TClipboardGuards::Find(const QObject* object) const {
  for (const TEntry& e : entries_) {
    if (e.control.isNull()) continue;
    // Matching the viewport too lets events watched on a viewport resolve to the control that owns
    // it.
    if (e.control == object || ViewportOf(e.control) == object) return &e;
  }
  return nullptr;
}

bool TClipboardGuards::KindOf(const QObject* control, TClipboardKind& kind) const {
  const TEntry* e = Find(control);
  if (e == nullptr) return false;
  // On failure kind is left untouched, which is why callers pre-set it.
  kind = e->kind;
  return true;
}

void TClipboardGuards::ApplyMenus() {
  // Set before the loop so that ApplyMenu stops returning early.
  menusReady_ = true;
  std::erase_if(entries_, [](const TEntry& e) { return e.control.isNull(); });
  for (const TEntry& e : entries_) ApplyMenu(e);
}

void TClipboardGuards::ApplyMenu(const TEntry& entry) {
  if (!menusReady_) return;
  const bool admin = form_.AdminMode == "y";
  QWidget* control = entry.control;
  switch (entry.kind) {
    case TClipboardKind::RegisterGrid:
    // RegisterGrid and Picture get the full menu in administrator mode and the empty PopupMenu2
    // otherwise.
    case TClipboardKind::Picture: (admin ? form_.PopupMenu1 : form_.PopupMenu2)->Attach(control); break;
    case TClipboardKind::DocumentPane:
      // In administrator mode the pane keeps its own menu.
      if (admin) {
        // MenuOf gives the menu currently attached, if any, so a pane that has none is left as it
        // is.
        if (TPopupMenu* menu = TPopupMenu::MenuOf(control)) menu->Detach(control);
      } else {
        form_.PopupMenu2->Attach(control);
      }
      break;
    // Text, FilterText, DiaryGrid, ContactGrid, ReviewGrid and ReviewPane carry PopupMenu1 in both
    // modes.
    default: form_.PopupMenu1->Attach(control); break;
  }
}

bool TClipboardGuards::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::MouseButtonPress) return QObject::eventFilter(watched, event);
  const TEntry* entry = Find(watched);
  if (entry == nullptr || !KeysGuarded(entry->kind)) return QObject::eventFilter(watched, event);
  // Keys count only on the control itself; presses watched on its viewport fall through to the
  // mouse branch.
  if (type == QEvent::KeyPress && watched == entry->control) {
    auto* key = static_cast<QKeyEvent*>(event);
    int code = key->key();
    // code is a copy passed by reference; FormKeyDown sets it to 0 to refuse the key, and
    // returning true then keeps the widget from seeing it.
    form_.FormKeyDown(entry->control, code, key->modifiers());
    if (code == 0) return true;
  } else if (type == QEvent::MouseButtonPress && form_.AdminMode != "y") {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Only a left press can begin a text drag, so other buttons keep the selection.
    if (mouse->button() == Qt::LeftButton) DropSelectionUnder(entry->control, mouse->position().toPoint());
  }
  // The base filter returns false, so the event still reaches the control.
  return QObject::eventFilter(watched, event);
}

// ---- The main window's side ----

void TMainForm::BuildClipboardGuards() {
  // Pages built before the menus registered their controls already: they get their menus now.
  if (ClipboardGuards == nullptr) ClipboardGuards = new TClipboardGuards(*this);
  ClipboardGuards->ApplyMenus();
  SetOnKeyDown([this](QObject* sender, int& key, Qt::KeyboardModifiers shift) { FormKeyDown(sender, key, shift); });
}

void TMainForm::RegisterClipboardControl(QWidget* control, TClipboardKind kind) {
  // Creating the table lazily here lets pages register controls before BuildClipboardGuards runs.
  if (ClipboardGuards == nullptr) ClipboardGuards = new TClipboardGuards(*this);
  ClipboardGuards->Register(control, kind);
}

// ClipboardGuards must already exist, through BuildClipboardGuards or a registration.
void TMainForm::ApplyClipboardMenus() { ClipboardGuards->ApplyMenus(); }

void TMainForm::FormKeyDown(QObject* sender, int& key, Qt::KeyboardModifiers shift) {
  const bool keypad = (shift & Qt::KeypadModifier) != 0;
  // Only C, X, F9 and keypad 3 are examined; every other key passes unchanged.
  if (key != Qt::Key_C && key != Qt::Key_X && key != Qt::Key_F9 && !(key == Qt::Key_3 && keypad)) return;
  const bool admin = AdminMode == "y";
  const Qt::KeyboardModifiers held =
      shift & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  TClipboardKind kind = TClipboardKind::Text;
  // An unregistered sender keeps the preset Text kind and so never counts as the picture.
  const bool fromPicture = ClipboardGuards->KindOf(sender, kind) && kind == TClipboardKind::Picture;
  if (held == Qt::ControlModifier && !admin) {
    // A zero key tells eventFilter to swallow the press.
    key = 0;
    ErrorBox("Sorry " + UserFirstName + ",  You are NOT permitted to Copy or Cut.\r\n\r\nYou may be able to Paste.");
  }
  // Outside administrator mode, any of the four keys on the picture empties the clipboard, with or
  // without Ctrl.
  if (fromPicture && !admin) Clipboard().Clear();
}

namespace {

// What "Copy", "Cut" or "Paste" does on the control the menu was opened on.
void PopupAction(TMainForm& form, TClipAction action) {
  QWidget* control = form.PopupMenu1->PopupComponent();
  TClipboardKind kind;
  // A menu opened on an unregistered control does nothing.
  if (control == nullptr || !form.ClipboardGuards->KindOf(control, kind)) return;
  const bool admin = form.AdminMode == "y";
  switch (kind) {
    case TClipboardKind::Text: TextAction(control, action); break;
    case TClipboardKind::FilterText:
      TextAction(control, action == TClipAction::Cut ? TClipAction::Copy : action);
      break;
    case TClipboardKind::DiaryGrid: {
      auto* grid = qobject_cast<TDBGrid*>(control);
      // Acts only while the grid is bound to the Diary dataset itself.
      if (grid != nullptr && grid->DataSet() == form.Data().Diary) CellAction(control, action);
      break;
    }
    case TClipboardKind::ContactGrid: CellAction(control, action); break;
    case TClipboardKind::RegisterGrid:
    case TClipboardKind::ReviewGrid:
      if (admin) CellAction(control, action);
      break;
    case TClipboardKind::Picture:
      if (admin) PictureAction(control, action);
      break;
    case TClipboardKind::ReviewPane:
      // In administrator mode the review pane copies and pastes; Cut is ignored.
      if (admin && action != TClipAction::Cut) TextAction(control, action);
      break;
    case TClipboardKind::DocumentPane: break;
  }
}

}  // namespace

// All three menu items share PopupAction and differ only in the action they pass.
void TMainForm::PopUpCopyClick() { PopupAction(*this, TClipAction::Copy); }
void TMainForm::PopUpCutClick() { PopupAction(*this, TClipAction::Cut); }
void TMainForm::PopUpPasteClick() { PopupAction(*this, TClipAction::Paste); }

}  // namespace mavrel
