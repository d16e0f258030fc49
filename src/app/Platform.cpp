/*
 * Gives the program's single Platform, an implementation that asks Qt and the build target for
 * environment variables, folders, the system and the process's details. It is kept in a
 * function-local shared pointer that Platform::instance reads and Platform::install swaps with
 * atomic shared-pointer operations, so tests can replace it and later restore the real one.
 */
#include "app/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QSysInfo>

#include <atomic>

namespace {

class SystemPlatform final : public Platform
{
public:
    QString env(const char *name) const override { return qEnvironmentVariable(name); }
    QString home_dir() const override { return QDir::homePath(); }
    System system() const override
    {
#if defined(Q_OS_WIN)
        return System::Windows;
#elif defined(Q_OS_MACOS)
        return System::MacOS;
#else
        return System::Other;
#endif
    }
    QString system_name() const override
    {
#if defined(Q_OS_WIN)
        return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
        return QStringLiteral("darwin");
#else
        // On other systems the kernel type is lowered, for example "linux".
        return QSysInfo::kernelType().toLower();
#endif
    }
    QString generic_data_dir() const override
    {
        return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    }
    qint64 process_id() const override { return QCoreApplication::applicationPid(); }
    QString working_dir() const override { return QDir::currentPath(); }
    QString first_argument() const override
    {
        // arguments() needs the application object. Before it exists, or when the list is empty,
        // the result is an empty string.
        return QCoreApplication::instance() ? QCoreApplication::arguments().value(0) : QString();
    }
};

std::shared_ptr<Platform> &slot()
{
    // This is created once, on first use, with the system implementation.
    static std::shared_ptr<Platform> current = std::make_shared<SystemPlatform>();
    return current;
}

} // namespace

Platform &Platform::instance()
{
    return *std::atomic_load(&slot());
}

std::shared_ptr<Platform> Platform::install(std::shared_ptr<Platform> platform)
{
    // A null argument puts back a fresh system implementation.
    if (!platform)
        platform = std::make_shared<SystemPlatform>();
    return std::atomic_exchange(&slot(), std::move(platform));
}
