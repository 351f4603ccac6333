/*
 * Drives the built program for the store tests and reads back what it did. The launch step
 * prepares the browser script, backend answer and stored data before Brask starts; the other
 * helpers then work on that session, polling the script's log, the probe's entries or the stored
 * record.
 */
#include "e2e/store_e2e.h"

#include <QFile>

#include <iostream>

namespace app::e2e {

void StoreEndToEnd::launchAsAlice()
{
    BraskSession& brask = session();
    const QString browser = brask.path(QStringLiteral("browser.sh"));
    {
        // The block closes the file, so the script is fully written before anything runs it.
        QFile script(browser);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\n").arg(browserLog()).toUtf8());
    }
    QFile::setPermissions(browser, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("BROWSER", browser.toLocal8Bit());
    // Only the message port answers late, so discovery settles on the HTTPS host.
    brask.queueOverride("/api/v3/ping", {{"delay_ms", 5000}, {"port", brask.messagePort()}});
    brask.seedPreferences({{"privacyPolicyAgreed", true}, {"langCode", "en"}});
    brask.seedSecure(QStringLiteral("user"), QString::fromLatin1(aliceRecord));
    ASSERT_NO_FATAL_FAILURE(brask.launch());
    ASSERT_TRUE(brask.waitFor(ProbeMatch::named(QStringLiteral("home")))) << brask.probeDump();
    // The payment test takes this end as its baseline; returning earlier could make the refresh
    // look like a purchase.
    ASSERT_TRUE(waitUntil([&] { return !storedUser("endTime").empty(); }, 30'000))
        << "alice's status was never refreshed";
}

QStringList StoreEndToEnd::launched()
{
    QFile file(browserLog());
    // No file yet means no link yet, so callers can poll.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void StoreEndToEnd::keep(const QString& picture)
{
    const QString file = session().screenshot(picture);
    EXPECT_FALSE(file.isEmpty()) << picture.toStdString();
    std::cout << "screenshot: " << file.toStdString() << std::endl;
}

void StoreEndToEnd::tap(const ProbeMatch& match)
{
    const auto entry = session().waitFor(match);
    ASSERT_TRUE(entry) << match.describe() << "\n" << session().probeDump();
    ASSERT_TRUE(session().click(*entry)) << match.describe();
}

std::string StoreEndToEnd::storedUser(const char* key)
{
    const Json record = session().secureJson(QStringLiteral("user"));
    if (!record.is_object() || !record.contains(key))
        return {};
    const Json& value = record[key];
    // A number 9101 and a string "9101" both give 9101; null reads as missing.
    return value.is_string() ? value.get<std::string>() : value.is_null() ? std::string() : value.dump();
}

}  // namespace app::e2e
