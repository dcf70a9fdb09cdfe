#include <QByteArray>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumvane/protection/base64.h"
#include "lumvane/protection/secret_bytes.h"

namespace lumvane {
namespace {

std::vector<unsigned char> bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(Base64Test, MatchesTheStandardFormAndReadsOnlyIt) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [plain, encoded] : pairs) {
    EXPECT_EQ(toBase64(bytes(plain)), encoded) << plain;
    EXPECT_EQ(fromBase64(encoded), bytes(plain)) << encoded;
    const QByteArray qt = QByteArray::fromStdString(plain).toBase64();
    EXPECT_EQ(qt.toStdString(), encoded) << "texts stored before stay readable";
  }
  for (const char* malformed :
       {"Zg", "Zg=", "Zg=a", "Z===", "Zm9v!A==", "Zh==", "Zm9=", "=Zm9", "Zg==Zg==", "Zm 9v"}) {
    EXPECT_FALSE(fromBase64(malformed)) << malformed;
  }
}

TEST(SecretBytesTest, CleansingReachesEveryCopyOfASharedArray) {
  QByteArray secret("wrapping key bytes");
  const QByteArray jobCopy = secret;  // what a job keeps of the array it was handed
  cleanseShared(secret);
  EXPECT_EQ(jobCopy, QByteArray(18, '\0'));
  EXPECT_EQ(secret.constData(), jobCopy.constData()) << "the array was detached";

  static const char kStatic[] = "not ours";
  const QByteArray raw = QByteArray::fromRawData(kStatic, 8);
  cleanseShared(raw);
  EXPECT_EQ(std::string(kStatic), "not ours");
  cleanseShared(QByteArray());
}

}  // namespace
}  // namespace lumvane
