// The letterhead's captions for the forms of company details that matter,
// its three styles, and the logo it cannot do without.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/reports/Letterhead.h"
#include "desktop/report/Report.h"
#include "desktop/report/ReportError.h"

namespace mavrel::reports {
namespace {

// Builds a fully filled set of office details, which the tests copy and change one field at a
// time; its business address (Addr2), tax heading and fonts are left empty, so those cases show
// the letterhead's fallbacks.
TOfficeDetails Full() {
  TOfficeDetails d;
  d.Co = "Corvane Pty Ltd";
  d.CoDet = "Quality consultants";
  d.ABN = "12 345 678";
  d.Addr1 = "PO Box 7";
  d.Addr6 = "Eastwood";
  d.Addr3 = "Sydney";
  d.Addr4 = "NSW";
  d.Addr5 = "2122";
  d.WPhone = "02 9999 0000";
  d.Fax = "02 9999 0001";
  d.Email = "info@corvane.test";
  return d;
}

// Each case pairs details and a style with all six captions expected back from LetterheadTexts;
// the case name is streamed into every failure so a broken row can be found.
TEST(LetterheadTest, CaptionsFollowTheDetailsSetAndTheStyle) {
  struct TCase {
    const char* name;
    TOfficeDetails details;
    TLetterheadStyle style;
    TLetterheadTexts want;
  };
  // Only a fax is set, and the expected Phone caption stays empty: the fax does not appear without
  // a work phone.
  TOfficeDetails faxOnly;
  faxOnly.Fax = "02 9999 0001";
  // Adding Addr2 and clearing Addr6 shows the business-address form: Addr1 and Addr2 are joined by
  // "; ", and the empty suburb still leaves its separator, hence the two spaces before Sydney.
  TOfficeDetails business = Full();
  business.Addr2 = "3 Main St";
  business.Addr6.clear();
  // A set TaxNoHeading replaces the default "TIN" prefix, giving "ABN: 12 345 678".
  TOfficeDetails abn = Full();
  abn.TaxNoHeading = "ABN";
  // With nothing set, Address is four spaces, one between each of its five parts, while every
  // other caption is empty. The style's first flag drops the tax and details captions, and its
  // second leaves one space rather than two before the fax.
  const TCase cases[] = {
      {"all empty", TOfficeDetails{}, {}, {"", "", "", "    ", "", ""}},
      {"fax without phone", faxOnly, {}, {"", "", "", "    ", "", ""}},
      {"full",
       Full(),
       {},
       {"Corvane Pty Ltd", "TIN: 12 345 678", "Quality consultants", "PO Box 7 Eastwood Sydney NSW 2122",
        "Work 02 9999 0000  Fax 02 9999 0001", "Email info@corvane.test"}},
      {"business address, empty suburb",
       business,
       {},
       {"Corvane Pty Ltd", "TIN: 12 345 678", "Quality consultants", "PO Box 7; 3 Main St  Sydney NSW 2122",
        "Work 02 9999 0000  Fax 02 9999 0001", "Email info@corvane.test"}},
      {"ABN heading",
       abn,
       {},
       {"Corvane Pty Ltd", "ABN: 12 345 678", "Quality consultants", "PO Box 7 Eastwood Sydney NSW 2122",
        "Work 02 9999 0000  Fax 02 9999 0001", "Email info@corvane.test"}},
      {"short: no tax or details line",
       Full(),
       {true, false},
       {"Corvane Pty Ltd", "", "", "PO Box 7 Eastwood Sydney NSW 2122", "Work 02 9999 0000  Fax 02 9999 0001",
        "Email info@corvane.test"}},
      {"one blank before the fax",
       Full(),
       {false, true},
       {"Corvane Pty Ltd", "TIN: 12 345 678", "Quality consultants", "PO Box 7 Eastwood Sydney NSW 2122",
        "Work 02 9999 0000 Fax 02 9999 0001", "Email info@corvane.test"}},
  };
  for (const TCase& c : cases) {
    const TLetterheadTexts got = LetterheadTexts(c.details, c.style);
    EXPECT_EQ(got.Company, c.want.Company) << c.name;
    EXPECT_EQ(got.TaxNumber, c.want.TaxNumber) << c.name;
    EXPECT_EQ(got.Details, c.want.Details) << c.name;
    EXPECT_EQ(got.Address, c.want.Address) << c.name;
    EXPECT_EQ(got.Phone, c.want.Phone) << c.name;
    EXPECT_EQ(got.Email, c.want.Email) << c.name;
  }
}

TEST(LetterheadTest, ShortFormHasNoTaxOrDetailsLabelAndFillsTheFonts) {
  // A title band 40 high receives the wide layout with the default style and then, in a second
  // band, the short style.
  desktop::report::TReportBand band(desktop::report::TBandKind::Title, 40);
  const TLetterheadLabels full = AddLetterhead(band, kWideLetterheadColumn, {});
  EXPECT_NE(full.ABN, nullptr);
  // The wide column puts the company label 79.4 from the left; the list tests look for this same
  // figure on the printed page.
  EXPECT_DOUBLE_EQ(full.CoLab->left, 79.4);
  EXPECT_DOUBLE_EQ(full.EmailLab->top, 32.8);
  desktop::report::TReportBand shortBand(desktop::report::TBandKind::Title, 40);
  // In the short style the tax and details labels are never created (null), the lower labels move
  // up, and the band holds only five elements.
  const TLetterheadLabels s = AddLetterhead(shortBand, kLetterheadColumn, {true, false});
  EXPECT_EQ(s.ABN, nullptr);
  EXPECT_EQ(s.CoDetLab, nullptr);
  EXPECT_DOUBLE_EQ(s.Addr1Lab->top, 14.0);
  EXPECT_DOUBLE_EQ(s.PhoneLab->top, 20.6);
  EXPECT_DOUBLE_EQ(s.EmailLab->top, 27.3);
  EXPECT_EQ(shortBand.elements.size(), 5u);

  // No logo in the folder: the fill raises naming the path, after the captions.
  TOfficeDetails d = Full();
  // The folder has no logo; its trailing slash makes the expected path in the error end in
  // "no-such-mavrel-folder/Logo.JPG".
  d.ProgramFolder = QString::fromStdString((std::filesystem::temp_directory_path() / "no-such-mavrel-folder/").string());
  d.CoFont = {"Georgia", 18, true, false, false, Qt::darkGreen};
  d.CoDetFont = {"Courier New", 11};
  // FillLetterhead must throw EReportError; reaching the next line means it returned without one.
  try {
    FillLetterhead(full, d);
    ADD_FAILURE() << "no error without a logo";
  } catch (const desktop::report::EReportError& e) {
    EXPECT_NE(std::string(e.what()).find("no-such-mavrel-folder/Logo.JPG"), std::string::npos) << e.what();
  }
  // These checks run after the throw, so they prove the fonts and captions were filled before the
  // logo was looked for.
  EXPECT_EQ(full.CoLab->font.name, "Georgia");
  EXPECT_EQ(full.CoLab->font.size, 18);
  EXPECT_EQ(full.CoLab->font.color, QColor(Qt::darkGreen));
  // CoDetFont is applied to every label below the company name, not only to the details label.
  for (auto* label : {full.ABN, full.CoDetLab, full.Addr1Lab, full.PhoneLab, full.EmailLab})
    EXPECT_EQ(label->font.name, "Courier New") << label->name;
  EXPECT_EQ(full.ABN->caption, "TIN: 12 345 678");
}

}  // namespace
}  // namespace mavrel::reports
