#include "app/documents/CIForm.h"
#include "app/documents/DocForm.h"
#include "app/documents/DocumentPrintouts.h"
#include "app/documents/DocumentWindows.h"
#include "app/documents/OTPForm.h"
#include "platform/ui/Responder.h"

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
        platform::ui::InformationBox("The full document view is not available in this version.");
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
