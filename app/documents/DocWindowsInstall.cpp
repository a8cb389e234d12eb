/*
 * Registers the printouts, then installs the factory that opens a register's window. OTP and CI
 * get their own windows, IE and MR get none, and every other register gets TDocForm. Each window
 * lives on the stack for one modal run and is destroyed when ShowModal returns.
 */
#include "app/documents/CIForm.h"
#include "app/documents/DocForm.h"
#include "app/documents/DocumentPrintouts.h"
#include "app/documents/DocumentWindows.h"
#include "app/documents/OTPForm.h"

namespace mavrel::documents {

void InstallDocumentWindows() {
  RegisterPrintouts();
  SetDocumentWindowFactory([](TMainForm& form, TRegister reg) {
    switch (reg) {
      case TRegister::OTP: {
        TOTPForm window(form);
        window.ShowModal();
        return;
      }
      case TRegister::CI: {
        TCIForm window(form);
        window.ShowModal();
        return;
      }
      case TRegister::IE:
      case TRegister::MR:
        // Neither register has a document window: their pages never ask for one.
        return;
      default: {
        TDocForm window(form, reg);
        window.ShowModal();
        return;
      }
    }
  });
}

}  // namespace mavrel::documents
