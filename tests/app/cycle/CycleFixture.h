// The review cycle on the documents fixture: register records written and
// read outside the program, record keys, and a notice sender that records
// what it was asked to deliver.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/documents/DocumentCycle.h"
#include "tests/app/documents/DocumentsFixture.h"

namespace mavrel::test {

// One notice handed to the cycle's sender: the addressee and the text. The fixture keeps these in
// sent_ in the order they were sent.
struct TSentNotice {
  documents::TNoticeAddressee to;
  QString text;
};

// Shared helpers for the cycle tests. Each reader opens the table through the default session,
// outside the form's datasets, and adds the table password only for the length of the read.
class TCycleTest : public TDocumentsTest {
 public:
  using TRow = std::map<std::string, std::string>;

  // Every record of a table as text, in the table's primary order.
  std::vector<TRow> Rows(const std::string& table) {
    ostrel::TOstrelSession& session = *ostrel::GetDefaultSession();
    session.AddTablePassword(schema::kDefaultTablePassword);
    std::vector<TRow> rows;
    {
      ostrel::TOstrelTable t;
      t.SetDatabaseName(home_ + "Data");
      t.SetTableName(table);
      t.Open();
      for (t.First(); !t.Eof(); t.Next()) {
        TRow row;
        for (int i = 0; i < t.Fields().Count(); ++i) {
          platform::data::TField* f = t.Fields()[i];
          // Blob fields are left out, so the rows compare only on their scalar fields.
          if (f->IsBlob()) continue;
          // A null becomes empty text, so in these rows a null field and an empty string compare
          // equal.
          if (f->IsNull()) {
            row[f->FieldName()] = "";
          } else if (f->DataType() == platform::data::ftDate) {
            int y = 0, m = 0, d = 0;
            platform::data::DecodeDate(f->AsDateTime(), y, m, d);
            row[f->FieldName()] = QDate(y, m, d).toString("yyyy-MM-dd").toStdString();
          } else {
            row[f->FieldName()] = f->AsString();
          }
        }
        rows.push_back(row);
      }
      t.Close();
    }
    session.DropTablePassword(schema::kDefaultTablePassword);
    return rows;
  }

  // The records of one code, as "RevNo Status" texts in primary order.
  std::vector<std::string> Revisions(const std::string& table, const std::string& code) {
    std::vector<std::string> out;
    // Each matching row gives a text such as "2 Current", so one vector comparison checks both
    // order and status. This only works on tables with DocCode, RevNo and Status fields, because
    // at() throws when a field is absent.
    for (const TRow& r : Rows(table))
      if (r.at("DocCode") == code) out.push_back(r.at("RevNo") + " " + r.at("Status"));
    return out;
  }

  // Returns the first row matching both code and status, or an empty map when none does, so a
  // later at() on the result throws.
  TRow Row(const std::string& table, const std::string& code, const std::string& status) {
    for (const TRow& r : Rows(table))
      if (r.at("DocCode") == code && r.at("Status") == status) return r;
    return {};
  }

  // A ready "For Review" revision: reviewers ann and daniel, both signed.
  void AddReady(const std::string& table, const std::string& code, const std::string& revNo,
                std::map<std::string, std::string> more = {}) {
    // With Need and Done both at 2 and both nominees listed in Reviewed (in a different order from
    // Reviewer), the record counts as ready. Grade, Level and Dept are the record's own rights
    // fields.
    std::map<std::string, std::string> v = {{"DocCode", code},      {"RevNo", revNo},       {"Status", "For Review"},
                                            {"Title", code + " title"}, {"Reviewer", "ann,daniel,"},
                                            {"Reviewed", "daniel,ann,"}, {"Need", "2"},      {"Done", "2"},
                                            {"Grade", "5"},          {"Level", "4"},         {"Dept", "1"}};
    // Entries in more replace the defaults or add fields; for example {{"Done","1"}} leaves the
    // record not ready.
    for (auto& [k, val] : more) v[k] = val;
    AddRecord(table, v);
  }

  // Builds a key from the three values without reading the table, so the key may name a record
  // that no longer has that status or never existed.
  static documents::TRecordKey Key(const std::string& code, const std::string& revNo, const std::string& status) {
    documents::TRecordKey k;
    k.Values = {{"DocCode", code}, {"RevNo", revNo}, {"Status", status}};
    k.Code = code;
    return k;
  }

  // The key of the record of that code and status, read from the table.
  documents::TRecordKey KeyOf(documents::TRegister reg, const std::string& code, const std::string& status) {
    const documents::TRegisterSpec& spec = documents::Spec(reg);
    ostrel::TOstrelSession& session = *ostrel::GetDefaultSession();
    session.AddTablePassword(schema::kDefaultTablePassword);
    documents::TRecordKey key;
    {
      ostrel::TOstrelTable t;
      t.SetDatabaseName(home_ + "Data");
      t.SetTableName(spec.Table);
      t.Open();
      // Scans every record. When several records match, the last one's key is kept; when none
      // matches, the key stays default.
      for (t.First(); !t.Eof(); t.Next())
        if (t.FieldByName(spec.CodeField)->AsString() == code && t.FieldByName("Status")->AsString() == status)
          key = documents::TRecordKey::Of(spec, t);
      t.Close();
    }
    session.DropTablePassword(schema::kDefaultTablePassword);
    return key;
  }

  documents::TDocumentCycle Cycle(documents::TRegister reg) {
    // This cycle records its notices into sent_ instead of delivering them. The lambda captures
    // this, so the cycle must not outlive the fixture.
    return documents::TDocumentCycle(form_->Data(), documents::Spec(reg), [this](auto& to, const QString& text) {
      sent_.push_back({to, text});
    });
  }

  // Every user built here has the same full and first name; only the ID, the rights fields and the
  // mode vary.
  static documents::TCycleUser User(const QString& id, int grade, int level, int dept = 1, bool admin = false) {
    documents::TCycleUser u;
    u.ID = id;
    u.FullName = "Ann Brennan";
    u.FirstName = "Ann";
    u.Grade = grade;
    u.Level = level;
    u.Dept = dept;
    u.AdminMode = admin;
    return u;
  }

  // The fixture clock's time, so the approval dates written by the tests are predictable.
  QDateTime Now() const { return clock_.now; }

  std::vector<TSentNotice> sent_;
};

}  // namespace mavrel::test
