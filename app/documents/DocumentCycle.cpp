/*
 * Carries out the review cycle of register records. The steps are nominating reviewers, signing
 * off, approving (which makes earlier Current revisions Obsolete), copying a live record into a
 * new For Review revision, and making a record Obsolete. Each step runs through InTransaction.
 * That opens a fresh live query on every row of the record's code, points work_ at it while the
 * step's body runs, and commits only when the body returns Done. A TRecordKey of the spec's key
 * fields finds the record again, so a record changed or gone meanwhile yields Stale.
 * InstallCurrentGuard separately hooks a dataset's posting so that a second Current revision of a
 * code is refused.
 */
#include "app/documents/DocumentCycle.h"

#include <memory>
#include <set>

#include "app/documents/DocumentRights.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/DateTime.h"
#include "platform/data/Field.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel::documents {

using platform::data::TDataSet;
using platform::data::TField;
using desktop::ui::FromAnsi;
using desktop::ui::ToAnsi;

namespace {

constexpr const char* kCurrent = "Current";
constexpr const char* kForReview = "For Review";
constexpr const char* kObsolete = "Obsolete";

std::string Text(TDataSet& d, const std::string& field) { return d.FieldByName(field)->AsString(); }

// A missing or null field reads as 0.
int Number(TDataSet& d, const std::string& field) {
  TField* f = d.FindField(field);
  return f != nullptr && !f->IsNull() ? static_cast<int>(f->AsInteger()) : 0;
}

// A query on the main data's database.
std::unique_ptr<TAppQuery> NewQuery(TMainData& data, const std::string& sql) {
  auto q = std::make_unique<TAppQuery>();
  q->SetSessionName(data.Database1->SessionName());
  q->SetDatabaseName(data.Database1->DatabaseName());
  // Live results so the cycle can edit and append through the same query. FindAdministrator turns
  // this off again.
  q->SetRequestLive(true);
  q->SetSQLText(sql);
  return q;
}

std::unique_ptr<TAppQuery> CodeQuery(TMainData& data, const TRegisterSpec& spec, const std::string& code) {
  // The table and code field come from the spec, and the code itself is bound as a parameter.
  auto q = NewQuery(data, "SELECT * FROM " + spec.Table + " WHERE " + spec.CodeField + " = :Code");
  q->ParamByName("Code").SetAsString(code);
  q->Open();
  return q;
}

// Moves to the first record of the code (exact bytes: the engine's
// comparison may be looser) that satisfies `want`; false when none.
template <class P>
bool FirstOf(TDataSet& q, const TRegisterSpec& spec, const std::string& code, P want) {
  // Rescans from the first row on every call. That is why Approve's loop finds the next Current
  // row after each one it changes.
  for (q.First(); !q.Eof(); q.Next())
    if (Text(q, spec.CodeField) == code && want()) return true;
  return false;
}

}  // namespace

// ---- TRecordKey ----

TRecordKey TRecordKey::Of(const TRegisterSpec& spec, TDataSet& record) {
  TRecordKey key;
  // An inactive or empty record gives a key with no values. Matches rejects such a key, so every
  // step given it returns Stale.
  if (!record.Active() || record.IsEmpty()) return key;
  for (const std::string& f : spec.KeyFields) key.Values.emplace_back(f, Text(record, f));
  key.Code = Text(record, spec.CodeField);
  return key;
}

bool TRecordKey::Matches(TDataSet& record) const {
  // An empty key matches nothing rather than everything.
  if (Values.empty()) return false;
  for (const auto& [field, value] : Values)
    if (Text(record, field) != value) return false;
  return true;
}

// ---- TDocumentCycle ----

TDocumentCycle::TDocumentCycle(TMainData& data, const TRegisterSpec& spec, TNoticeSender sender)
    : data_(data), spec_(spec), sender_(std::move(sender)) {}

void TDocumentCycle::Step(TCycleStep step) {
  if (OnStep) OnStep(step);
}

// On success the query is left on the matching row. Otherwise it is left at Eof.
bool TDocumentCycle::Seek(const TRecordKey& key) {
  for (work_->First(); !work_->Eof(); work_->Next())
    if (key.Matches(*work_)) return true;
  return false;
}

// Missing text fields read as empty and missing or null numbers as 0, so registers without some of
// these fields still yield a state.
TRecordState TDocumentCycle::State() const {
  TRecordState r;
  auto text = [&](const char* name) {
    TField* f = work_->FindField(name);
    return f != nullptr ? FromAnsi(f->AsString()) : QString();
  };
  r.Status = text("Status");
  r.Reviewer = text("Reviewer");
  r.Reviewed = text("Reviewed");
  r.MO = text("MO");
  r.Tipe = text("Tipe");
  r.Need = Number(*work_, "Need");
  r.Done = Number(*work_, "Done");
  r.Grade = Number(*work_, "Grade");
  r.Level = Number(*work_, "Level");
  r.Dept = Number(*work_, "Dept");
  return r;
}

template <class F>
TCycleOutcome TDocumentCycle::InTransaction(const std::string& code, F&& body) {
  ostrel::TOstrelDatabase& db = *data_.Database1;
  TCycleOutcome out;
  // Refuses when a transaction is already open on the database, so this step's commit or rollback
  // cannot end someone else's work.
  if (db.InTransaction()) {
    // Another change of this workstation is still open: never mix with it.
    out.Error = "Another change of the data is still under way.";
    return out;
  }
  std::unique_ptr<TAppQuery> work;
  bool started = false;
  try {
    Step(TCycleStep::Begin);
    db.StartTransaction();
    started = true;
    Step(TCycleStep::ReRead);
    work = CodeQuery(data_, spec_, code);
    work_ = work.get();
    // Only a Done outcome commits. Any other status rolls back.
    out = body();
    if (out.Status == TCycleStatus::Done) {
      Step(TCycleStep::Commit);
      db.Commit();
    } else {
      db.Rollback();
    }
  } catch (...) {
    // An exception discards the body's partial outcome. The message and the exception itself are
    // kept in Error and Failure.
    out = TCycleOutcome{};
    out.Error = desktop::ui::ExceptionMessage(std::current_exception());
    out.Failure = std::current_exception();
    // Cleanup errors are swallowed so the first failure is the one reported.
    try {
      if (work && (work->State() == platform::data::dsEdit || work->State() == platform::data::dsInsert))
        work->Cancel();
    } catch (...) {
    }
    try {
      if (started && db.InTransaction()) db.Rollback();
    } catch (...) {
    }
  }
  // work_ is cleared before the query it points at is freed.
  work_ = nullptr;
  work.reset();
  return out;
}

// Trims each id and drops empties and repeats, keeping first-seen order. For example, {" A", "B",
// "A ", ""} gives {"A", "B"}.
std::vector<QString> TDocumentCycle::Nominees(const std::vector<QString>& ids) {
  std::vector<QString> out;
  std::set<QString> seen;
  for (const QString& raw : ids) {
    const QString id = raw.trimmed();
    if (id.isEmpty() || !seen.insert(id).second) continue;
    out.push_back(id);
  }
  return out;
}

TCycleOutcome TDocumentCycle::Nominate(const TRecordKey& key, const std::vector<QString>& ids) {
  const std::vector<QString> list = Nominees(ids);
  // The reviewer limit is checked before any transaction opens.
  if (static_cast<int>(list.size()) > kMaxReviewers) {
    TCycleOutcome out;
    out.Status = TCycleStatus::TooMany;
    return out;
  }
  return InTransaction(key.Code, [&] {
    TCycleOutcome out;
    out.Status = TCycleStatus::Stale;
    if (!Seek(key)) return out;
    const TRecordState rec = State();
    // Nominates only a For Review record that has no reviewers yet. Anything else is Stale.
    if (rec.Status != kForReview || !rec.Reviewer.isEmpty()) return out;
    QString text;
    // Each id is followed by a comma: {"A", "B"} becomes "A,B," with Need 2.
    for (const QString& id : list) text += id + ",";
    Step(TCycleStep::WriteRecord);
    work_->Edit();
    work_->FieldByName("Reviewer")->SetAsString(ToAnsi(text));
    work_->FieldByName("Need")->SetAsInteger(static_cast<int>(list.size()));
    work_->Post();
    out.Status = TCycleStatus::Done;
    return out;
  });
}

TCycleOutcome TDocumentCycle::SignOff(const TRecordKey& key, const QString& userID) {
  return InTransaction(key.Code, [&] {
    TCycleOutcome out;
    out.Status = TCycleStatus::Stale;
    if (!Seek(key)) return out;
    const TRecordState rec = State();
    // The user must be listed as a reviewer and not yet in Reviewed, so a second sign-off by the
    // same user gives Stale.
    if (rec.Status != kForReview || !TRegisterRules::Listed(rec.Reviewer, userID) ||
        TRegisterRules::Listed(rec.Reviewed, userID))
      return out;
    Step(TCycleStep::WriteRecord);
    work_->Edit();
    // For example, Reviewed "A," plus user "B" becomes "A,B," and Done goes from 1 to 2.
    work_->FieldByName("Reviewed")->SetAsString(ToAnsi(rec.Reviewed + userID.trimmed() + ","));
    work_->FieldByName("Done")->SetAsInteger(rec.Done + 1);
    work_->Post();
    out.Status = TCycleStatus::Done;
    return out;
  });
}

bool TDocumentCycle::MayApprove(const TRegisterSpec& spec, const TCycleUser& user, const TRecordState& rec) {
  // Obsolete and Current records are never approved, whatever the test.
  if (rec.Status == kObsolete || rec.Status == kCurrent) return false;
  switch (spec.ApproveTest) {
    case TRegisterSpec::TApproveTest::None:
      return true;
    case TRegisterSpec::TApproveTest::GradeLevel:
      return user.Grade >= 1 && user.Grade <= 2 && user.Level >= 1 && user.Level <= 3;
    case TRegisterSpec::TApproveTest::Full:
      break;
  }
  // The Full test takes the user's computed rights, the cross-department rule and the record's
  // ranges, then requires grade and level 1 to 3 and a department of at least 1.
  const TDocumentRights rights = ComputeDocumentRights(user.Grade, user.Level);
  if (rights.ApproveDenied != 0) return false;
  if (rights.CrossDeptRight == "n" && user.Dept != rec.Dept && rec.Dept != 1) return false;
  if (rec.Grade < 1 || rec.Grade > 6 || rec.Level < 1 || rec.Level > 6 || rec.Dept < 1 || rec.Dept > 99)
    return false;
  return user.Grade >= 1 && user.Grade <= 3 && user.Level >= 1 && user.Level <= 3 && user.Dept >= 1;
}

TCycleOutcome TDocumentCycle::Approve(const TRecordKey& key, const TCycleUser& user, const QDateTime& now) {
  TCycleOutcome out = InTransaction(key.Code, [&] {
    TCycleOutcome o;
    o.Status = TCycleStatus::Stale;
    if (!Seek(key)) return o;
    const TRecordState rec = State();
    if (rec.Status != kForReview) return o;
    // Document registers need every nominated reviewer signed. Need 0, or Done 2 of Need 3, gives
    // Stale.
    if (spec_.Document && (rec.Need == 0 || rec.Done != rec.Need)) return o;
    if (!MayApprove(spec_, user, rec)) {
      o.Status = TCycleStatus::Refused;
      return o;
    }
    o.DocCode = FromAnsi(key.Code);
    o.Title = FromAnsi(Text(*work_, "Title"));
    // The old revision number is read before the loop below moves the cursor off this row.
    const int oldRevNo = Number(*work_, "RevNo");
    Step(TCycleStep::ObsoletePrevious);
    // The approved record is "For Review" until written, so every
    // "Current" record of the code is another revision.
    while (FirstOf(*work_, spec_, key.Code, [&] { return Text(*work_, "Status") == kCurrent; })) {
      work_->Edit();
      work_->FieldByName("Status")->SetAsString(kObsolete);
      work_->Post();
      ++o.Obsoleted;
    }
    Step(TCycleStep::WriteApproved);
    // The loop moved the cursor, so the record is found again before it is written.
    if (!Seek(key)) throw platform::data::EDatabaseError("The record to approve has gone.");
    work_->Edit();
    work_->FieldByName("Status")->SetAsString(kCurrent);
    // For example, RevNo 4 becomes 5.
    work_->FieldByName("RevNo")->SetAsInteger(oldRevNo + 1);
    work_->FieldByName(spec_.ApproverField)->SetAsString(ToAnsi(user.FullName));
    const QDate d = now.date();
    work_->FieldByName(spec_.ApprovalDateField)->SetAsDateTime(platform::data::EncodeDate(d.year(), d.month(), d.day()));
    work_->Post();
    o.RevNo = oldRevNo + 1;
    o.Status = TCycleStatus::Done;
    return o;
  });
  // The notice is sent only after the commit, so a missing administrator or a failed send leaves
  // the approval in place and is reported in Notice.
  if (out.Status != TCycleStatus::Done || !sender_) return out;
  try {
    const std::optional<TNoticeAddressee> admin = FindAdministrator();
    if (!admin) {
      out.Notice = TNoticeStatus::NoAdministrator;
      return out;
    }
    out.Administrator = *admin;
    sender_(*admin, NoticeText(spec_, user, out.DocCode, out.Title));
    out.Notice = TNoticeStatus::Sent;
  } catch (...) {
    out.Notice = TNoticeStatus::Failed;
    out.NoticeError = desktop::ui::ExceptionMessage(std::current_exception());
  }
  return out;
}

TCycleOutcome TDocumentCycle::Replicate(const TRecordKey& key) {
  return InTransaction(key.Code, [&] {
    TCycleOutcome o;
    o.Status = TCycleStatus::Stale;
    // Copies only when the spec replicates and the record's status equals the spec's live status.
    if (!spec_.Replicates || !Seek(key) || Text(*work_, "Status") != spec_.LiveStatus) return o;
    std::vector<std::pair<std::string, platform::data::TVariant>> copy;
    for (const std::string& f : spec_.CopyFields) copy.emplace_back(f, work_->FieldByName(f)->Value());
    // With a step, RevNo 3 and step 1 give a copy numbered 4. Without a step the copy keeps its
    // copied RevNo and reports 0.
    const int revNo = spec_.CopyRevNoStep ? Number(*work_, "RevNo") + *spec_.CopyRevNoStep : 0;
    std::optional<platform::data::TDateTime> date;
    // A null date stays as copied. Otherwise the copy gets the date shifted by CopyDateDays.
    if (!spec_.CopyDateField.empty() && !work_->FieldByName(spec_.CopyDateField)->IsNull())
      date = work_->FieldByName(spec_.CopyDateField)->AsDateTime() + spec_.CopyDateDays;
    // Looked up in the table itself, so another workstation's new copy counts.
    if (FirstOf(*work_, spec_, key.Code, [&] { return Text(*work_, "Status") == kForReview; })) {
      o.Status = TCycleStatus::ReviewExists;
      return o;
    }
    Step(TCycleStep::WriteRecord);
    work_->Append();
    for (const auto& [field, value] : copy) work_->FieldByName(field)->SetValue(value);
    work_->FieldByName("Status")->SetAsString(kForReview);
    if (spec_.CopyRevNoStep) work_->FieldByName("RevNo")->SetAsInteger(revNo);
    if (date) work_->FieldByName(spec_.CopyDateField)->SetAsDateTime(*date);
    work_->Post();
    o.RevNo = revNo;
    o.Status = TCycleStatus::Done;
    return o;
  });
}

TCycleOutcome TDocumentCycle::MakeObsolete(const TRecordKey& key) {
  return InTransaction(key.Code, [&] {
    TCycleOutcome o;
    o.Status = TCycleStatus::Stale;
    // Only a Current record of a replicating register can be made Obsolete.
    if (!spec_.Replicates || !Seek(key) || Text(*work_, "Status") != kCurrent) return o;
    Step(TCycleStep::WriteRecord);
    work_->Edit();
    work_->FieldByName("Status")->SetAsString(kObsolete);
    work_->Post();
    o.Status = TCycleStatus::Done;
    return o;
  });
}

QString TDocumentCycle::NoticeText(const TRegisterSpec& spec, const TCycleUser& user, const QString& code,
                                   const QString& title) {
  return "User : " + user.ID + ",  " + user.FullName + "  ... has just Approved a \"" +
         QString::fromStdString(spec.NoticeName) + "\" record  \"" + code + "\"   entitled  \"" + title + "\"";
}

std::optional<TNoticeAddressee> TDocumentCycle::FindAdministrator() {
  // Takes the first Names row with Level 2 in surname, first name, company and entry-date order.
  auto q = NewQuery(data_, "SELECT * FROM Names WHERE Level = 2 ORDER BY Surname,FirstName,Company,EntryDate");
  q->SetRequestLive(false);
  q->Open();
  if (q->IsEmpty()) return std::nullopt;
  q->First();
  TNoticeAddressee a;
  a.Ref = Number(*q, "Ref");
  a.FirstName = FromAnsi(Text(*q, "FirstName"));
  a.Surname = FromAnsi(Text(*q, "Surname"));
  return a;
}

// Uses its own fresh query, so rows posted by other workstations count.
bool TDocumentCycle::HasCurrent(const std::string& code) {
  auto q = CodeQuery(data_, spec_, code);
  return FirstOf(*q, spec_, code, [&] { return Text(*q, "Status") == kCurrent; });
}

QString TDocumentCycle::GuardMessage(const QString& code) {
  return "Another revision of \"" + code +
         "\" is already \"Current\".\r\n\r\nMake that revision \"Obsolete\" before making this one \"Current\".";
}

// Does nothing unless the spec guards Current. Otherwise it chains the before-post, after-post and
// post-error handlers of the dataset.
void TDocumentCycle::InstallCurrentGuard(TMainData& data, const TRegisterSpec& spec, TAppQuery& dataSet) {
  if (!spec.GuardsCurrent) return;
  // Whether this guard started the transaction the post runs in.
  auto open = std::make_shared<bool>(false);
  TMainData* d = &data;
  const TRegisterSpec* s = &spec;
  // Ends only a transaction the guard started. A failing commit is rolled back and the error
  // rethrown.
  auto end = [d, open](bool commit) {
    if (!*open) return;
    *open = false;
    if (!d->Database1->InTransaction()) return;
    if (commit) {
      try {
        d->Database1->Commit();
      } catch (...) {
        d->Database1->Rollback();
        throw;
      }
    } else {
      d->Database1->Rollback();
    }
  };
  dataSet.SetBeforePost([d, s, open](TDataSet* ds) {
    TField* status = ds->FindField("Status");
    if (status == nullptr || status->AsString() != kCurrent) return;
    // An edit whose stored status was already Current skips the check, because that row would find
    // itself. When the status becomes Current, the stored row is not yet Current, so any Current
    // row found belongs to another revision.
    if (ds->State() == platform::data::dsEdit && !status->OldValue().IsNull() && status->OldValue().AsString() == kCurrent) return;
    const std::string code = ds->FieldByName(s->CodeField)->AsString();
    // Starts a transaction only if none is open, so the check and the post share it.
    const bool start = !d->Database1->InTransaction();
    if (start) d->Database1->StartTransaction();
    bool other = false;
    try {
      TDocumentCycle cycle(*d, *s);
      other = cycle.HasCurrent(code);
    } catch (...) {
      if (start) d->Database1->Rollback();
      throw;
    }
    // A second Current revision rolls back the guard's own transaction and raises the guard
    // message, which stops the post.
    if (other) {
      if (start) d->Database1->Rollback();
      throw platform::data::EDatabaseError(GuardMessage(FromAnsi(code)).toStdString());
    }
    *open = start;
  });
  dataSet.SetAfterPost([end](TDataSet*) { end(true); });
  dataSet.SetOnPostError([end](TDataSet*, platform::data::EDatabaseError&, platform::data::TDataAction& action) {
    end(false);
    // daFail lets the post error reach the caller after the rollback.
    action = platform::data::daFail;
  });
}

}  // namespace mavrel::documents
