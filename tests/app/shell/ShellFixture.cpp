/*
 * Queues an input box's cancel (an empty optional) or its typed text.
 */
#include "tests/app/shell/ShellFixture.h"

namespace mavrel::test {

void TShellTest::CancelInput() { responder_.AnswerInput(std::optional<QString>()); }
void TShellTest::AnswerText(const QString& text) { responder_.AnswerInput(text); }

}  // namespace mavrel::test
