#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

#include "desktop/ui/AtomicFile.h"
#include "desktop/ui/IniFile.h"
#include "tests/support/ChildProcess.h"

namespace desktop::ui {
namespace {

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  return f.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

class IniFileTest : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  QString path = dir.filePath("Mavrel.ini");
};

TEST_F(IniFileTest, ReadsMatchNamesWithoutCaseAndTakeKeysVerbatim) {
  WriteAll(path,
           "; settings\r\n[Detail]\r\nCoStr = Corvane Pty Ltd \r\nTIN/ABN#=ABN\r\nPeriod=3\r\n"
           "Quoted=\"  x \"\r\n[Fonts]\r\nSize=$1A\r\nBad=12x\r\n");
  TIniFile ini(path);
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"Detail", "CoStr", "Corvane Pty Ltd"},
      {"DETAIL", "costr", "Corvane Pty Ltd"},
      {"Detail", "TIN/ABN#", "ABN"},
      {"detail", "tin/abn#", "ABN"},
      {"Detail", "Quoted", "  x "},
      {"Detail", "Size", "dflt"},  // another section's key
      {"Missing", "CoStr", "dflt"},
  };
  for (const Case& c : cases) EXPECT_EQ(ini.ReadString(c.section, c.key, "dflt"), c.expected) << c.key;
  EXPECT_EQ(ini.ReadInteger("Detail", "Period", 0), 3);
  EXPECT_EQ(ini.ReadInteger("Fonts", "Size", 0), 26);
  EXPECT_EQ(ini.ReadInteger("Fonts", "Bad", 7), 7);
  EXPECT_EQ(ini.ReadSection("Detail"), (QStringList{"CoStr", "TIN/ABN#", "Period", "Quoted"}));
  EXPECT_EQ(ini.ReadSections(), (QStringList{"Detail", "Fonts"}));
  EXPECT_TRUE(ini.ValueExists("fonts", "SIZE"));
  EXPECT_EQ(TIniFile(dir.filePath("none.ini")).ReadString("a", "b", "d"), "d");
}

TEST_F(IniFileTest, WritesKeepOtherLinesAndUseCrLfAndWindows1252) {
  WriteAll(path, "; keep me\r\n[Detail]\r\nCoStr=Old\r\nnot a key line\r\n\r\n[Other]\r\nX=1\r\n");
  TIniFile ini(path);
  ini.WriteString("detail", "COSTR", "Caf\u00e9 \u20ac");  // replaces, whatever the case
  ini.WriteString("Detail", "TIN/ABN#", "TIN");             // new key goes to the end of its section
  ini.WriteInteger("New", "Pix", 5);                        // new section at the end
  EXPECT_EQ(ReadAll(path),
            QByteArray("; keep me\r\n[Detail]\r\nCOSTR=Caf\xe9 \x80\r\nnot a key line\r\nTIN/ABN#=TIN\r\n\r\n"
                       "[Other]\r\nX=1\r\n[New]\r\nPix=5\r\n"));
  EXPECT_EQ(ini.ReadString("Detail", "CoStr", ""), "Caf\u00e9 \u20ac");
  ini.DeleteKey("Other", "x");
  ini.EraseSection("New");
  EXPECT_EQ(ini.ReadSections(), (QStringList{"Detail", "Other"}));
  EXPECT_FALSE(ini.ValueExists("Other", "X"));
}

TEST_F(IniFileTest, RefusedWritesRaiseAndLeaveTheFileWhole) {
  WriteAll(path, "[Detail]\r\nCoStr=Old\r\n");
  TIniFile ini(path);
  EXPECT_THROW(ini.WriteString("Detail", "CoStr", "\u0142"), EIniFileException);  // no Windows-1252 byte
  EXPECT_THROW(ini.WriteString("Detail", "CoStr", "a\r\nb=c"), EIniFileException);
  EXPECT_THROW(ini.WriteString("Detail", "a=b", "x"), EIniFileException);
  EXPECT_THROW(ini.WriteString("", "k", "x"), EIniFileException);
  EXPECT_EQ(ReadAll(path), QByteArray("[Detail]\r\nCoStr=Old\r\n"));
  EXPECT_THROW(TIniFile(dir.filePath("no/such/folder/x.ini")).WriteString("a", "b", "c"), EIniFileException);
}

TEST_F(IniFileTest, AFailedDiskWriteRaisesAndKeepsTheOldFile) {
  WriteAll(path, "[Detail]\r\nCoStr=Old\r\n");
  // The child may write at most 64 bytes per file: the new contents cannot be written.
  int rc = mavrel::test::RunInChild([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    try {
      TIniFile(path).WriteString("Detail", "CoStr", QString(200, QLatin1Char('x')));
    } catch (const EIniFileException&) {
      return 0;
    }
    return 1;
  });
  EXPECT_EQ(rc, 0) << "the failed write was not reported";
  EXPECT_EQ(ReadAll(path), QByteArray("[Detail]\r\nCoStr=Old\r\n"));
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"Mavrel.ini"}) << "temporary file left";
}

// A write reads the file under its update lock: a process that holds the
// lock while it replaces the file is waited for, and what it wrote is kept.
TEST_F(IniFileTest, AWriteWaitsForTheUpdateLockAndKeepsWhatItsHolderWrote) {
  WriteAll(path, "[Detail]\r\nCoStr=Old\r\n");
  mavrel::test::TChildProcess other([&](mavrel::test::TChildProcess& self) {
    if (self.Receive() != 'w') return 1;
    TIniFile(path).WriteString("Detail", "Pix", "No");
    return 0;
  });
  {
    const TFileUpdateLock lock(path);
    ASSERT_TRUE(lock.Held());
    ASSERT_TRUE(other.Send('w'));
    // The other process reads the file now unless the lock keeps it out.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(ReplaceFile(path, "[Detail]\r\nCoStr=New\r\n"));
  }
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_EQ(ReadAll(path), QByteArray("[Detail]\r\nCoStr=New\r\nPix=No\r\n"));
}

// Two processes writing their own keys at the same moment, many times over:
// every key of both is in the file at the end.
TEST_F(IniFileTest, TwoProcessesWritingAtOnceKeepEachOthersKeys) {
  constexpr int kRounds = 60;
  auto writer = [this](const QString& prefix, mavrel::test::TChildProcess* self) {
    TIniFile ini(path);
    for (int i = 0; i < kRounds; ++i) ini.WriteInteger("Detail", prefix + QString::number(i), i);
    if (self != nullptr) self->Send('d');
  };
  WriteAll(path, "[Detail]\r\n");
  mavrel::test::TChildProcess other([&](mavrel::test::TChildProcess& self) {
    if (self.Receive() != 'g') return 1;
    writer("there", &self);
    return 0;
  });
  ASSERT_TRUE(other.Send('g'));
  writer("here", nullptr);
  ASSERT_EQ(other.Receive(), 'd');
  EXPECT_EQ(other.Wait(), 0);
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadSection("Detail").size(), 2u * kRounds);
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(ini.ReadInteger("Detail", "here" + QString::number(i), -1), i);
    EXPECT_EQ(ini.ReadInteger("Detail", "there" + QString::number(i), -1), i);
  }
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"Mavrel.ini"}) << "temporary file left";
}

// A missing file is made to be locked; a folder that is not there is given
// up at once rather than waited for.
TEST_F(IniFileTest, TheUpdateLockMakesAMissingFileAndGivesUpWhereNoneCanBe) {
  {
    const TFileUpdateLock lock(path);
    EXPECT_TRUE(lock.Held());
    EXPECT_TRUE(lock.Created());
  }
  EXPECT_TRUE(QFile::exists(path));
  {
    const TFileUpdateLock again(path);
    EXPECT_TRUE(again.Held());
    EXPECT_FALSE(again.Created());
  }
  const TFileUpdateLock none(dir.filePath("no/such/folder/x.ini"));
  EXPECT_FALSE(none.Held());
}

}  // namespace
}  // namespace desktop::ui
