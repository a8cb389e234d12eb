// TDocumentCycle: the review cycle of one register, free of any window:
// nominating reviewers, signing off, approving, replicating and making
// obsolete, each done in one transaction of the main data's `Database1`.
//
// Why a transaction: starting one takes the table lock of every open table
// of the database, which every workstation's writers also take, so the
// re-read of the record, its checks and the writes that depend on them run
// with no other workstation writing in between. A failure rolls everything
// back: the register is as it was before the step.
//
// The page handlers decide what to show; the cycle answers with an outcome.
// Nothing here asks the user anything or moves the page's dataset.
#pragma once

#include <QDateTime>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/documents/RegisterRules.h"
#include "app/documents/RegisterSpec.h"
#include "app/shell/MainData.h"

namespace mavrel::documents {

// Names one record of a register by the stored values of its key fields.
struct TRecordKey {
  std::vector<std::pair<std::string, std::string>> Values;
  std::string Code;  // the document's code (`DocCode`, MR's `Meeting_Type`)

  // The key of the dataset's current record.
  static TRecordKey Of(const TRegisterSpec& spec, platform::data::TDataSet& record);
  // Whether the dataset's current record is the one named.
  bool Matches(platform::data::TDataSet& record) const;
  bool Empty() const { return Values.empty(); }
};

// The signed-in user as the cycle sees it.
struct TCycleUser {
  QString ID, FullName, FirstName;
  int Grade = 0, Level = 0;
  int Dept = 0;  // 0: the department text is not a whole number
  bool AdminMode = false;
};

// Who receives the approval notice.
struct TNoticeAddressee {
  int Ref = 0;
  QString FirstName, Surname;
};

// Delivers the approval notice to one addressee; raises on failure.
using TNoticeSender = std::function<void(const TNoticeAddressee& to, const QString& text)>;

enum class TCycleStatus {
  Done,
  Stale,         // the record is gone or no longer in the state the step needs
  Refused,       // the user may not approve this record
  TooMany,       // more than 10 reviewers
  ReviewExists,  // a "For Review" revision of the code already exists
  Failed,        // an error rolled the step back (Error says which)
};

enum class TNoticeStatus { NotTried, Sent, NoAdministrator, Failed };

struct TCycleOutcome {
  TCycleStatus Status = TCycleStatus::Failed;
  QString Error;
  // The failure itself when an error rolled the step back: the page passes
  // one that must reach the program's handler on to it.
  std::exception_ptr Failure;
  // Approve: the new revision number, how many other "Current" revisions
  // became "Obsolete", and what the notice names.
  int RevNo = 0;
  int Obsoleted = 0;
  QString DocCode, Title;
  TNoticeStatus Notice = TNoticeStatus::NotTried;
  QString NoticeError;
  TNoticeAddressee Administrator;
};

// The steps of a change inside its transaction, for failure injection.
enum class TCycleStep { Begin, ReRead, ObsoletePrevious, WriteApproved, WriteRecord, Commit };

class TDocumentCycle {
 public:
  static constexpr int kMaxReviewers = 10;

  // `data` must be open; `sender` may be empty (no notice is tried).
  TDocumentCycle(TMainData& data, const TRegisterSpec& spec, TNoticeSender sender = {});

  // The IDs as they are stored: blanks trimmed, empty ones skipped, each
  // kept once, in the order first seen.
  static std::vector<QString> Nominees(const std::vector<QString>& ids);

  // Stores the nominees (see Nominees) in `Reviewer` and their number in
  // `Need` of a "For Review" record without reviewers. TooMany when more
  // than 10 remain (nothing changes).
  TCycleOutcome Nominate(const TRecordKey& key, const std::vector<QString>& ids);
  // Appends the user's ID to `Reviewed` and counts `Done` up, when the user
  // is a nominated reviewer who has not signed yet.
  TCycleOutcome SignOff(const TRecordKey& key, const QString& userID);

  // Whether the user may approve a record with these values (the register's
  // rights test on the record's own grade, level and department).
  static bool MayApprove(const TRegisterSpec& spec, const TCycleUser& user, const TRecordState& rec);

  // Re-reads the record; goes on only when it is still "For Review" and
  // ready (document registers: `Done` = `Need` <> 0) and the user may
  // approve it; makes every other "Current" record of the code "Obsolete";
  // writes "Current", `RevNo` + 1, the approver and the date; commits. Then
  // sends the notice to the administrator (a failed notice keeps the approval).
  TCycleOutcome Approve(const TRecordKey& key, const TCycleUser& user, const QDateTime& now);

  // Adds a "For Review" copy of a "Current" record (the register's copied
  // fields, revision step and date shift), unless the table already holds a
  // "For Review" record of its code. Outcome's RevNo: the copy's.
  TCycleOutcome Replicate(const TRecordKey& key);
  // Sets `Status` of a "Current" record to "Obsolete"; nothing else changes.
  TCycleOutcome MakeObsolete(const TRecordKey& key);

  // The notice text for the administrator.
  static QString NoticeText(const TRegisterSpec& spec, const TCycleUser& user, const QString& code,
                            const QString& title);
  // The first contact of `Level` 2 in the order Surname, FirstName, Company,
  // EntryDate, or nothing.
  std::optional<TNoticeAddressee> FindAdministrator();

  // Whether the table holds a "Current" record of the code (matched exactly).
  bool HasCurrent(const std::string& code);

  // Installs on a register dataset the guard that refuses a post which makes
  // a record "Current" while another record of its code is "Current"; the
  // check and the post run in one transaction. Edits of a record that was
  // already "Current" pass. Registers without the guard are left alone.
  static void InstallCurrentGuard(TMainData& data, const TRegisterSpec& spec, TAppQuery& dataSet);
  static QString GuardMessage(const QString& code);

  // Called at each step inside the transaction; raising there makes the
  // step fail as the engine would (tests).
  std::function<void(TCycleStep)> OnStep;

 private:
  template <class F>
  TCycleOutcome InTransaction(const std::string& code, F&& body);
  void Step(TCycleStep step);
  // Moves the work query to the keyed record; false when it is not there.
  bool Seek(const TRecordKey& key);
  TRecordState State() const;

  TMainData& data_;
  const TRegisterSpec& spec_;
  TNoticeSender sender_;
  TAppQuery* work_ = nullptr;
};

}  // namespace mavrel::documents
