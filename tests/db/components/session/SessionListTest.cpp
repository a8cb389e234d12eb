// The session list and the life of sessions: the default session, starting
// and stopping, auto-session names, the refused remote start, and sessions
// of two threads.
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/db/components/session/SessionFixture.h"
#include "tests/support/ClosedPort.h"

namespace ostrel::test {
namespace {

using platform::data::TComponent;

class SessionListTest : public TSessionTest {};

// Getting the default session does not start it; it is named "Default" and is the only session
// that reports IsDefault.
TEST_F(SessionListTest, TheFirstSessionIsTheDefaultAndAnEmptyNameFindsIt) {
  TOstrelSession& first = Default();
  EXPECT_TRUE(first.IsDefault());
  EXPECT_EQ(first.SessionName(), "Default");
  EXPECT_FALSE(first.Active());
  TOstrelSession& other = NewSession("Other");
  EXPECT_FALSE(other.IsDefault());
  // An empty name stands for the default session, and lookups ignore case, so "dEfAuLt" and
  // "OTHER" find the two sessions.
  EXPECT_EQ(Sessions().FindSession(""), &first);
  EXPECT_EQ(Sessions().FindSession("dEfAuLt"), &first);
  EXPECT_EQ(Sessions().FindSession("OTHER"), &other);
  EXPECT_EQ(Sessions().FindSession("Nobody"), nullptr);
  // FindSession answers nullptr for an unknown name, while GetSession raises a database error that
  // carries the name.
  EXPECT_EQ(MessageOf([] { Sessions().GetSession("Nobody"); }), "Session name Nobody is not valid.");
  // The duplicate check ignores case too, so "other" clashes with the existing "Other" and
  // SetSessionName inside NewSession raises.
  EXPECT_EQ(MessageOf([&] { NewSession("other"); }), "Session name other already exists.");
  // A session without a name can be made, but starting it raises and leaves it inactive.
  auto* unnamed = new TOstrelSession(form_.get());
  EXPECT_EQ(MessageOf([&] { unnamed->SetActive(true); }), "Session name is missing.");
  EXPECT_FALSE(unnamed->Active());
}

// Starting a non-default session starts the default one on the way, and each keeps an engine
// session of its own.
TEST_F(SessionListTest, StartingAnotherSessionStartsTheDefaultFirst) {
  TOstrelSession& other = NewSession("Other");
  int startups = 0;
  // OnStartup must fire exactly once, with the session itself as sender.
  other.OnStartup = [&](TComponent* sender) {
    EXPECT_EQ(sender, &other);
    ++startups;
  };
  other.SetActive(true);
  EXPECT_EQ(startups, 1);
  ASSERT_TRUE(Default().Active());
  EXPECT_TRUE(DefaultSessionCreated());
  EXPECT_NE(other.EngineSession(), Default().EngineSession());
  // The session started last is the current engine session.
  EXPECT_EQ(&GetCurrentSession(), other.EngineSession());

  // LockSession makes a session current (and starts it when inactive).
  Default().LockSession();
  // LockSession switches the current engine session to the default one, and UnlockSession ends
  // that lock.
  EXPECT_EQ(&GetCurrentSession(), Default().EngineSession());
  Default().UnlockSession();
  TOstrelSession& third = NewSession("Third");
  third.AddTablePassword("key");  // takes LockSession, which starts the session
  ASSERT_TRUE(third.Active());
  // Table passwords belong to one engine session, so the key added to Third is not seen by Other.
  EXPECT_TRUE(third.EngineSession()->HasPassword("key"));
  EXPECT_FALSE(other.EngineSession()->HasPassword("key"));
}

TEST_F(SessionListTest, StoppingTheDefaultStopsEveryOtherSessionFirst) {
  TOstrelSession& other = NewSession("Other");
  // AcquireDatabase on the folder gives a connected temporary database, and starting Other this
  // way also starts the default session.
  TOstrelDatabase& temporary = other.AcquireDatabase(folder_);
  ASSERT_TRUE(temporary.Connected());
  ASSERT_TRUE(Default().Active());
  // With no session name, the database binds to the default session.
  TOstrelDatabase& named = NewDatabase("Named");
  named.Open();

  // Stopping the default session first stops Other and frees its temporary databases, then
  // disconnects the named database and drops the default session. After that, asking for the
  // current engine session raises OSTREL_NOTINITIALIZED.
  Default().SetActive(false);
  EXPECT_FALSE(other.Active());
  EXPECT_TRUE(other.Databases().empty());  // the temporary was freed
  EXPECT_FALSE(named.Connected());
  EXPECT_FALSE(DefaultSessionCreated());
  EXPECT_EQ(CodeOf([] { GetCurrentSession(); }), OSTREL_NOTINITIALIZED);

  // Everything starts again on demand.
  named.Open();
  // Opening the database brings the default session back and connects again.
  EXPECT_TRUE(Default().Active());
  EXPECT_TRUE(named.Connected());
}

TEST_F(SessionListTest, AnAutoSessionNamesItselfAndEveryDatabaseOfItsOwner) {
  TOstrelDatabase& before = NewDatabase("Before");
  // Made before any auto-session exists, this database binds to the default session.
  EXPECT_EQ(before.Session(), &Default());
  auto* session = new TOstrelSession(form_.get());
  session->SetName("Session");
  // Turning on the auto name takes the first free number, 0, and appends number plus one to the
  // component name, so "Session" with number 0 becomes "Session_1". Every database of the same
  // owner moves to that name, including one made earlier.
  session->SetAutoSessionName(true);
  EXPECT_EQ(session->AutoSessionNumber(), 0);
  EXPECT_EQ(session->SessionName(), "Session_1");
  EXPECT_EQ(before.SessionName(), "Session_1");
  EXPECT_EQ(before.Session(), session);
  // Databases made afterwards by the same owner join the auto-session at once.
  TOstrelDatabase& after = NewDatabase("After");
  EXPECT_EQ(after.Session(), session);
  EXPECT_EQ(after.SessionName(), "Session_1");

  // Renaming the component forms the name again; the number stays.
  session->SetName("Main");
  EXPECT_EQ(session->SessionName(), "Main_1");
  EXPECT_EQ(after.SessionName(), "Main_1");

  // A second owner's auto-session takes the next free number, and the
  // first number is free again once released.
  TComponent otherForm;
  auto* second = new TOstrelSession(&otherForm);
  second->SetName("Session");
  second->SetAutoSessionName(true);
  // Number 0 is still held by the first owner's session, so this one gets number 1, shown as "_2".
  EXPECT_EQ(second->SessionName(), "Session_2");
  // Turning the auto name off releases number 0. The ownerless session below takes it again and is
  // named "Tool_1", even though number 1 is still held.
  session->SetAutoSessionName(false);
  auto* third = new TOstrelSession(nullptr);
  third->SetName("Tool");
  third->SetAutoSessionName(true);
  EXPECT_EQ(third->SessionName(), "Tool_1");
  // This session has no owner, so the test deletes it itself.
  delete third;
}

TEST_F(SessionListTest, LoadingAFormBindsItsDatabasesToItsAutoSessionAndStartsWhatWasActive) {
  // While loading, SetActive and SetConnected are only remembered. The database made before the
  // session already takes the auto-session name "Session_1".
  form_->BeginLoading();
  TOstrelDatabase& database = NewDatabase("Loaded");  // made before the session, as a form may list it
  auto* session = new TOstrelSession(form_.get());
  session->BeginLoading();
  session->SetName("Session");
  session->SetAutoSessionName(true);
  session->SetActive(true);  // remembered until loading ends
  database.BeginLoading();
  database.SetConnected(true);
  EXPECT_FALSE(session->Active());
  EXPECT_FALSE(database.Connected());
  EXPECT_EQ(database.SessionName(), "Session_1");
  // After EndLoading on the form, the session is active and the database is connected and bound to
  // it. Its directory is the test folder with a trailing slash.
  form_->EndLoading();
  EXPECT_TRUE(session->Active());
  ASSERT_TRUE(database.Connected());
  EXPECT_EQ(database.Session(), session);
  EXPECT_EQ(database.DataDirectory()->Path(), folder_ + "/");
}

TEST_F(SessionListTest, AutoSessionRulesRaiseTheirMessages) {
  auto* session = new TOstrelSession(form_.get());
  session->SetName("Session");
  // The form's owner now has an auto-session numbered 0, named "Session_1", which the cases below
  // act on in order.
  session->SetAutoSessionName(true);
  struct TCase {
    const char* name;
    std::function<void()> act;
    const char* message;
  };
  const std::vector<TCase> cases = {
      {"a second auto-session of the owner", [&] { new TOstrelSession(form_.get()); },
       "This auto-session already exists."},
      {"naming an auto-session", [&] { session->SetSessionName("Mine"); },
       "Cannot perform this operation on the active auto-session."},
  };
  // SCOPED_TRACE labels any failure with the case name. Each case must raise a database error with
  // exactly the listed message.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MessageOf(c.act), c.message);
  }
  // The refused rename leaves the auto name as it was.
  EXPECT_EQ(session->SessionName(), "Session_1");

  TComponent otherForm;
  auto* plain = new TOstrelSession(&otherForm);
  // An unnamed second session on otherForm gives that owner two sessions, so plain cannot become
  // its auto-session. The refusal leaves the auto name off and the number at -1, meaning none is
  // held.
  new TOstrelSession(&otherForm);
  EXPECT_EQ(MessageOf([&] { plain->SetAutoSessionName(true); }),
            "The active auto-session can be the only active session.");
  EXPECT_FALSE(plain->AutoSessionName());
  EXPECT_EQ(plain->AutoSessionNumber(), -1);
  // Once the session is started, the auto name may be turned off but cannot be turned back on
  // while it is active.
  session->SetActive(true);
  session->SetAutoSessionName(false);
  EXPECT_EQ(MessageOf([&] { session->SetAutoSessionName(true); }),
            "Cannot perform this operation on an active session.");
}

TEST_F(SessionListTest, ARefusedRemoteStartLeavesTheSessionStoppedWithoutThePassword) {
  TOstrelSession& session = NewSession("Remote");
  TOstrelDatabase& temporary = session.AcquireDatabase(folder_);
  EXPECT_TRUE(temporary.Temporary());
  // Remote settings change only while inactive, so the session is stopped before they are set.
  session.SetActive(false);
  EXPECT_TRUE(session.Databases().empty());  // stopping frees the temporaries

  const std::string password = "Tr0ub4dor&3";
  // A port the system gave: a server may well listen on the default one.
  const mavrel::test::TClosedPort closed;
  // A zero port would mean the system gave none, and the rest of the test depends on a real closed
  // port.
  ASSERT_NE(closed.Port(), 0);
  session.SetSessionType(stRemote);
  session.SetRemoteAddress("127.0.0.1");
  session.SetRemotePort(closed.Port());
  session.SetRemoteUser("alice");
  session.SetRemotePassword(password);
  int logins = 0;
  // The counter checks that the refused start never reaches the login event.
  session.OnRemoteLogin = [&](TOstrelSession*, std::string&, std::string&, bool&) { ++logins; };
  // The start must raise an engine error with OSTREL_REMOTECONNECT. Neither its message nor its
  // server, user, database or text fields may contain the remote password.
  try {
    session.SetActive(true);
    FAIL() << "a remote start must be refused in this build";
  } catch (const EOstrelEngineError& e) {
    EXPECT_EQ(e.ErrorCode, OSTREL_REMOTECONNECT);
    EXPECT_EQ(std::string(e.what()).find(password), std::string::npos);
    for (const std::string& item : {e.ErrorServer, e.ErrorUser, e.ErrorDatabase, e.ErrorText}) {
      EXPECT_EQ(item.find(password), std::string::npos);
    }
  }
  // The failed start leaves no engine session and asks no login, while the default session stays
  // active and current.
  EXPECT_FALSE(session.Active());
  EXPECT_EQ(session.EngineSession(), nullptr);
  EXPECT_EQ(logins, 0);
  EXPECT_TRUE(Default().Active());
  EXPECT_EQ(&GetCurrentSession(), Default().EngineSession());

  // Opening a database through it fails the same way and leaves nothing behind.
  EXPECT_EQ(CodeOf([&] { session.AcquireDatabase(folder_); }), OSTREL_REMOTECONNECT);
  EXPECT_TRUE(session.Databases().empty());
  EXPECT_FALSE(session.Active());
}

TEST_F(SessionListTest, RemoteCallbacksAnswerThroughEventsOrHandlers) {
  TOstrelSession& session = NewSession("Callbacks");
  std::string user = "bob";
  std::string password = "old";
  // No event and no login dialog registered: the login is given up, the
  // texts kept.
  EXPECT_FALSE(TOstrelSession::RemoteLoginRequest(&session, user, 8, password, 8));
  EXPECT_EQ(user, "bob");
  EXPECT_EQ(password, "old");

  SetRemoteLoginHandler([](TOstrelSession&, std::string& u, std::string& p) {
    u = "carol";
    p = "dialog-pw";
    return true;
  });
  // The registered handler answers. The password buffer of 4 keeps only "dial" of "dialog-pw",
  // while "carol" fits the user buffer of 8.
  EXPECT_TRUE(TOstrelSession::RemoteLoginRequest(&session, user, 8, password, 4));
  EXPECT_EQ(user, "carol");
  EXPECT_EQ(password, "dial");  // cut to the engine's buffer

  // A failing event still hands its texts back.
  session.OnRemoteLogin = [](TOstrelSession*, std::string& u, std::string&, bool&) {
    u = "dave";
    throw std::runtime_error("login event failed");
  };
  // An exception from OnRemoteLogin passes through RemoteLoginRequest, but the user text written
  // before the throw has already been handed back.
  EXPECT_THROW(TOstrelSession::RemoteLoginRequest(&session, user, 8, password, 8), std::runtime_error);
  EXPECT_EQ(user, "dave");

  std::vector<std::string> traces;
  // Without OnRemoteTrace a trace request still answers true. With the event set, each message is
  // passed on unchanged.
  EXPECT_TRUE(TOstrelSession::RemoteTraceRequest(&session, "no event"));
  session.OnRemoteTrace = [&](TOstrelSession*, const std::string& m) { traces.push_back(m); };
  EXPECT_TRUE(TOstrelSession::RemoteTraceRequest(&session, "sent 12 bytes"));
  EXPECT_EQ(traces, std::vector<std::string>{"sent 12 bytes"});
}

TEST_F(SessionListTest, TwoThreadsStartAndStopAutoSessionsOfTheirOwnOwners) {
  std::mutex heldLock;
  std::set<int32_t> held;
  std::vector<std::string> failures;
  // Each round makes a stack owner with an auto-session and records its number in the shared set
  // under the mutex. A number held by both threads at once counts as a failure, and so does a name
  // other than Name_(number+1).
  auto worker = [&](int thread) {
    for (int round = 0; round < 40; ++round) {
      TComponent owner;
      auto* session = new TOstrelSession(&owner);
      session->SetName("Worker" + std::to_string(thread));
      session->SetAutoSessionName(true);
      const int32_t number = session->AutoSessionNumber();
      {
        std::lock_guard lock(heldLock);
        if (!held.insert(number).second) failures.push_back("number taken twice: " + std::to_string(number));
        if (session->SessionName() != session->Name() + "_" + std::to_string(number + 1)) {
          failures.push_back("name " + session->SessionName());
        }
      }
      // Starting, adding a password and stopping inside each round makes both threads create and
      // drop engine sessions side by side.
      session->SetActive(true);
      session->AddTablePassword("pw" + std::to_string(thread));
      session->SetActive(false);
      {
        std::lock_guard lock(heldLock);
        // The number leaves the set before the owner frees the session. When the other thread
        // takes that number again, it is no longer in the set.
        held.erase(number);
      }
      // The owner frees the session, which releases its number.
    }
  };
  std::thread a(worker, 1);
  std::thread b(worker, 2);
  a.join();
  b.join();
  // Failures are collected under the lock and checked only after both threads have joined.
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(Sessions().Count(), 1u);  // only the default session is left
}

}  // namespace
}  // namespace ostrel::test
