#include "app/documents/ApprovalNotice.h"

#include "app/shell/MainForm.h"
#include "app/shell/MessagesDialogs.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/Params.h"

namespace mavrel::documents {

namespace {

// Keeps the contacts query's view and puts it back at the end of the scope,
// also when the send fails.
class TKeptNamesView {
 public:
  explicit TKeptNamesView(TAppQuery& names)
      : names_(names), sql_(names.SQL().Text()), params_(names.Params()), active_(names.Active()) {
    if (active_ && !names_.IsEmpty()) ref_ = names_.FieldByName("Ref")->AsInteger();
    names_.DisableControls();
  }
  ~TKeptNamesView() {
    try {
      names_.Close();
      names_.SetSQLText(sql_);
      names_.SetParams(params_);
      if (active_) {
        names_.Open();
        if (ref_ != 0) names_.Locate("Ref", platform::data::TVariant(ref_), {});
      }
    } catch (...) {
      // The view could not be re-run; the contacts page's next selection
      // runs it again.
    }
    names_.EnableControls();
  }
  TKeptNamesView(const TKeptNamesView&) = delete;
  TKeptNamesView& operator=(const TKeptNamesView&) = delete;

 private:
  TAppQuery& names_;
  std::string sql_;
  platform::data::TParams params_;
  bool active_;
  int32_t ref_ = 0;
};

}  // namespace

TNoticeSender MessageNoticeSender(TMainForm& form) {
  return [&form](const TNoticeAddressee& to, const QString& text) {
    TAppQuery& names = *form.Data().Names;
    if (names.Active() && names.State() == platform::data::dsEdit) names.Post();
    bool sent = false;
    {
      TKeptNamesView kept(names);
      names.Close();
      names.SetSQLText("SELECT * FROM Names WHERE Ref = :Ref");
      names.ParamByName("Ref").SetAsInteger(to.Ref);
      names.Open();
      form.MsgRecipients = to.FirstName + " " + to.Surname;
      form.MsgRecipientCount = 1;
      sent = TMsgSendDlg::SendUnattended(form, kNoticeType, text);
    }
    if (!sent) throw platform::data::EDatabaseError("The message send did not deliver the notice.");
  };
}

}  // namespace mavrel::documents
