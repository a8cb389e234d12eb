#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>

#include "platform/data/DataSource.h"
#include "desktop/ui/DBEdit.h"
#include "desktop/ui/DBImage.h"
#include "desktop/ui/DBMemo.h"
#include "desktop/ui/DBRichEdit.h"
#include "desktop/richtext/Rtf.h"
#include "tests/platform/data/TestDataSet.h"

namespace desktop::ui {
namespace {

using platform::data::dsBrowse;
using platform::data::dsEdit;
using platform::data::TVariant;

// Types text key by key, any character (QTest's own typing knows ASCII only).
void Type(QWidget* w, const QString& text) {
  for (QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, ch.isLetterOrNumber() ? int(ch.toUpper().unicode()) : int(Qt::Key_unknown),
                    Qt::NoModifier, QString(ch));
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, press.key(), Qt::NoModifier, QString(ch));
    QApplication::sendEvent(w, &release);
  }
}

// One window with the controls on a dataset of contacts (ID, Name, Notes, Pix).
class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ds.AddColumn("ID", platform::data::ftInteger);
    ds.AddColumn("Name", platform::data::ftString, 10);
    ds.AddColumn("Notes", platform::data::ftMemo);
    ds.AddColumn("Pix", platform::data::ftGraphic);
    ds.AddColumn("Doc", platform::data::ftFmtMemo);
    ds.Open();
    ds.AppendRecord({TVariant(1), TVariant(std::string("Ann")), TVariant(std::string("one\r\ntwo\r\nthree hit")),
                     TVariant(), TVariant(std::string("{\\rtf1\\ansi {\\b Bold} plain\\par}"))});
    ds.AppendRecord({TVariant(2), TVariant(std::string("Bob")), TVariant(std::string("x")), TVariant(),
                     TVariant(std::string("just a memo"))});
    ds.First();
    source.SetDataSet(&ds);
    window.resize(300, 300);
    window.show();
    QApplication::setActiveWindow(&window);
  }
  void TearDown() override { ds.Close(); }

  template <class T>
  T* On(const char* field) {
    auto* c = new T(&window);
    c->SetDataSource(&source);
    c->SetDataField(field);
    c->show();
    return c;
  }

  platform::data::testing::TTestDataSet ds;
  platform::data::TDataSource source;
  QWidget window;
};

TEST_F(ControlsTest, TextAndEditFollowTheRecord) {
  auto* text = On<TDBText>("Name");
  auto* edit = On<TDBEdit>("Name");
  EXPECT_EQ(text->text(), "Ann");
  EXPECT_EQ(edit->text(), "Ann");
  EXPECT_EQ(edit->maxLength(), 10);  // Size bytes
  ds.Next();
  EXPECT_EQ(text->text(), "Bob");
  EXPECT_EQ(edit->text(), "Bob");
}

TEST_F(ControlsTest, AnEditKeepsEuroAndRefusesWhatTheTableCannotHold) {
  auto* edit = On<TDBEdit>("Name");
  auto* other = On<TDBEdit>("ID");
  edit->setFocus();
  edit->selectAll();
  Type(edit, QString::fromUtf8("\u20ac\u0142x"));
  EXPECT_EQ(edit->text(), QString::fromUtf8("\u20acx"));
  EXPECT_EQ(ds.State(), dsEdit);
  other->setFocus();  // leaving writes the text into the record
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), "\x80x");
}

TEST_F(ControlsTest, TypingIntoAReadOnlyDatasetIsRefused) {
  ds.readOnly = true;
  auto* edit = On<TDBEdit>("Name");
  edit->setFocus();
  QTest::keyClicks(edit, "zz");
  EXPECT_EQ(edit->text(), "Ann");
  EXPECT_EQ(ds.State(), dsBrowse);
}

TEST_F(ControlsTest, MemoStoresCrLfAndCountsLineBreaksAsTwo) {
  auto* memo = On<TDBMemo>("Notes");
  EXPECT_EQ(memo->blockCount(), 3);
  EXPECT_EQ(memo->Text(), "one\r\ntwo\r\nthree hit");
  int hit = static_cast<int>(memo->Text().indexOf("hit"));  // 16 in the stored text
  ASSERT_EQ(hit, 16);
  memo->SetSelStart(hit);
  memo->SetSelLength(3);
  EXPECT_EQ(memo->SelText(), "hit");
  EXPECT_EQ(memo->SelStart(), 16);
  EXPECT_EQ(memo->SelLength(), 3);
  memo->SetSelStart(0);
  memo->SetSelLength(5);  // "one" and its line break
  EXPECT_EQ(memo->SelText(), "one\r\n");

  memo->setFocus();
  memo->moveCursor(QTextCursor::End);
  QTest::keyClick(memo, Qt::Key_Return);
  Type(memo, QString::fromUtf8("f\u0142our"));  // the "ł" is refused
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Notes")->AsString(), "one\r\ntwo\r\nthree hit\r\nfour");
}

TEST_F(ControlsTest, PicturesAreStoredAsBitmapsAndANonPictureIsRefused) {
  QTemporaryDir dir;
  QImage image(8, 6, QImage::Format_RGB32);
  image.fill(QColor(200, 10, 10));
  ASSERT_TRUE(image.save(dir.filePath("face.jpg"), "JPEG"));
  QFile text(dir.filePath("notes.txt"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not a picture");
  text.close();

  auto* pix = On<TDBImage>("Pix");
  EXPECT_THROW(pix->LoadFromFile(dir.filePath("notes.txt")), EInvalidGraphic);
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_TRUE(ds.FieldByName("Pix")->IsNull());

  pix->LoadFromFile(dir.filePath("face.jpg"));
  ds.Post();
  std::string stored = ds.FieldByName("Pix")->AsString();
  ASSERT_GE(stored.size(), 2u);
  EXPECT_EQ(stored.substr(0, 2), "BM");
  QImage back = TDBImage::ImageFromBytes(QByteArray(stored.data(), static_cast<qsizetype>(stored.size())));
  EXPECT_EQ(back.size(), QSize(8, 6));
  EXPECT_GT(back.pixelColor(4, 3).red(), 150);

  // Without automatic display the picture waits for LoadPicture.
  pix->SetAutoDisplay(false);
  ds.Next();
  ds.Prior();
  EXPECT_TRUE(pix->Picture().isNull());
  pix->LoadPicture();
  EXPECT_FALSE(pix->Picture().isNull());
}

TEST_F(ControlsTest, ComboBoxStoresTheChosenItem) {
  auto* combo = On<TDBComboBox>("Name");
  combo->SetStyle(csDropDownList);
  combo->addItems({"Ann", "Cy", "Di"});
  ds.Refresh();
  EXPECT_EQ(combo->Text(), "Ann");
  combo->setCurrentIndex(2);
  emit combo->activated(2);
  EXPECT_EQ(ds.State(), dsEdit);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), "Di");
}

TEST_F(ControlsTest, RichEditShowsAndStoresRtf) {
  auto* rich = On<TDBRichEdit>("Doc");
  EXPECT_EQ(rich->toPlainText(), "Bold plain");
  QTextCursor c(rich->document());
  c.setPosition(1);
  EXPECT_TRUE(c.charFormat().font().bold());
  ds.Next();
  EXPECT_EQ(rich->toPlainText(), "just a memo");  // a plain memo shows as text
  rich->setFocus();
  rich->moveCursor(QTextCursor::End);
  QTest::keyClicks(rich, " more");
  EXPECT_EQ(ds.State(), dsEdit);
  ds.Post();
  std::string stored = ds.FieldByName("Doc")->AsString();
  EXPECT_TRUE(desktop::richtext::IsRtf(stored));
  QTextDocument back;
  desktop::richtext::TRtfReader::Read(stored, back);
  EXPECT_EQ(back.toPlainText(), "just a memo more");
  EXPECT_EQ(rich->toPlainText(), "just a memo more");
}

}  // namespace
}  // namespace desktop::ui
