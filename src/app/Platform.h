#pragma once

#include <QString>

#include <memory>

// Operating-system services the program reads, behind one small interface so that tests can
// substitute a double (see tests/support/FakePlatform.h).
class Platform
{
public:
    enum class System { Windows, MacOS, Other };

    virtual ~Platform() = default;

    // Environment variable; the empty text when it is not set.
    virtual QString env(const char *name) const = 0;
    virtual QString home_dir() const = 0;
    virtual System system() const = 0;
    // The operating system's name in lower case ("windows", "darwin", "linux", ...).
    virtual QString system_name() const = 0;
    // The platform's generic per-user data location (XDG_DATA_HOME or ~/.local/share on Linux).
    virtual QString generic_data_dir() const = 0;
    virtual qint64 process_id() const = 0;
    virtual QString working_dir() const = 0;
    // The program's first command-line argument, as it was given (empty before the application
    // object exists).
    virtual QString first_argument() const = 0;

    // The instance in use; the real one unless a test installed another.
    static Platform &instance();
    // Installs a replacement (tests). Returns the previous one. Pass nullptr to restore the real one.
    static std::shared_ptr<Platform> install(std::shared_ptr<Platform> platform);
};
