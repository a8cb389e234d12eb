// TSignIn: the checks behind signing in, the mode passwords and the change
// of one's own password, with the texts the user sees. It holds no window:
// the dialogs and the main window's handlers ask the user and show the
// answers; this class only reads and writes the `Names` table.
//
// A user's record is always found by its exact ID through the parameter :ID
// ("SELECT * FROM Names WHERE ID = :ID"), so no typed text ever becomes part
// of the SQL text, an ID never matches another user whose ID merely contains
// it, and two records sharing one ID are refused rather than guessed between.
// A stored password that is empty never matches.
#pragma once

#include <QString>
#include <memory>

namespace ostrel {
class TOstrelQuery;
}

namespace mavrel {

class TMainData;

// The texts of sign-in, the modes and the password change.
namespace signin_text {
inline constexpr const char* kCaption = " Password  Required";
inline constexpr const char* kLoginFailed = "Sorry, Login Failed - Correct Password Required.";
inline constexpr const char* kQuitNow = "Do you wish to quit now ?";
inline constexpr const char* kTerminated = "Login terminated by user.";
inline constexpr const char* kNotThisWay = "You are NOT permitted to close the form this way.";
inline constexpr const char* kFailed = "Login Failed";
inline constexpr const char* kWrongModePassword = "You MUST enter the correct PASSWORD.";
inline constexpr const char* kNoLevelForPres = "Current user has no Level assigned.";
inline constexpr const char* kIncorrect = "The Password given is incorrect";
inline constexpr const char* kNotChanged = "The Password Was NOT changed ";
inline constexpr const char* kTooLong = "- at most 10 characters.";
inline constexpr const char* kChanged = "The Password has been changed.";
// "Cant locate " + id + " - Refresh or Re-Query?"
QString CantLocate(const QString& id);
}  // namespace signin_text

// What one look-up of a user's own record found.
struct TUserRecord {
  int Count = 0;            // records with exactly that ID (-1: the query failed)
  QString Error;            // the query's failure, when Count is -1
  QString Password;         // of the record when Count is 1
  bool LevelAssigned = false;
  int Level = 0;
  bool Unique() const { return Count == 1; }
};

class TSignIn {
 public:
  // The outcome of a sign-in check.
  enum class TCheck {
    Accepted,     // exactly one record, its non-empty password typed exactly
    Refused,      // no such record, an empty or different password
    Duplicate,    // several records share the ID: refused, worth a log line
    QueryFailed,  // Names could not be queried (Error() says why)
  };
  // Why a new password was not stored.
  enum class TChange { Stored, Mismatch, TooLong };

  // `data` must outlive this object.
  explicit TSignIn(TMainData& data);
  ~TSignIn();
  TSignIn(const TSignIn&) = delete;
  TSignIn& operator=(const TSignIn&) = delete;

  // Re-queries data.Names for exactly `id` (the grid then shows that result).
  // Answers the number of records, or -1 with Error() set when the query
  // failed. A failure that must reach the program's handler (a session the
  // server forgot) is raised instead, here and in ReadUser.
  int QueryNames(const QString& id);
  // The sign-in: QueryNames(id), then the password check on its one record,
  // which stays current when accepted.
  TCheck CheckSignIn(const QString& id, const QString& password);

  // The user's own record, read through a look-up of its own: Names and
  // whatever view it shows are left alone.
  TUserRecord ReadUser(const QString& id);
  // Whether `typed` is the non-empty password of the only record with `id`.
  bool PasswordMatches(const QString& id, const QString& typed);

  // Whether `typed` is the non-empty password of Names' current record.
  bool CurrentPasswordIs(const QString& typed) const;
  // Checks a new password and its confirmation; Stored means it may be stored.
  TChange CheckNewPassword(const QString& password, const QString& confirmed) const;
  // Writes `password` into Names' current record and posts it; a failing
  // post raises the database's error with the record left in edit state.
  void StorePassword(const QString& password);

  // The failure of the last query (empty when it worked).
  const QString& Error() const { return error_; }

 private:
  TMainData& data_;
  std::unique_ptr<ostrel::TOstrelQuery> lookup_;
  QString error_;
};

}  // namespace mavrel
