// The responder fixture of the ui tests: installs a scripted responder for
// the test and fails the test on any dialog that had no answer queued.
#pragma once

#include <gtest/gtest.h>

#include "desktop/ui/ScriptedResponder.h"

namespace desktop::ui::testing {

class TScriptedDialogs {
 public:
  TScriptedDialogs() : scope_(responder) {
    responder.SetOnUnanswered([](const TAsked& asked) {
      ADD_FAILURE() << "unanswered dialog: " << asked.caption.toStdString() << ": " << asked.text.toStdString();
    });
  }
  ~TScriptedDialogs() { EXPECT_EQ(responder.PendingAnswers(), 0) << "answers left unused"; }

  TScriptedResponder responder;

 private:
  TResponderScope scope_;
};

}  // namespace desktop::ui::testing
