/*
 * Tests TFolderCopy, which copies a folder into a target folder under its own name, with progress
 * reported through a callback and questions answered by scripted dialogs. The fixture builds three
 * files in Data, records every progress call, and can cancel at a chosen count. The tests cover
 * refusing a target inside the source, confirming replacements, cancelling, and reporting
 * failures. TScriptedDialogs fails any test that leaves a question unanswered or an answer unused.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "desktop/ui/FolderCopy.h"
#include "tests/desktop/ui/support/ScriptedDialogs.h"

namespace desktop::ui {
namespace {

void Write(const QString& path, const QByteArray& bytes) {
  // Parent folders are made first so that nested paths such as Sub/Deep.BLB can be written.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

QByteArray Read(const QString& path) {
  QFile f(path);
  // A missing file reads as a marker that equals no written content.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class FolderCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Write(dir.filePath("Data/Names.DAT"), "names v2");
    Write(dir.filePath("Data/Names.IDX"), "index v2");
    Write(dir.filePath("Data/Sub/Deep.BLB"), "blob v2");
    // The first call records how many questions were already asked, and the copy goes on while
    // done is below cancelAt; with cancelAt 1, the first call (done 1) stops it.
    copier.SetOnProgress([this](int done, int total, const QString&) {
      if (progress.empty()) askedBeforeCopying = dialogs.responder.Asked().size();
      progress.push_back({done, total});
      return done < cancelAt;
    });
  }
  // The copy lands in Backup/Data, because the folder is placed inside the target under its own
  // name.
  QString Target(const QString& rel) const { return dir.filePath("Backup/Data/" + rel); }

  QTemporaryDir dir;
  testing::TScriptedDialogs dialogs;
  TFolderCopy copier;
  std::vector<std::pair<int, int>> progress;
  int cancelAt = 1000;
  size_t askedBeforeCopying = 0;
};

TEST_F(FolderCopyTest, TheFolderArrivesInsideTheTargetWithEverythingBelowIt) {
  TFolderCopyResult r = copier.Copy(dir.filePath("Data"), dir.filePath("Backup"));
  EXPECT_EQ(r.copied, 3);
  EXPECT_FALSE(r.cancelled);
  EXPECT_EQ(Read(Target("Sub/Deep.BLB")), "blob v2");
  EXPECT_EQ(progress.back(), std::make_pair(3, 3));
  EXPECT_TRUE(dialogs.responder.Asked().empty());
}

// A target where the copy would land inside the folder being copied is
// refused with one message and nothing is written: the folder itself, a
// folder below it, a link leading into it, and its parent (each file onto
// itself, and said so: the target holds the folder). A folder beside it,
// also one whose name starts the same, is fine.
TEST_F(FolderCopyTest, ATargetInsideTheSourceIsRefused) {
  // Elsewhere is a link into Data/Sub, and Up is a link to the parent of Data.
  ASSERT_TRUE(QFile::link(dir.filePath("Data/Sub"), dir.filePath("Elsewhere")));
  ASSERT_TRUE(QFile::link(dir.path(), dir.filePath("Up")));
  struct TCase {
    const char* target;
    bool refused;
    const char* reason = "lies inside the folder being copied";
  };
  const char* holds = "the target holds the folder being copied";
  // DataBackUp shares the "Data" prefix but is accepted, so the check compares whole path parts
  // rather than text.
  const TCase cases[] = {
      {"Data", true},       {"Data/", true},           {"Data/Sub", true}, {"Data/New/Deeper", true},
      {"Elsewhere", true},  {"Elsewhere/New", true},   {".", true, holds}, {"Data/../Data/Sub", true},
      {"Data/..", true, holds}, {"Up", true, holds}, {"DataBackUp", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.target);
    dialogs.responder.Clear();
    // A refused target must ask exactly one question, an error, so one OK is queued for it.
    if (c.refused) dialogs.responder.AnswerMessage(mrOk);
    TFolderCopyResult r = copier.Copy(dir.filePath("Data"), dir.filePath(c.target));
    if (c.refused) {
      EXPECT_EQ(r.copied, 0);
      ASSERT_EQ(dialogs.responder.Asked().size(), 1u);
      EXPECT_EQ(dialogs.responder.Asked()[0].type, mtError);
      EXPECT_TRUE(dialogs.responder.Asked()[0].text.contains(c.reason)) << dialogs.responder.Asked()[0].text.toStdString();
    } else {
      EXPECT_EQ(r.copied, 3);
      EXPECT_TRUE(dialogs.responder.Asked().empty());
    }
  }
  // None of the refused targets left a folder inside the source.
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("Data/Data")));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("Data/Sub/Data")));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("Data/New")));
  EXPECT_EQ(Read(dir.filePath("DataBackUp/Data/Sub/Deep.BLB")), "blob v2");
}

TEST_F(FolderCopyTest, ExistingFilesAreReplacedOnlyWhenTheUserSaysSo) {
  Write(Target("Names.DAT"), "names v1");
  Write(Target("Names.IDX"), "index v1");
  Write(Target("Sub/Deep.BLB"), "blob v1");
  // Answers are used in order: No for the first existing file, then YesToAll covers the other two,
  // which gives two questions, one skip and two copies.
  dialogs.responder.AnswerMessage(mrNo);        // keep the first
  dialogs.responder.AnswerMessage(mrYesToAll);  // replace the rest without asking again
  TFolderCopyResult r = copier.Copy(dir.filePath("Data"), dir.filePath("Backup"));
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(r.copied, 2);
  ASSERT_EQ(dialogs.responder.Asked().size(), 2u);
  EXPECT_EQ(dialogs.responder.Asked()[0].type, mtConfirmation);
  // Asked before the progress window could come up over the question.
  EXPECT_EQ(askedBeforeCopying, 2u);
  int kept = 0;
  // The first file asked about is not assumed, so the kept old files are counted across all three.
  for (const char* f : {"Names.DAT", "Names.IDX", "Sub/Deep.BLB"}) kept += Read(Target(f)).endsWith("v1") ? 1 : 0;
  EXPECT_EQ(kept, 1);
}

TEST_F(FolderCopyTest, CancelStopsAndTheAnswerCancelStopsToo) {
  // Here done 1 is not below cancelAt 1, so the copy stops after one file.
  cancelAt = 1;
  TFolderCopyResult r = copier.Copy(dir.filePath("Data"), dir.filePath("Backup"));
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.copied, 1);

  cancelAt = 1000;
  // The first round left one file in Backup, so the second round asks about it at once, and Cancel
  // stops the copy before anything else is copied.
  dialogs.responder.AnswerMessage(mrCancel);
  r = copier.Copy(dir.filePath("Data"), dir.filePath("Backup"));
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.copied, 0);
}

TEST_F(FolderCopyTest, FailuresAreReportedAndTheOldFileStaysWhole) {
  // A folder where a file should go cannot be replaced by the file.
  QDir().mkpath(Target("Names.DAT"));
  Write(Target("Names.DAT/inside"), "x");
  dialogs.responder.AnswerMessage(mrYesToAll);
  // The second queued answer dismisses the error that reports the failure.
  dialogs.responder.AnswerMessage(mrOk);  // the failure report
  TFolderCopyResult r = copier.Copy(dir.filePath("Data"), dir.filePath("Backup"));
  ASSERT_EQ(r.failed.size(), 1);
  EXPECT_TRUE(r.failed[0].startsWith("Names.DAT"));
  EXPECT_EQ(r.copied, 2);
  ASSERT_EQ(dialogs.responder.Asked().size(), 2u);
  EXPECT_EQ(dialogs.responder.Asked()[1].type, mtError);
  EXPECT_TRUE(dialogs.responder.Asked()[1].text.contains("Names.DAT"));
  // The folder and its contents survive, and no ".copying~" file is left behind.
  EXPECT_EQ(Read(Target("Names.DAT/inside")), "x");
  EXPECT_FALSE(QFile::exists(Target("Names.DAT.copying~")));
}

}  // namespace
}  // namespace desktop::ui
