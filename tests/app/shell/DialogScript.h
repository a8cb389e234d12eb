// Driving the program's modal dialogs from a test as a user would: an
// action queued before the dialog runs acts on it once its modal loop is
// going, and the sign-in step that types an ID and a password into the
// sign-in dialog.
#pragma once

#include <QLineEdit>
#include <QTimer>
#include <functional>

#include "app/shell/MainForm.h"
#include "app/shell/SignInDialog.h"
#include "desktop/ui/Form.h"

namespace mavrel::test {

// Acts once on a modal dialog of type T as the user would, when it runs;
// `Seen` tells whether it did. Nothing happens when no such dialog runs
// before the object goes out of scope.
template <class T>
class TOnDialog {
 public:
  explicit TOnDialog(std::function<void(T&)> act) : act_(std::move(act)) {
    timer_.setSingleShot(true);
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<T*>(desktop::ui::TForm::ActiveForm());
      if (dialog == nullptr || !dialog->Modal()) {
        if (++tries_ < 50) timer_.start();
        return;
      }
      ++Seen;
      act_(*dialog);
    });
    timer_.start();
  }
  int Seen = 0;

 private:
  std::function<void(T&)> act_;
  QTimer timer_;
  int tries_ = 0;
};

// Signs in through the sign-in dialog, typing an ID and a password and
// pressing OK once; what follows (a refusal's questions) is the test's.
inline TSignInStep Typing(const QString& id, const QString& password) {
  return [id, password](TMainForm& form) {
    TOnDialog<TPWDlg> typing([&](TPWDlg& dialog) {
      dialog.Entry->setText(id);
      dialog.PW->setText(password);
      dialog.OKBtnClick();
    });
    return ShowSignInDialog(form);
  };
}

}  // namespace mavrel::test
