// The text cipher against the operators' own tool (testing/backend's
// encipherer, under the shared provider key), and the text-to-number fold.
#include "backend/text_cipher.h"

#include "provider_config.h"
#include "text_cipher.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace app {
namespace {

const std::array<unsigned char, 32>& operatorsKey()
{
    static const auto key = backend::ProviderConfig::load(BACKEND_CONFIG_FILE).textCipherKey;
    return key;
}

TEST(TextCipher, RoundTripsWithAFreshIvEachTime)
{
    const QString plain = QStringLiteral("[\"https://127.0.0.1:8443\",\"tcp://127.0.0.1:637\"] é 漢");
    const QString first = encryptText(plain);
    const QString second = encryptText(plain);
    EXPECT_NE(first, second);
    EXPECT_NE(first.left(24), second.left(24));
    EXPECT_TRUE(first.left(24).endsWith(QLatin1String("==")));
    EXPECT_EQ(decryptText(first), plain);
    EXPECT_EQ(decryptText(second), plain);
    // Whole blocks: 16 bytes of padding are added to a plain text of 16 bytes.
    EXPECT_EQ(QByteArray::fromBase64(encryptText(QStringLiteral("0123456789abcdef")).mid(24).toLatin1()).size(), 32);
}

TEST(TextCipher, ReadsTheOperatorsStreamTextWithoutPadding)
{
    const std::string plain = "https://127.0.0.1:8443|tcp://127.0.0.1:637";
    const QString written = QString::fromStdString(backend::encipherStreamText(plain, operatorsKey()));
    EXPECT_EQ(decryptText(written, TextPadding::none).toStdString(), plain);
    // With padding expected, the stream text is refused as badly padded.
    EXPECT_EQ(decryptText(written), QString());
}

TEST(TextCipher, FailuresGiveTheEmptyText)
{
    const QString good = encryptText(QStringLiteral("hosts"));
    const QString cases[] = {
        QString(),
        good.left(23),  // shorter than the IV's 24 characters
        QStringLiteral("!!!!") + good.mid(4),  // bad base64 in the IV
        good.left(24) + QStringLiteral("%%%"),  // bad base64 in the cipher text
        good.left(good.size() - 4) + QStringLiteral("AAAA"),  // padding broken by the changed last block
    };
    for (const QString& text : cases)
        EXPECT_EQ(decryptText(text), QString()) << text.toStdString();
}

TEST(TextCipher, MalformedUtf8BecomesReplacementCharacters)
{
    const QString written = QString::fromStdString(backend::encipherStreamText("a\xff"
                                                                               "b",
                                                                               operatorsKey()));
    EXPECT_EQ(decryptText(written, TextPadding::none), QStringLiteral("a\uFFFDb"));
}

TEST(StringBucket, FoldsTheDecimalCodesOfTheText)
{
    constexpr std::int64_t bucket31 = 2147483648;
    EXPECT_EQ(stringBucket(QString(), bucket31), 0);
    EXPECT_EQ(stringBucket(QStringLiteral("a"), bucket31), 97);
    EXPECT_EQ(stringBucket(QStringLiteral("abc"), 1000), 979899 % 1000);
    // "漢字漢" gives the 15 digits 284502338328450 at its third unit, above
    // 2^43: only their low 43 bits (3027361617794) are added. A rest after
    // the fold ("a") is added unmasked.
    EXPECT_EQ(stringBucket(QStringLiteral("漢字漢"), bucket31), 1557157762);
    EXPECT_EQ(stringBucket(QStringLiteral("漢字漢a"), bucket31), 1557157859);
    EXPECT_EQ(stringBucket(QStringLiteral("a"), -1), 0);
    EXPECT_EQ(stringBucket(QStringLiteral("a"), -10), 7);
    EXPECT_THROW(stringBucket(QStringLiteral("a"), 0), std::domain_error);
}

}  // namespace
}  // namespace app
