#pragma once

#include <QString>

#include <memory>
#include <optional>

// The last steps of a self-update, which hand over to other processes: the clean-up script, the
// new executable and the end of this program. Tests install a recording double.
class UpdateLauncher
{
public:
    virtual ~UpdateLauncher() = default;

    // Runs "cmd" "/c" script without a console window and without waiting for it. Returns the
    // error text when it cannot be started.
    virtual std::optional<QString> start_cleanup_script(const QString &script_path) = 0;
    // Starts the new executable with no arguments, in this program's working directory and
    // environment, without waiting for it. Returns the error text when it cannot be started.
    virtual std::optional<QString> start_new_version(const QString &executable_path) = 0;
    // Ends the program at once with exit status 0; the system's launcher does not return.
    virtual void exit_program() = 0;

    // The operating system's launcher. Outside Windows it refuses to start anything.
    static std::shared_ptr<UpdateLauncher> system();
};
