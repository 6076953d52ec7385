/*
 * Checks each digest function against a fixed expected output, always compared through Hex, so a
 * wrong byte order or letter case in Hex fails these checks too.
 */
#include "pkg/base/digest.h"

#include <gtest/gtest.h>

namespace {

// Known answers: FIPS 180 "abc" vectors and RFC 4231 test case 2.
TEST(Digest, KnownAnswers) {
  EXPECT_EQ(base::Hex(base::SHA256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(base::Hex(base::SHA256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(base::Hex(base::SHA1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(base::Hex(base::HMACSHA256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // An embedded zero byte and a 0xff byte must each come out as exactly two lower-case digits.
  EXPECT_EQ(base::Hex(std::string("\x00\xff", 2)), "00ff");
}

}  // namespace
