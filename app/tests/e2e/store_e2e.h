#pragma once

// What the store's end-to-end tests share on the harness (brask_session.h):
// Brask launched with alice's record in the keychain stand-in and a
// recording browser ($BROWSER) that writes each link it is handed to a file,
// taps on probe entries and screenshots kept in the test's artifact folder.

#include "e2e/brask_session.h"

#include <QStringList>

#include <string>

namespace app::e2e {

class StoreEndToEnd : public E2eTest {
protected:
    // Installs the recording browser, seeds alice and the preferences of a
    // first run already past, launches Brask and waits for the home screen
    // and for alice's refreshed record (its "endTime"). Call through
    // ASSERT_NO_FATAL_FAILURE.
    void launchAsAlice();

    // The links handed to the browser so far, in order.
    QStringList launched();
    // A screenshot named `picture`, printed for the log.
    void keep(const QString& picture);
    void tap(const ProbeMatch& match);
    void tap(const QString& name) { tap(ProbeMatch::named(name)); }
    // The stored user record's `key`; empty when it has none.
    std::string storedUser(const char* key);

private:
    QString browserLog() { return session().path(QStringLiteral("launched.txt")); }
};

}  // namespace app::e2e
