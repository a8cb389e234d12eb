// The register pages: built by the hook the program installs.
#include "app/shell/MainForm.h"

namespace mavrel {

namespace {
TMainForm::TRegisterPagesHook& RegisterPagesHook() {
  static TMainForm::TRegisterPagesHook hook;
  return hook;
}
}  // namespace

void TMainForm::SetRegisterPagesHook(TRegisterPagesHook hook) { RegisterPagesHook() = std::move(hook); }

void TMainForm::BuildRegisterPages() {
  if (RegisterPagesHook()) RegisterPagesHook()(*this);
}

}  // namespace mavrel
