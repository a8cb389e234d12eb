// TDocCopyGuard: keeps the text of a document window's editors from being
// copied or cut by anyone: Ctrl+C and Ctrl+X (Ctrl alone among the shift
// keys), Ctrl+Insert and Shift+Delete show the refusal and are swallowed, and
// a press on selected text drops the selection so it cannot be dragged out.
// Ctrl+Shift+C and every other key pass.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QKeyEvent;
class QWidget;

namespace mavrel::documents {

class TDocCopyGuard : public QObject {
  Q_OBJECT

 public:
  // `refusal` gives the message's text when a key is refused (it is read
  // then, so it may name the user signed in at that moment).
  TDocCopyGuard(QObject* parent, std::function<QString()> refusal);

  // Guards `control` (a text editor or memo) and its viewport.
  void Watch(QWidget* control);

  // Whether a key with these modifiers copies or cuts.
  static bool CopyOrCut(int key, Qt::KeyboardModifiers modifiers);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<QString()> refusal_;
};

}  // namespace mavrel::documents
