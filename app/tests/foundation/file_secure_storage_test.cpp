/*
 * Checks that FileSecureStorage keeps its values across instances, limits access to the owner, and
 * reports damaged data as an error. Values are grouped by account, each account having its own
 * file under the root folder, and accountPath tells the tests where that file is.
 */
#include "foundation/file_secure_storage.h"

#include "harness/app_test_fixture.h"

#include <QFileInfo>

#include <sys/stat.h>

namespace app::testing {
namespace {

class FileSecureStorageTest : public AppTestFixture {};

// Returns only the permission bits, as the mask removes the file type. If stat fails, the check is
// recorded and the zeroed structure gives 0.
mode_t modeOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::stat(path.toLocal8Bit().constData(), &status), 0) << path.toStdString();
    return status.st_mode & 0777;
}

TEST_F(FileSecureStorageTest, KeepsValuesPrivateAndAcrossInstances)
{
    const QString root = rootPath(QStringLiteral("keychain"));
    {
        // The inner scope ends this instance before the next one opens, so the values read below
        // must come from disk.
        FileSecureStorage storage(root);
        storage.write(QStringLiteral("brask_app_config_service"), QStringLiteral("user"), "enciphered-1");
        storage.write(QStringLiteral("brask_app_config_service"), QStringLiteral("node"), "enciphered-2");
        storage.remove(QStringLiteral("brask_app_config_service"), QStringLiteral("node"));
    }
    FileSecureStorage reopened(root);
    EXPECT_EQ(reopened.read(QStringLiteral("brask_app_config_service"), QStringLiteral("user")), "enciphered-1");
    EXPECT_EQ(reopened.read(QStringLiteral("brask_app_config_service"), QStringLiteral("node")), std::nullopt);
    EXPECT_EQ(reopened.read(QStringLiteral("other_account"), QStringLiteral("user")), std::nullopt);

    // The folder is open to its owner alone, and the account file can be read and written only by
    // that owner.
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(reopened.accountPath(QStringLiteral("brask_app_config_service"))), 0600u);
}

TEST_F(FileSecureStorageTest, AccountNamesStayInsideTheRoot)
{
    const QString root = rootPath(QStringLiteral("keychain"));
    FileSecureStorage storage(root);
    storage.write(QStringLiteral("../../escape"), QStringLiteral("k"), "v");
    const QString path = storage.accountPath(QStringLiteral("../../escape"));
    // The file must lie directly in the root, although the account name tries to climb two levels
    // above it.
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(root).absoluteFilePath());
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(storage.read(QStringLiteral("../../escape"), QStringLiteral("k")), "v");
}

TEST_F(FileSecureStorageTest, ADamagedAccountFileIsAnErrorThatIsNotRetried)
{
    const QString root = rootPath(QStringLiteral("keychain"));
    FileSecureStorage storage(root);
    storage.write(QStringLiteral("acct"), QStringLiteral("k"), "v");
    // Overwrites the file without the storage knowing. The same instance must then notice the
    // damage, so it may not answer with the value it wrote before.
    QFile file(storage.accountPath(QStringLiteral("acct")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("not json");
    file.close();
    try {
        storage.read(QStringLiteral("acct"), QStringLiteral("k"));
        FAIL() << "a damaged file must not read as a value";
    } catch (const SecureStorageError& error) {
        // Damage has to be distinguishable from refused access, which the same error type can also
        // report.
        EXPECT_FALSE(error.accessDenied());
    }
}

}  // namespace
}  // namespace app::testing
