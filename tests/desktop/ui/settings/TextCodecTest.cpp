/*
 * Tests the Windows-1252 conversion: encoding, decoding, byte lengths, and refusing text that has
 * no single-byte form.
 */
#include <gtest/gtest.h>

#include "desktop/ui/TextCodec.h"

namespace desktop::ui {
namespace {

TEST(TextCodec, Windows1252RoundTripsAndRefusesWhatItCannotHold) {
  EXPECT_EQ(ToAnsi("\u20ac"), "\x80");
  EXPECT_EQ(FromAnsi("\x80\xe9"), "\u20ac\u00e9");
  EXPECT_EQ(ToAnsi("Caf\u00e9").size(), 4u);  // lengths count bytes
  EXPECT_FALSE(CanStoreAnsi("\u0142"));
  EXPECT_FALSE(CanStoreAnsi("ok \U0001F600"));
  EXPECT_THROW(ToAnsi("a\u0142"), ETextConvertError);
  EXPECT_EQ(ToAnsi(""), "");
  QString all;
  for (int b = 0x20; b < 0x100; ++b) all += FromAnsi(std::string(1, static_cast<char>(b)));
  std::string back = ToAnsi(all);
  // The 224 bytes from 0x20 through 0xff each decode to one character that encodes back to one
  // byte, so the round trip is 0xe0 bytes long.
  ASSERT_EQ(back.size(), 0xe0u);
}

}  // namespace
}  // namespace desktop::ui
