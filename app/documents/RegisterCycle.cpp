// The register page's review-cycle handlers: they re-check the rule that
// shows their button, let TDocumentCycle do the change under the table lock,
// and tell the user the outcome.
#include <QCheckBox>
#include <QPushButton>

#include "app/documents/ApprovalNotice.h"
#include "app/documents/DocumentPages.h"
#include "app/documents/RegisterPage.h"
#include "app/shell/MainForm.h"
#include "app/shell/WaitCursor.h"
#include "platform/data/DataSet.h"
#include "desktop/ui/AnimatedControls.h"
#include "desktop/ui/Clock.h"
#include "desktop/ui/DBGrid.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/Responder.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel::documents {

using namespace desktop::ui;

namespace {

// The program's notice goes out as a message between users.
TRegisterPage::TNoticeSenderFactory DefaultNoticeFactory() { return [](TMainForm& f) { return MessageNoticeSender(f); }; }

// A function-local static, so one factory serves every register page and is built on first use.
// SetNoticeSenderFactory replaces it for all pages at once, and MakeCycle calls it again for each
// action, so a replacement takes effect at the next click.
TRegisterPage::TNoticeSenderFactory& NoticeFactory() {
  static TRegisterPage::TNoticeSenderFactory factory = DefaultNoticeFactory();
  return factory;
}

// The question asked before Nominate. The IDs that are sent are those of every row the Names query
// holds at the click. The limit on their count is enforced by the cycle, which answers TooMany.
const QString kNominate =
    "Reviewers have NOT been nominated.\r\n\r\nAbout to auto-insert up to 10 records from Client Grid \r\n\r\nThe Tag "
    "field on the Client Grid must currently contain \"y\" for (up to 10) Reviewers for this document,\r\n\r\nTo "
    "continue inserting all Reviewers ID information - Click YES.";
// Shown when Nominate answers TooMany. Nothing is reloaded in that case.
const QString kTooMany = "Too many Reviewers selected !";
// Shown when Replicate is asked for a record that is not in the register's live status, or when
// the cycle answers anything but Done or Failed.
const QString kReviewExists =
    "A \"Review\" of this document already exists.\r\n\r\nThe \"Review\" document must have its Status changed to "
    "\"Obsolete\" before you can procede.";
// An ErrorBox from the Obsolete handler when the selected record's status is not the literal
// "Current".
const QString kOnlyCurrent = "Only \"Current\" records may be changed to \"Obsolete\"  !";
// Shown after an approval only when at least one earlier revision was made obsolete, and only when
// the spec always wants the box or the user is in administrator mode.
const QString kApproved =
    "You have approved this Review, and made this the Current Document.\r\n\r\nThe previous \"Current Document\" now "
    "has a status of \"Obsolete\".";
// The fallback of the approve switch: any outcome other than Done, Refused or Failed.
const QString kNoLongerReady =
    "This document is no longer ready for your approval: another user has just changed it.\r\n\r\nNothing was "
    "changed.";
// Used for Stale outcomes of sign-off and of making a record obsolete. Nomination also uses it
// when the reloaded row is not the same key or shows no reviewer.
const QString kChangedMeanwhile = "This record was changed by another user meanwhile.\r\n\r\nNothing was changed.";
// %1 is filled with the Reviewer text of the reloaded record.
const QString kNominatedMeanwhile =
    "Reviewers of this document have just been nominated by another user:\r\n\r\n%1\r\n\r\nYour nomination was "
    "not made; nothing was changed.";

// Holds a dataset's controls for a scope, also when the work fails.
class THeldControls {
 public:
  // Controls are disabled in the constructor and enabled in the destructor, so a throw from First,
  // Next or FieldByName still restores them.
  explicit THeldControls(platform::data::TDataSet& d) : d_(d) { d_.DisableControls(); }
  ~THeldControls() { d_.EnableControls(); }
  // Copying is deleted so that each DisableControls is matched by exactly one EnableControls.
  THeldControls(const THeldControls&) = delete;
  THeldControls& operator=(const THeldControls&) = delete;

 private:
  // A reference: the dataset must outlive the holder.
  platform::data::TDataSet& d_;
};

// A failure the program's handler must see (the server forgot the session)
// ends the command here and goes to it through the command's guard; the
// page's own words are for the rest.
void ShowFailure(const TCycleOutcome& out) {
  // The rethrow is tried before the box, so a failure meant for the program's handler never shows
  // the page's error box first.
  RethrowIfHandlerMust(out.Failure);
  ErrorBox(out.Error);
}

// Marks the program's own positioning of the view for a scope.
class TPositioning {
 public:
  // A counter rather than a flag: nested scopes keep it raised until the outermost one ends. For
  // example, ShowRecord takes it to 1, its LocateCode to 2, and back to 1 and then 0. BeforeScroll
  // skips the period stamp while it is above 0.
  explicit TPositioning(int& depth) : depth_(depth) { ++depth_; }
  ~TPositioning() { --depth_; }
  TPositioning(const TPositioning&) = delete;
  TPositioning& operator=(const TPositioning&) = delete;

 private:
  int& depth_;
};

}  // namespace

// An empty factory restores the default, so after this call the stored factory is never empty.
void TRegisterPage::SetNoticeSenderFactory(TNoticeSenderFactory factory) {
  NoticeFactory() = factory ? std::move(factory) : DefaultNoticeFactory();
}

// Each present button is wired through Guard, and the handler is skipped once the page is Gone().
// Buttons that Build left null are skipped: the approve button without HasApprove, and the review
// buttons outside document registers.
void TRegisterPage::InstallCycle() {
  TDocumentCycle::InstallCurrentGuard(form_.Data(), spec_, *dataSet_);
  auto wire = [this](QPushButton* button, void (TRegisterPage::*handler)()) {
    if (button != nullptr) QObject::connect(button, &QPushButton::clicked, this, Guard([this, handler] {
                                              if (!Gone()) (this->*handler)();
                                            }));
  };
  wire(ReviewersBtn, &TRegisterPage::ReviewersBtnClick);
  wire(ReviewBtn, &TRegisterPage::ReviewBtnClick);
  wire(ApproveBtn, &TRegisterPage::ApproveBtnClick);
  wire(ReplicateBtn, &TRegisterPage::ReplicateBtnClick);
  wire(ObsoleteBtn, &TRegisterPage::ObsBtnClick);
}

// Combines the form's identity fields with the pages' grade, level, department and administrator
// state. ApproveBtnClick passes it to both MayApprove and Approve.
TCycleUser TRegisterPage::CycleUser() {
  const TUserState user = pages_.User();
  TCycleUser u;
  u.ID = form_.CurrentUserID;
  u.FullName = form_.UserFullName;
  u.FirstName = form_.UserFirstName;
  u.Grade = user.Grade;
  u.Level = user.Level;
  u.Dept = user.Dept;
  u.AdminMode = user.AdminMode;
  return u;
}

// A new cycle is made for each action. Its notice sender comes from the current factory, or is
// default-constructed if the factory is empty.
TDocumentCycle TRegisterPage::MakeCycle() {
  return TDocumentCycle(form_.Data(), spec_, NoticeFactory() ? NoticeFactory()(form_) : TNoticeSender{});
}

// Returns false when the dataset is closed. A null status searches on the code alone. Otherwise it
// searches on code and Status together, with the field names joined by ';'. The positioning scope
// keeps the scrolls that the Locate causes from stamping a period.
bool TRegisterPage::LocateCode(const std::string& code, const char* status) {
  if (!dataSet_->Active()) return false;
  const TPositioning positioning(positioning_);
  if (status == nullptr) return dataSet_->Locate(spec_.CodeField, platform::data::TVariant(code), {});
  return dataSet_->Locate(spec_.CodeField + ";Status",
                          platform::data::TVariant{platform::data::TVariant(code), platform::data::TVariant(std::string(status))},
                          {});
}

// Opens the dataset if it is closed, then closes and reopens it so the rows are read fresh after
// the cycle's transaction. The flag is shown when the result is not live. If the key has no
// Status, the first search looks for an empty status, and the fallback on the code alone decides.
void TRegisterPage::ShowRecord(const TRecordKey& key) {
  const TPositioning positioning(positioning_);
  if (!dataSet_->Active()) dataSet_->Open();
  dataSet_->Close();
  dataSet_->Open();
  SetFlag(!dataSet_->IsResultLive());
  if (key.Empty()) return;
  std::string status;
  for (const auto& [field, value] : key.Values)
    if (field == "Status") status = value;
  // For example, the key {"QP-01", Status "For Review"} after an approval made that row Current:
  // the search on code and status fails, and the one on the code alone lands on the first "QP-01"
  // row.
  if (!LocateCode(key.Code, status.c_str())) LocateCode(key.Code);
}

// Re-checks the rule that showed the button, because the record may have changed since the last
// scroll.
void TRegisterPage::ReviewersBtnClick() {
  PostEdit();
  const TRecordState rec = Record();
  const bool offered = dataSet_->Active() && !dataSet_->IsEmpty() &&
                       TRegisterRules::AfterScroll(spec_, pages_.User(), rec, Active()).Reviewers;
  if (offered && Confirm(kNominate)) {
    const TRecordKey key = TRecordKey::Of(spec_, *dataSet_);
    std::vector<QString> ids;
    {
      TAppQuery& names = *form_.Data().Names;
      TWaitCursor wait;
      THeldControls held(names);
      if (names.Active())
        for (names.First(); !names.Eof(); names.Next()) ids.push_back(FromAnsi(names.FieldByName("ID")->AsString()));
    }
    const TCycleOutcome out = MakeCycle().Nominate(key, ids);
    if (out.Status == TCycleStatus::TooMany) InformationBox(kTooMany);
    if (out.Status == TCycleStatus::Failed) ShowFailure(out);
    // Done and Stale both reload, so the Stale message below reads the record as it is now stored.
    if (out.Status == TCycleStatus::Done || out.Status == TCycleStatus::Stale) ShowRecord(key);
    // Another administrator got there first (the re-read in the cycle's
    // transaction found reviewers): one nomination stands, and this one is
    // told so rather than left to think the list is theirs.
    if (out.Status == TCycleStatus::Stale) {
      // Matches confirms that the reloaded row is the same key before its reviewer is trusted;
      // otherwise the generic message is shown.
      const bool nominated = key.Matches(*dataSet_) && !Record().Reviewer.isEmpty();
      InformationBox(nominated ? kNominatedMeanwhile.arg(Record().Reviewer) : kChangedMeanwhile);
    }
  }
  // Hidden whatever happened, including when the user declined or the rule no longer offered it.
  ReviewersBtn->setVisible(false);
}

// The record is reloaded after every attempted sign-off, including failed and stale ones.
void TRegisterPage::ReviewBtnClick() {
  PostEdit();
  const bool offered = dataSet_->Active() && !dataSet_->IsEmpty() &&
                       TRegisterRules::AfterScroll(spec_, pages_.User(), Record(), Active()).Review;
  if (offered) {
    const TRecordKey key = TRecordKey::Of(spec_, *dataSet_);
    const TCycleOutcome out = MakeCycle().SignOff(key, form_.CurrentUserID);
    if (out.Status == TCycleStatus::Failed) ShowFailure(out);
    if (out.Status == TCycleStatus::Stale) InformationBox(kChangedMeanwhile);
    ShowRecord(key);
  }
  ReviewBtn->setVisible(false);
  ReviewLabel->setVisible(false);
  // The approve button is recomputed from the reloaded record rather than left as it was before
  // the sign-off.
  ApproveBtn->setVisible(dataSet_->Active() && !dataSet_->IsEmpty() &&
                         TRegisterRules::ApproveRule(pages_.User(), Record()));
}

// The checks are layered: an open, non-empty dataset, then the scroll rule, then MayApprove.
// Approve itself can still answer Refused inside the cycle.
void TRegisterPage::ApproveBtnClick() {
  PostEdit();
  if (!dataSet_->Active() || dataSet_->IsEmpty()) {
    ApproveBtn->setVisible(false);
    return;
  }
  const TRecordState rec = Record();
  // An unset optional counts as "not offered", the same as false.
  const std::optional<bool> rule = TRegisterRules::AfterScroll(spec_, pages_.User(), rec, Active()).Approve;
  if (!rule || !*rule) {
    ApproveBtn->setVisible(false);
    return;
  }
  const TCycleUser user = CycleUser();
  // The same text serves both the early refusal and a Refused outcome.
  const QString sorry = "Sorry " + form_.UserFirstName + ", you may not approve this document.";
  if (!TDocumentCycle::MayApprove(spec_, user, rec)) {
    InformationBox(sorry);
    ApproveBtn->setVisible(false);
    return;
  }
  const TRecordKey key = TRecordKey::Of(spec_, *dataSet_);
  // The approval time comes from ClockSource.
  const TCycleOutcome out = MakeCycle().Approve(key, user, ClockSource().Now());
  ApproveBtn->setVisible(false);
  // Only Done falls through to the code after the switch. Every other outcome shows a box, reloads
  // and returns.
  switch (out.Status) {
    case TCycleStatus::Done:
      break;
    case TCycleStatus::Refused:
      InformationBox(sorry);
      ShowRecord(key);
      return;
    case TCycleStatus::Failed:
      RethrowIfHandlerMust(out.Failure);
      InformationBox(QString::fromStdString(spec_.FailureBox) +
                     ": Your Approval has not proceded correctly.\r\n\r\nNothing was changed: the document keeps its "
                     "previous status.\r\n\r\nReason: " +
                     out.Error);
      ShowRecord(key);
      return;
    default:
      InformationBox(kNoLongerReady);
      ShowRecord(key);
      return;
  }
  // The approved revision is shown in the "Current" view (all records in
  // administrator mode).
  Toggle->setChecked(true);
  TogClick();
  if (out.Obsoleted > 0 && (spec_.ApprovalBoxAlways || form_.AdminMode == "y")) InformationBox(kApproved);
  // Lands on the approved revision under its new status, after TogClick's reload.
  LocateCode(key.Code, "Current");
  ApproveBtn->setVisible(false);
  // Problems with the administrator notice are reported only after the approval is stored. The
  // approval is not undone because of them.
  if (out.Notice == TNoticeStatus::NoAdministrator)
    InformationBox("No contact has Level 2, so no Administrator was told of this Approval.");
  if (out.Notice == TNoticeStatus::Failed)
    InformationBox("The Approval is made, but the Administrator could not be told of it:\r\n\r\n" + out.NoticeError);
}

// Only for specs that replicate and for users in administrator mode. The live-status check runs
// before the cycle is made.
void TRegisterPage::ReplicateBtnClick() {
  PostEdit();
  if (!spec_.Replicates || form_.AdminMode != "y" || !dataSet_->Active() || dataSet_->IsEmpty()) {
    ReplicateBtn->setVisible(false);
    return;
  }
  const TRecordKey key = TRecordKey::Of(spec_, *dataSet_);
  if (Record().Status != QString::fromStdString(spec_.LiveStatus)) {
    InformationBox(kReviewExists);
    return;
  }
  TCycleOutcome out;
  {
    // The wait cursor covers only the cycle call, not the boxes that follow.
    TWaitCursor wait;
    out = MakeCycle().Replicate(key);
  }
  if (out.Status == TCycleStatus::Failed) {
    ShowFailure(out);
    return;
  }
  if (out.Status != TCycleStatus::Done) {
    InformationBox(kReviewExists);
    return;
  }
  // The spec can switch the query to the full table ordered by DocCode, Status and RevNo.
  // ShowRecord opens it afterwards.
  if (spec_.ReopensOnReplicate) {
    dataSet_->Close();
    dataSet_->SetSQLText("SELECT * FROM " + spec_.Table + "\r\nORDER by DocCode,Status,RevNo");
  }
  // The key holds only Status "For Review", so ShowRecord looks for the new copy first and falls
  // back to any row with that code.
  TRecordKey copy;
  copy.Code = key.Code;
  copy.Values = {{"Status", "For Review"}};
  ShowRecord(copy);
  Grid->setFocus();
}

// The same admin and Replicates gate as Replicate. The status test here is the literal "Current",
// not spec_.LiveStatus.
void TRegisterPage::ObsBtnClick() {
  PostEdit();
  if (!spec_.Replicates || form_.AdminMode != "y" || !dataSet_->Active() || dataSet_->IsEmpty()) {
    ObsoleteBtn->setVisible(false);
    return;
  }
  if (Record().Status != "Current") {
    ErrorBox(kOnlyCurrent);
    return;
  }
  if (!Confirm(QString::fromStdString(spec_.ObsoleteQuestion))) return;
  const TRecordKey key = TRecordKey::Of(spec_, *dataSet_);
  const TCycleOutcome out = MakeCycle().MakeObsolete(key);
  if (out.Status == TCycleStatus::Failed) ShowFailure(out);
  if (out.Status == TCycleStatus::Stale) InformationBox(kChangedMeanwhile);
  // Status is rewritten to "Obsolete" only on Done, so the reload lands on the same row under its
  // new status. After Stale or Failed it searches the old status.
  TRecordKey now = key;
  for (auto& [field, value] : now.Values)
    if (field == "Status" && out.Status == TCycleStatus::Done) value = "Obsolete";
  ShowRecord(now);
}

}  // namespace mavrel::documents
