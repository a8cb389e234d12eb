// TDocumentPages: the nine register pages of the main window and the state
// they share: the signed-in user as the rules see it (the department text
// converted once per user), the period setting and the rights of the
// current document, which it writes into the main window for the other
// parts of document control.
//
// InstallRegisterPages() makes every main window built afterwards get its
// pages (the program calls it once at start; tests in their set-up).
#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <memory>

#include "app/documents/FigureState.h"
#include "app/documents/RegisterPage.h"
#include "app/documents/RegisterRules.h"

namespace mavrel {
class TMainForm;
}

namespace mavrel::documents {

class TDocumentPages : public QObject {
  Q_OBJECT

 public:
  explicit TDocumentPages(TMainForm& form);

  // The pages object of a main window, or null when none was installed.
  static TDocumentPages* Of(TMainForm& form);

  TRegisterPage& Page(TRegister reg) const;
  TMainForm& Form() const { return form_; }

  // The signed-in user for the rules. A department that is not a whole
  // number counts as 0 and is logged once per user.
  TUserState User();
  // Computes the rights of the user into the main window and the state.
  void ComputeRights(TUserState& user);

  // The figure state the document windows leave for the figure viewer.
  TFigureState& Figures() { return figures_; }
  // Set by the document window: its editing tools are hidden (1) or shown (0).
  int DocEditToolsHidden = 0;

 private:
  TMainForm& form_;
  std::array<TRegisterPage*, 9> pages_{};
  bool deptKnown_ = false;
  bool deptSignedIn_ = false;
  QString deptText_;
  int deptNumber_ = 0;
  TFigureState figures_;
};

// Installs the hook that builds the pages into every new main window.
void InstallRegisterPages();

}  // namespace mavrel::documents
