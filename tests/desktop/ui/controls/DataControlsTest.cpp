#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "platform/data/DataSource.h"
#include "desktop/ui/DBEdit.h"
#include "desktop/ui/DBImage.h"
#include "desktop/ui/DBMemo.h"
#include "desktop/ui/DBRichEdit.h"
#include "desktop/ui/LongValueLoad.h"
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

  // Stores `value` in the second record's field and goes back to the first.
  void StoreInSecond(const char* field, const std::string& value) {
    ds.First();
    ds.Next();
    ds.Edit();
    ds.FieldByName(field)->SetAsString(value);
    ds.Post();
    ds.First();
  }

  template <class T>
  T* On(const char* field, QWidget* parent = nullptr) {
    auto* c = new T(parent != nullptr ? parent : &window);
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

// Stored values of a few megabytes, of the shapes that once froze the box.
std::string ShortLines(size_t bytes) {
  std::string text;
  for (int n = 0; text.size() < bytes; ++n) text += "short line " + std::to_string(n) + "\r\n";
  return text + "last";
}

std::string OneLongLine(size_t bytes) {
  std::string text;
  for (int n = 0; text.size() < bytes; ++n) text += "word" + std::to_string(n % 1000) + ' ';
  return text + "end";
}

std::string RtfRuns(size_t bytes) {
  std::string text = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0 Arial;}{\\f1 Times New Roman;}}";
  for (int n = 0; text.size() < bytes; ++n)
    text += "\\pard Finding " + std::to_string(n) + ": {\\b gauge} out of {\\i tolerance}, \\'e9t\\'e9\\par\r\n";
  return text + "\\pard the end\\par}";
}

// Cut two thirds in, inside a group, after a broken control word.
std::string RtfDamaged(size_t bytes) {
  std::string text = RtfRuns(bytes);
  return text.substr(0, text.size() * 2 / 3) + "{\\b cut\\";
}

// What the box shows of stored bytes, read in one go as the reader always did.
QString PlainOfRtf(const std::string& bytes) {
  QTextDocument document;
  desktop::richtext::TRtfReader::Read(bytes, document);
  return document.toPlainText();
}

// What a box on a long value shows: the memo's text (CR LF line breaks) or
// the rich edit's plain text; and what it shows of the first record.
QString Shown(QWidget* box, bool rich) {
  return rich ? static_cast<TDBRichEdit*>(box)->toPlainText() : static_cast<TDBMemo*>(box)->Text();
}

QString ShownOfFirst(bool rich) {
  return rich ? QString("Bold plain") : QString("one\r\ntwo\r\nthree hit");
}

// While a long value is shown the window keeps handling its events (a
// timer here) and a progress bar tells how far it is; then the box holds the
// whole value, a character typed at its end and posted stores exactly what
// the box shows, and a record change made by an event during the read shows
// the newer record.
TEST_F(ControlsTest, LongValuesShowWholeWithProgressAndPostWhatIsShown) {
  constexpr size_t kBytes = TLongValueLoad::kSteppedFrom + TLongValueLoad::kSteppedFrom / 4;
  struct TCase {
    const char* name;
    bool rich;
    std::string value;
  };
  const TCase cases[] = {
      {"memo of short lines", false, ShortLines(kBytes)},
      {"memo of one long line", false, OneLongLine(kBytes)},
      {"rich edit of RTF runs", true, RtfRuns(kBytes)},
      {"rich edit of damaged RTF", true, RtfDamaged(kBytes * 2)},
      {"rich edit of a plain memo", true, ShortLines(kBytes)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const char* field = c.rich ? "Doc" : "Notes";
    StoreInSecond(field, c.value);
    QWidget* box = c.rich ? static_cast<QWidget*>(On<TDBRichEdit>(field)) : On<TDBMemo>(field);
    auto shown = [&] { return Shown(box, c.rich); };
    const QString expected =
        c.rich ? PlainOfRtf(c.value) : QString::fromLatin1(c.value.data(), qsizetype(c.value.size()));
    ASSERT_GT(expected.size(), 1000);

    int ticks = 0;
    int barValue = -1;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      ++ticks;
      if (auto* bar = box->findChild<QProgressBar*>(TLongValueLoad::kBarName))
        barValue = std::max(barValue, bar->value());
    });
    timer.start(0);
    ds.Next();  // onto the long value: nothing else runs the event loop
    timer.stop();
    EXPECT_GT(ticks, 0) << "no event was handled while the value was read";
    EXPECT_GT(barValue, 0) << "no progress was shown";
    EXPECT_EQ(box->findChild<QProgressBar*>(TLongValueLoad::kBarName), nullptr);
    EXPECT_TRUE(shown() == expected) << "shown " << shown().size() << " characters of " << expected.size();

    // Typed at the end and posted: the record holds what the box shows.
    box->setFocus();
    if (c.rich)
      static_cast<TDBRichEdit*>(box)->moveCursor(QTextCursor::End);
    else
      static_cast<TDBMemo*>(box)->moveCursor(QTextCursor::End);
    QTest::keyClick(box, Qt::Key_X);
    ASSERT_EQ(ds.State(), dsEdit);
    ds.Post();
    const std::string stored = ds.FieldByName(field)->AsString();
    if (c.rich) {
      EXPECT_TRUE(PlainOfRtf(stored) == expected + "x");
    } else {
      EXPECT_TRUE(stored == c.value + "x");
    }
    EXPECT_TRUE(shown() == expected + "x");

    // An event moving the record while the long value is read: the box ends
    // on the record moved to.
    ds.First();
    bool moved = false;
    QTimer mover;
    QObject::connect(&mover, &QTimer::timeout, [&] {
      if (!moved) ds.First();
      moved = true;
    });
    mover.start(0);
    ds.Next();
    mover.stop();
    EXPECT_TRUE(moved);
    EXPECT_EQ(ds.RecNo(), 1);
    EXPECT_TRUE(shown() == ShownOfFirst(c.rich)) << shown().left(40).toStdString();
    delete box;
  }
}

// Events handled while a long value is shown may free the box, or its window
// (deleted, or closed for good), or close the box's dataset. Whether the
// record brought the value or it was put in directly, the load then stops
// and nothing freed is touched on the way out (ASan tells); a box whose
// dataset closed shows it empty and follows the dataset when it opens again.
TEST_F(ControlsTest, LongValueLoadStopsWhenAnEventFreesTheBoxOrClosesItsDataSet) {
  constexpr size_t kBytes = TLongValueLoad::kSteppedFrom + TLongValueLoad::kSteppedFrom / 4;
  enum class TWay { DeleteBox, DeleteWindow, CloseWindow, CloseDataSet };
  const struct {
    const char* name;
    TWay way;
  } ways[] = {
      {"box deleted", TWay::DeleteBox},
      {"its window deleted", TWay::DeleteWindow},
      {"its window closed for good", TWay::CloseWindow},
      {"its dataset closed", TWay::CloseDataSet},
  };
  const struct {
    const char* name;
    bool rich;
    std::string value;
  } controls[] = {
      {"memo", false, ShortLines(kBytes)},
      {"rich edit", true, RtfRuns(kBytes)},
  };
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const auto& c : controls) {
    const char* field = c.rich ? "Doc" : "Notes";
    StoreInSecond(field, c.value);
    const QString file = dir.filePath(QStringLiteral("long.rtf"));
    {
      QFile out(file);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      out.write(c.value.data(), qint64(c.value.size()));
    }
    for (const auto& w : ways) {
      for (const bool direct : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", " + w.name +
                     (direct ? ", put in directly" : ", by the record"));
        ds.First();
        auto* own = new QWidget;
        own->resize(300, 300);
        own->setAttribute(Qt::WA_DeleteOnClose, w.way == TWay::CloseWindow);
        own->show();
        QPointer<QWidget> window(own);
        QAbstractScrollArea* box =
            c.rich ? static_cast<QAbstractScrollArea*>(On<TDBRichEdit>(field, own)) : On<TDBMemo>(field, own);
        QPointer<QAbstractScrollArea> alive(box);
        bool loading = false;
        bool freedWhileLoading = false;
        QObject::connect(box, &QObject::destroyed, [&] { freedWhileLoading = loading; });
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&] {
          switch (w.way) {
            case TWay::DeleteBox:
              delete box;
              break;
            case TWay::DeleteWindow:
              delete own;
              break;
            case TWay::CloseWindow:
              own->close();
              break;
            case TWay::CloseDataSet:
              ds.Close();
              break;
          }
        });
        timer.start(0);
        loading = true;
        bool kept = true;
        if (!direct)
          ds.Next();  // onto the long value
        else if (c.rich)
          kept = static_cast<TDBRichEdit*>(box)->LoadFromFile(file);
        else
          kept = static_cast<TDBMemo*>(box)->SetText(
              QString::fromLatin1(c.value.data(), qsizetype(c.value.size())));
        loading = false;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        if (w.way != TWay::CloseDataSet) {
          EXPECT_TRUE(freedWhileLoading);
          EXPECT_TRUE(alive.isNull());
          EXPECT_TRUE(!direct || !kept) << "the box told it is still there";
          EXPECT_EQ(window.isNull(), w.way != TWay::DeleteBox);
        } else {
          ASSERT_FALSE(alive.isNull());
          EXPECT_TRUE(kept);
          auto shown = [&] { return Shown(box, c.rich); };
          EXPECT_TRUE(shown().isEmpty()) << shown().size() << " characters shown";
          EXPECT_EQ(box->findChild<QProgressBar*>(TLongValueLoad::kBarName), nullptr);
          EXPECT_TRUE(box->viewport()->updatesEnabled());
          ds.Open();
          EXPECT_TRUE(shown() == ShownOfFirst(c.rich)) << shown().left(40).toStdString();
        }
        delete window.data();
      }
    }
  }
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
