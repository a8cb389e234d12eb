// Table passwords through the session: the engine's password request is
// answered by OnPassword, else by the registered dialog, else refused.
#include <string>

#include "tests/db/components/session/SessionFixture.h"

namespace ostrel::test {
namespace {

// Each test starts with the encrypted table Vault, made in the test folder through the default
// session with the password "s3cret".
class TablePasswordTest : public TSessionTest {
 protected:
  void SetUp() override {
    TSessionTest::SetUp();
    if (HasFatalFailure()) return;
    CreateEncryptedTable(Default(), "Vault", "s3cret");
  }
};

TEST_F(TablePasswordTest, OnPasswordAddingThePasswordOpensTheTable) {
  TOstrelSession& session = Default();
  int asked = 0;
  session.OnPassword = [&](TOstrelSession* sender, bool& continueOpen) {
    // The password request arrives with continueOpen false. Adding the right password and setting
    // it to true lets the open go on.
    EXPECT_FALSE(continueOpen);
    ++asked;
    sender->AddTablePassword("s3cret");
    continueOpen = true;
  };
  EXPECT_EQ(OpenThrough(session, "Vault"), OSTREL_NONE);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(OpenThrough(session, "Vault"), OSTREL_NONE);  // the session keeps it
  EXPECT_EQ(asked, 1);
  session.DropTablePassword("s3cret");
  session.OnPassword = [](TOstrelSession*, bool&) {};  // leaves Continue false: give up
  EXPECT_EQ(OpenThrough(session, "Vault"), OSTREL_NOTSUFFTABLERIGHTS);
}

// A handler that keeps continuing with wrong passwords is asked three times, and then the open
// fails with OSTREL_NOTSUFFTABLERIGHTS.
TEST_F(TablePasswordTest, AHandlerThatAlwaysContinuesIsStoppedAfterThreeAsks) {
  TOstrelSession& session = NewSession("Stubborn");
  int asked = 0;
  session.OnPassword = [&](TOstrelSession* sender, bool& continueOpen) {
    ++asked;
    sender->AddTablePassword("wrong" + std::to_string(asked));
    continueOpen = true;
  };
  EXPECT_EQ(OpenThrough(session, "Vault"), OSTREL_NOTSUFFTABLERIGHTS);
  EXPECT_EQ(asked, 3);
}

TEST_F(TablePasswordTest, WithoutAnEventTheRegisteredDialogAnswersAndNoneMeansNo) {
  TOstrelSession& session = Default();
  // SetUp left no OnPassword and an empty dialog handler, so the open is refused without asking.
  EXPECT_EQ(OpenThrough(session, "Vault"), OSTREL_NOTSUFFTABLERIGHTS);

  int shown = 0;
  SetPasswordDialogHandler([&](TOstrelSession& asking) {
    ++shown;
    EXPECT_EQ(&asking, &session);
    asking.AddTablePassword("s3cret");
    return true;
  });
  EXPECT_EQ(OpenThrough(session, "Vault"), OSTREL_NONE);
  EXPECT_EQ(shown, 1);

  // ClearTablePasswords also empties the engine session's list, so the next open asks again.
  session.ClearTablePasswords();
  EXPECT_EQ(session.EngineSession()->PasswordCount(), 0u);
  SetPasswordDialogHandler([](TOstrelSession&) { return false; });  // cancelled
  EXPECT_EQ(OpenThrough(session, "Vault"), OSTREL_NOTSUFFTABLERIGHTS);
}

}  // namespace
}  // namespace ostrel::test
