/*
 * Guards document text editors against copying, using an event filter. Watch installs the filter
 * on an editor and on its viewport. eventFilter refuses the copy and cut keys that CopyOrCut
 * recognises, showing the message refusal_ builds at that moment. On a left press it clears a
 * selection under the pointer in the nearest text editor.
 */
#include "app/documents/DocCopyGuard.h"

#include <QAbstractScrollArea>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "desktop/ui/Responder.h"

namespace mavrel::documents {

namespace {

// Returns true whenever edit exists, whether or not a selection was dropped, so the caller's walk
// up the parents stops at the first text editor. A press inside the selection, ends included,
// clears it and leaves the cursor in place.
template <class TEdit>
bool DropSelection(TEdit* edit, const QPoint& viewportPos) {
  if (edit == nullptr) return false;
  QTextCursor cursor = edit->textCursor();
  const int at = edit->cursorForPosition(viewportPos).position();
  if (cursor.hasSelection() && at >= cursor.selectionStart() && at <= cursor.selectionEnd()) {
    cursor.clearSelection();
    edit->setTextCursor(cursor);
  }
  return true;
}

}  // namespace

TDocCopyGuard::TDocCopyGuard(QObject* parent, std::function<QString()> refusal)
    : QObject(parent), refusal_(std::move(refusal)) {}

void TDocCopyGuard::Watch(QWidget* control) {
  control->installEventFilter(this);
  // Mouse presses on a scroll-area editor arrive at its viewport, so the viewport needs the filter
  // too.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(control)) area->viewport()->installEventFilter(this);
}

bool TDocCopyGuard::CopyOrCut(int key, Qt::KeyboardModifiers modifiers) {
  // Modifiers other than these four, such as the keypad flag, are ignored. Ctrl+Shift+C gives held
  // = Ctrl|Shift, which matches neither test and passes.
  const Qt::KeyboardModifiers held =
      modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (held == Qt::ControlModifier && (key == Qt::Key_C || key == Qt::Key_X || key == Qt::Key_Insert)) return true;
  return held == Qt::ShiftModifier && key == Qt::Key_Delete;
}

bool TDocCopyGuard::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (CopyOrCut(key->key(), key->modifiers())) {
      // The override is accepted so no window shortcut takes the key; the
      // press that follows is refused.
      if (type == QEvent::ShortcutOverride) {
        event->accept();
        return true;
      }
      desktop::ui::ErrorBox(refusal_());
      return true;
    }
  } else if (type == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton) {
      QWidget* owner = qobject_cast<QWidget*>(watched);
      // The walk starts at the watched object, often the viewport, and climbs to its editor.
      for (QWidget* w = owner; w != nullptr; w = w->parentWidget()) {
        if (DropSelection(qobject_cast<QTextEdit*>(w), mouse->position().toPoint())) break;
        if (DropSelection(qobject_cast<QPlainTextEdit*>(w), mouse->position().toPoint())) break;
      }
    }
  }
  // A mouse press is never swallowed: after any selection is dropped it still reaches the editor.
  return QObject::eventFilter(watched, event);
}

}  // namespace mavrel::documents
