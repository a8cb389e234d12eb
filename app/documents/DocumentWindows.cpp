/*
 * Keeps one process-wide window factory; ShowDocumentWindow calls it, or shows an information box
 * while none is installed.
 */
#include "app/documents/DocumentWindows.h"

#include "desktop/ui/Responder.h"

namespace mavrel::documents {

namespace {
TDocumentWindowFactory& Factory() {
  static TDocumentWindowFactory factory;
  return factory;
}
}  // namespace

TDocumentWindowFactory SetDocumentWindowFactory(TDocumentWindowFactory factory) {
  // The old factory is moved out before the new one is assigned, so the caller can put it back
  // later.
  TDocumentWindowFactory previous = std::move(Factory());
  Factory() = std::move(factory);
  return previous;
}

void ShowDocumentWindow(TMainForm& form, TRegister reg) {
  if (Factory()) {
    Factory()(form, reg);
    return;
  }
  desktop::ui::InformationBox("The full document view is not available in this version.");
}

}  // namespace mavrel::documents
