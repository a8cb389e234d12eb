#include "app/shell/SignIn.h"

#include <exception>

#include "app/shell/MainData.h"
#include "platform/data/Field.h"
#include "desktop/ui/Guard.h"
#include "desktop/ui/TextCodec.h"

namespace mavrel {

using desktop::ui::ExceptionMessage;
using desktop::ui::FromAnsi;

namespace {

constexpr const char* kUserSQL = "SELECT * FROM Names WHERE ID = :ID";

// Binds :ID. An ID the table cannot hold matches no record; an unmatchable
// byte string keeps it that way without touching the SQL text.
void BindID(ostrel::TOstrelQuery& query, const QString& id) {
  const std::optional<std::string> bytes = desktop::ui::TryToAnsi(id);
  query.ParamByName("ID").SetAsString(bytes ? *bytes : std::string("\x01"));
}

// Records of an open query's result, leaving the first one current.
int CountRecords(ostrel::TOstrelQuery& query) {
  int count = 0;
  for (query.First(); !query.Eof(); query.Next()) ++count;
  query.First();
  return count;
}

QString Text(const ostrel::TOstrelQuery& query, const char* field) {
  return FromAnsi(query.FieldByName(field)->AsString());
}

bool SamePassword(const QString& stored, const QString& typed) { return !stored.isEmpty() && stored == typed; }

}  // namespace

QString signin_text::CantLocate(const QString& id) { return "Cant locate " + id + " - Refresh or Re-Query?"; }

TSignIn::TSignIn(TMainData& data) : data_(data) {}

TSignIn::~TSignIn() = default;

int TSignIn::QueryNames(const QString& id) {
  error_.clear();
  TAppQuery& names = *data_.Names;
  try {
    names.Close();
    names.SetSQLText(kUserSQL);
    BindID(names, id);
    names.Open();
    return CountRecords(names);
  } catch (...) {
    // A lost session is no sign-in problem: the program's handler offers
    // the login that mends it, in place of the caller's refusal.
    desktop::ui::RethrowIfHandlerMust(std::current_exception());
    error_ = ExceptionMessage(std::current_exception());
    return -1;
  }
}

TSignIn::TCheck TSignIn::CheckSignIn(const QString& id, const QString& password) {
  const int count = QueryNames(id);
  if (count < 0) return TCheck::QueryFailed;
  if (count > 1) return TCheck::Duplicate;
  if (count == 0) return TCheck::Refused;
  // The ID is compared again: the table's index may fold case where the user may not.
  const TAppQuery& names = *data_.Names;
  if (Text(names, "ID") != id || !SamePassword(Text(names, "Password"), password)) return TCheck::Refused;
  return TCheck::Accepted;
}

TUserRecord TSignIn::ReadUser(const QString& id) {
  TUserRecord user;
  error_.clear();
  try {
    if (!lookup_) {
      lookup_ = std::make_unique<ostrel::TOstrelQuery>(nullptr);
      lookup_->SetSessionName(data_.Session->SessionName());
      lookup_->SetDatabaseName(data_.Database1->DatabaseName());
      lookup_->SetSQLText(kUserSQL);
    }
    lookup_->Close();
    BindID(*lookup_, id);
    lookup_->Open();
    int count = 0;
    for (lookup_->First(); !lookup_->Eof(); lookup_->Next()) {
      if (Text(*lookup_, "ID") != id) continue;
      if (++count == 1) {
        user.Password = Text(*lookup_, "Password");
        const platform::data::TField* level = lookup_->FieldByName("Level");
        user.LevelAssigned = !level->IsNull();
        user.Level = user.LevelAssigned ? level->AsInteger() : 0;
      }
    }
    lookup_->Close();
    user.Count = count;
  } catch (...) {
    desktop::ui::RethrowIfHandlerMust(std::current_exception());
    error_ = ExceptionMessage(std::current_exception());
    user = TUserRecord{};
    user.Count = -1;
    user.Error = error_;
  }
  return user;
}

bool TSignIn::PasswordMatches(const QString& id, const QString& typed) {
  const TUserRecord user = ReadUser(id);
  return user.Unique() && SamePassword(user.Password, typed);
}

bool TSignIn::CurrentPasswordIs(const QString& typed) const {
  const TAppQuery& names = *data_.Names;
  if (!names.Active() || names.IsEmpty()) return false;
  return SamePassword(Text(names, "Password"), typed);
}

TSignIn::TChange TSignIn::CheckNewPassword(const QString& password, const QString& confirmed) const {
  if (password != confirmed || password.isEmpty()) return TChange::Mismatch;
  const platform::data::TField* field = data_.Names->FieldByName("Password");
  const std::optional<std::string> bytes = desktop::ui::TryToAnsi(password);
  // The field would cut a longer password, and the user could never type the stored part alone.
  if (!bytes) return TChange::Mismatch;
  if (static_cast<int>(bytes->size()) > field->Size()) return TChange::TooLong;
  return TChange::Stored;
}

void TSignIn::StorePassword(const QString& password) {
  TAppQuery& names = *data_.Names;
  if (!names.Active()) names.Open();
  names.Edit();
  names.FieldByName("Password")->SetAsString(desktop::ui::ToAnsi(password));
  names.Post();
}

}  // namespace mavrel
