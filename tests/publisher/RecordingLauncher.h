#pragma once

#include "publisher/UpdateLauncher.h"

#include <QFile>

// Records what the self-update would start, starts nothing, and can be told to fail.
class RecordingLauncher : public UpdateLauncher
{
public:
    QString script_path;
    QByteArray script_bytes; // the script file as it was when the script was started
    QString executable_path;
    bool exited = false;

    std::optional<QString> script_failure;
    std::optional<QString> executable_failure;

    std::optional<QString> start_cleanup_script(const QString &path) override
    {
        script_path = path;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            script_bytes = file.readAll();
        return script_failure;
    }

    std::optional<QString> start_new_version(const QString &path) override
    {
        executable_path = path;
        return executable_failure;
    }

    void exit_program() override { exited = true; }
};
