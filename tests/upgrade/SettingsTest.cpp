// The settings a user writes into the store, and what the program makes of
// names and addresses it reads there.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "desktop/ui/Registry.h"
#include "upgrade/UpgradeSettings.h"

namespace frenwick {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  // Points XDG_CONFIG_HOME at a temporary folder, so the store is read and written only there.
  // TearDown puts the previous value back.
  void SetUp() override {
    ASSERT_TRUE(config_.isValid());
    previous_ = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config_.path().toUtf8());
  }
  void TearDown() override { qputenv("XDG_CONFIG_HOME", previous_); }
  QTemporaryDir config_;
  QByteArray previous_;
};

TEST_F(SettingsTest, NewUserGetsDefaultsAndNothingIsWritten) {
  TUpgradeSettings s = TUpgradeSettings::Load();
  // An empty store gives the defaults: a 256 MiB cap and a single program. Loading creates no
  // folder.
  EXPECT_EQ(s.DownloadBase, TUpgradeSettings().DownloadBase);
  EXPECT_EQ(s.MaxDownloadBytes, 256LL * 1024 * 1024);
  EXPECT_EQ(s.ProgramList(), QStringList{QStringLiteral("Mavrel")});
  EXPECT_FALSE(QDir(config_.path() + QStringLiteral("/Corvane")).exists());
}

TEST_F(SettingsTest, StoredValuesAreReadAndBadOnesIgnored) {
  {
    desktop::ui::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(kSettingsKey), true));
    reg.WriteString(QStringLiteral("DownloadBase"), QStringLiteral("https://dl.test/files"));
    // Commas, semicolons and runs of spaces all separate names. Entries such as ../etc, x/y and
    // a$b are dropped, and the rest come back sorted, with the lowercase entry listed as "Mavrel".
    reg.WriteString(QStringLiteral("Programs"), QStringLiteral("zed, Alpha;../etc mavrel x/y  Beta_2 a$b"));
    reg.WriteInteger(QStringLiteral("MaxDownloadBytes"), 4096);
    // A string where an integer is expected is ignored, and the default stall timeout is kept.
    reg.WriteString(QStringLiteral("StallTimeout"), QStringLiteral("soon"));  // wrong kind
  }
  EXPECT_TRUE(QFile::exists(config_.path() + QStringLiteral("/Corvane/Frenwick/key.reg")));
  TUpgradeSettings s = TUpgradeSettings::Load();
  // The stored base has no trailing slash, yet file and manifest addresses each get one slash
  // before the name.
  EXPECT_EQ(s.FileUrl(QStringLiteral("mavrel")).toString(), QStringLiteral("https://dl.test/files/mavrel"));
  EXPECT_EQ(s.ManifestUrl().toString(), QStringLiteral("https://dl.test/files/SHA256SUMS"));
  EXPECT_EQ(s.MaxDownloadBytes, 4096);
  EXPECT_EQ(s.StallTimeoutSeconds, TUpgradeSettings().StallTimeoutSeconds);
  EXPECT_EQ(s.ProgramList(), (QStringList{"Alpha", "Beta_2", "Mavrel", "zed"}));
}

TEST(UpgradeSettings, OnlyHttpsAddressesCount) {
  const std::pair<const char*, bool> cases[] = {
      {"https://dl.test/x/", true},  {"HTTPS://dl.test", true}, {"http://dl.test/", false},
      {"ftp://dl.test/", false},     {"file:///tmp/x", false},  {"https:///nohost", false},
      {"dl.test/files", false},      {"", false},
  };
  // Only the https scheme counts, in any letter case, and a host is required. An empty string, a
  // bare host path and other schemes all fail.
  for (auto [address, ok] : cases) EXPECT_EQ(TUpgradeSettings::IsHttps(address), ok) << address;
}

}  // namespace
}  // namespace frenwick
