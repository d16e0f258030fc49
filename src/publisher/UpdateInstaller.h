#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class UpdateLauncher;

// The Windows self-update: downloads the package, checks its signature, extracts it into the
// working directory, writes the clean-up script, starts it and the new executable, and ends the
// program.
class UpdateInstaller
{
public:
    // `public_key`: the 32-byte Ed25519 key packages must be signed with (empty: refuse all).
    UpdateInstaller(std::shared_ptr<UpdateLauncher> launcher, QByteArray public_key);

    // Runs the installation. Does not return once the new version is started (unless the
    // launcher's exit_program returns, as a test's does: then the result is nothing). On
    // failure returns the error text, after deleting the update package and the clean-up
    // script wherever they exist; files already extracted stay.
    std::optional<QString> install(const QString &download_url, const QString &signature);

    // The folder of the two temporary files: TEMP if set and not empty, else TMP likewise,
    // else "/tmp".
    static QString temp_dir();
    static QString package_path(); // "kestrune_update.zip" in temp_dir()
    static QString script_path();  // "kestrune_cleanup.bat" in temp_dir()

    static inline const QString INVALID_SIGNATURE = QStringLiteral("Update package signature is invalid");
    static inline const QString NO_EXECUTABLE = QStringLiteral("No executable found in update package");
    static inline const QString EXECUTABLE_MISSING = QStringLiteral("Updated executable not found");

private:
    std::optional<QString> run_steps(const QString &download_url, const QString &signature,
                                     const QString &package, const QString &script);

    std::shared_ptr<UpdateLauncher> m_launcher;
    QByteArray m_public_key;
};
