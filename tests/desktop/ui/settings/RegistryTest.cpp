/*
 * Tests of TRegistry with XDG_CONFIG_HOME pointed at a temporary folder, so each key becomes a
 * file below that folder. They cover typed values that persist across instances, the exceptions
 * raised for wrong kinds, absent keys and paths that would leave the folder, and keys opened
 * relative to the current one.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QFile>
#include <QTemporaryDir>

#include "desktop/ui/Registry.h"

namespace desktop::ui {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  // The old value is saved before the variable is redirected, and TearDown puts it back.
  void SetUp() override {
    old_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
  }
  void TearDown() override { qputenv("XDG_CONFIG_HOME", old_); }
  QTemporaryDir dir;
  QByteArray old_;
};

TEST_F(RegistryTest, TheProgramsKeyIsATypedFileInItsConfigFolder) {
  TRegistry reg;
  // Opening without create fails on a fresh folder; with create it makes the key's file, whose
  // folders follow the key path below Software.
  EXPECT_FALSE(reg.OpenKey("\\Software\\Corvane\\Mavrel", false));
  ASSERT_TRUE(reg.OpenKey("\\Software\\Corvane\\Mavrel", true));
  EXPECT_TRUE(QFile::exists(dir.filePath("Corvane/Mavrel/key.reg")));
  reg.WriteString("Grad1Str", "clNavy");
  reg.WriteInteger("Count", 19);
  // A tab and a literal backslash-n come back unchanged, so whatever escaping the file uses must
  // be reversible.
  reg.WriteString("Tabbed", "a\tb\\n");
  reg.CloseKey();

  TRegistry again;
  ASSERT_TRUE(again.OpenKey("\\Software\\Corvane\\Mavrel", false));
  // Value names match without regard to case.
  EXPECT_EQ(again.ReadString("grad1str"), "clNavy");
  EXPECT_EQ(again.ReadInteger("Count"), 19);
  EXPECT_EQ(again.ReadString("Tabbed"), "a\tb\\n");
  // A missing string reads as empty, whereas a missing integer raises.
  EXPECT_EQ(again.ReadString("Missing"), "");
  EXPECT_EQ(again.GetDataType("Count"), rdInteger);
  EXPECT_TRUE(again.DeleteValue("Count"));
  EXPECT_FALSE(again.ValueExists("Count"));
}

TEST_F(RegistryTest, AValueOfTheWrongKindRaises) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Corvane\\Mavrel", true));
  reg.WriteInteger("Grad1Str", 255);
  reg.WriteString("Name", "x");
  EXPECT_THROW(reg.ReadString("Grad1Str"), ERegistryException);
  EXPECT_THROW(reg.ReadInteger("Name"), ERegistryException);
  EXPECT_THROW(reg.ReadInteger("Missing"), ERegistryException);
  EXPECT_THROW(reg.ReadBinaryData("Name"), ERegistryException);
}

TEST_F(RegistryTest, KeysNeverLeaveTheRegistryFolder) {
  TRegistry reg;
  // Paths with ".." or a slash raise rather than return false.
  EXPECT_THROW(reg.OpenKey("\\Software\\..\\..\\etc", true), ERegistryException);
  EXPECT_THROW(reg.OpenKey("\\Software\\a/b", true), ERegistryException);
  EXPECT_THROW(reg.ReadString("x"), ERegistryException);  // no key open
}

TEST_F(RegistryTest, RelativeKeysOpenBelowTheOpenKey) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Corvane", true));
  // A name without a leading backslash is appended to the open key's path.
  ASSERT_TRUE(reg.OpenKey("Mavrel", true));
  EXPECT_EQ(reg.CurrentPath(), "\\Software\\Corvane\\Mavrel");
  EXPECT_TRUE(reg.KeyExists("\\Software\\Corvane\\Mavrel"));
}

}  // namespace
}  // namespace desktop::ui
