// The report fixture with the generated pages kept as well as written, so
// tests read what the stationery placed where (display lists) besides the
// PDFs, and the Clients page's view set to a chosen selection in Ref order.
#pragma once

#include <QLineEdit>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/Contacts.h"
#include "tests/app/reports/ReportsFixture.h"

namespace mavrel::test {

class TKeepingPresenter : public desktop::report::TReportPresenter {
 public:
  explicit TKeepingPresenter(std::shared_ptr<desktop::report::TFolderPresenter> folder)
      : folder_(std::move(folder)) {}
  void Present(const desktop::report::TReport& report, desktop::report::TReportDocument document) override {
    documents.push_back(document);
    folder_->Present(report, std::move(document));
  }
  void Print(const desktop::report::TReport& report, desktop::report::TReportDocument document) override {
    Present(report, std::move(document));
  }
  std::vector<desktop::report::TReportDocument> documents;

 private:
  std::shared_ptr<desktop::report::TFolderPresenter> folder_;
};

class TStationeryTest : public TReportsTest {
 public:
  void SetUp() override {
    TReportsTest::SetUp();
    kept_ = std::make_shared<TKeepingPresenter>(presenter_);
    desktop::report::SetReportPresenter(kept_);
  }

  // The demo folder with a logo and `contacts` added (give each a Ref of
  // 100 or more), signed in as the first user, the Office page filled, the
  // view showing the added contacts in Ref order.
  TMainForm& StartWith(const std::vector<std::map<std::string, std::string>>& contacts) {
    MakeDemo();
    WriteLogo();
    if (!contacts.empty()) AddRecords("Names", contacts);
    TMainForm& form = StartAs(1, 1, 1);
    form.OwnerName->setText("Ann Owner");
    form.Co->setText("Corvane Works");
    form.Addr1->setText("PO Box 9");
    form.Addr6->setText("Sandy Bay");
    form.Addr3->setText("Hobart");
    form.Addr4->setText("TAS");
    form.Addr5->setText("7005");
    ShowContacts("Ref >= 100");
    return form;
  }

  // The Clients page's view: the contacts matching `where`, in Ref order.
  void ShowContacts(const std::string& where) {
    TAppQuery& names = *form_->Data().Names;
    names.Close();
    platform::data::TStringList sql;
    sql.Add("SELECT * FROM Names WHERE " + where);
    sql.Add("ORDER by Ref");
    names.SetSQL(sql);
    names.Open();
  }

  // A contact with a Ref and the given fields.
  static std::map<std::string, std::string> Person(int ref, std::map<std::string, std::string> fields) {
    fields["Ref"] = std::to_string(ref);
    return fields;
  }

  const desktop::report::TReportDocument& LastDocument() const { return kept_->documents.back(); }

  // The items an element drew on a page, in the order drawn.
  static std::vector<const desktop::report::TDisplayItem*> Items(const desktop::report::TReportPage& page,
                                                                  const std::string& element) {
    std::vector<const desktop::report::TDisplayItem*> out;
    for (const auto& item : page.items)
      if (item.element == element) out.push_back(&item);
    return out;
  }
  static std::vector<std::string> Texts(const desktop::report::TReportPage& page, const std::string& element) {
    std::vector<std::string> out;
    for (const auto* item : Items(page, element)) out.push_back(item->text.toStdString());
    return out;
  }
  // The text of the element's first item on the page ("" when it drew nothing).
  static std::string Text(const desktop::report::TReportPage& page, const std::string& element) {
    const auto texts = Texts(page, element);
    return texts.empty() ? std::string() : texts.front();
  }

  std::shared_ptr<TKeepingPresenter> kept_;
};

}  // namespace mavrel::test
