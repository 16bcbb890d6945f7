#include <gtest/gtest.h>

#include "net/stream_key.h"

TEST(StreamKey, DecodesExactlyThirtyTwoHexDigits) {
  ASSERT_TRUE(StreamKey::startCryptoLibrary());
  StreamKey::KeyBytes lower{}, upper{};
  ASSERT_TRUE(StreamKey::decodeKeyText("000102030405060708090a0b0c0d0e0f", lower));
  ASSERT_TRUE(StreamKey::decodeKeyText("000102030405060708090A0B0C0D0E0F", upper));
  EXPECT_EQ(lower, upper);
  for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(lower[i], i);
  EXPECT_EQ(StreamKey::keyToText(upper), "000102030405060708090a0b0c0d0e0f");

  const char* refused[] = {"",
                           "000102030405060708090a0b0c0d0e0",    // 31 digits
                           "000102030405060708090a0b0c0d0e0f0",  // 33 digits
                           "000102030405060708090a0b0c0d0e0g",   // not a digit
                           "00010203040506070809 a0b0c0d0e0f",   // blank inside
                           "000102030405060708090a0b0c0d0e0f\n"};
  for (const char* text : refused) {
    StreamKey::KeyBytes key{};
    key.fill(0xAA);
    EXPECT_FALSE(StreamKey::decodeKeyText(text, key)) << text;
    EXPECT_EQ(key[0], 0xAA) << "a refused text leaves the key alone";
  }
}

TEST(StreamKey, Argon2iDerivationGivesTheSameKeyOnEveryEncoder) {
  ASSERT_TRUE(StreamKey::startCryptoLibrary());
  // Checked against the Argon2 reference tool (Argon2i v1.3, t=4, 32 MiB, p=1).
  struct Case {
    const char* password;
    const char* key;
  };
  const Case cases[] = {{"password", "d6dff455e03d1bbef47a591f051a646c"},
                        {"Kovalink studio 1", "754d5b06da4f957c23f6f1570a3de3a0"},
                        {"", "d330820ca91f7a268cff460a6f48b62a"}};
  for (const Case& c : cases) {
    StreamKey::KeyBytes key{};
    ASSERT_TRUE(StreamKey::deriveKeyBytes(c.password, key)) << c.password;
    EXPECT_EQ(StreamKey::keyToText(key), c.key) << c.password;
  }
}
