/*
 * Provides a Platform whose every answer is a public field the test sets, and a guard that
 * installs one and puts back the previously installed platform when the guard goes out of scope.
 */
#pragma once

#include "app/Platform.h"

#include <QMap>

// A Platform whose answers the test sets. Install with ScopedPlatform.
class FakePlatform : public Platform
{
public:
    QMap<QString, QString> environment;
    QString home = QStringLiteral("/home/tester");
    System kind = System::Other;
    QString name = QStringLiteral("linux");
    QString data_dir;
    qint64 pid = 4242;
    QString cwd;
    QString argv0 = QStringLiteral("kestrune.exe");

    // An unset variable gives an empty QString, since QMap::value returns a default value for a
    // missing key.
    QString env(const char *var) const override { return environment.value(QString::fromLatin1(var)); }
    QString home_dir() const override { return home; }
    System system() const override { return kind; }
    QString system_name() const override { return name; }
    QString generic_data_dir() const override { return data_dir; }
    qint64 process_id() const override { return pid; }
    QString working_dir() const override { return cwd; }
    QString first_argument() const override { return argv0; }
};

// Installs a FakePlatform for the lifetime of the guard.
class ScopedPlatform
{
public:
    // m_fake is declared before m_previous, so it is already set when install() receives it;
    // install() returns the platform it replaced, which the destructor reinstalls.
    explicit ScopedPlatform(std::shared_ptr<FakePlatform> fake)
        : m_fake(std::move(fake))
        , m_previous(Platform::install(m_fake))
    {
    }
    ~ScopedPlatform() { Platform::install(m_previous); }
    FakePlatform &operator*() const { return *m_fake; }
    FakePlatform *operator->() const { return m_fake.get(); }

private:
    std::shared_ptr<FakePlatform> m_fake;
    std::shared_ptr<Platform> m_previous;
};
