// The only place where the self-update differs between operating systems: how the clean-up
// script and the new executable are started, how the program ends, and what the ANSI code page
// is. Everything else of the self-update is the same everywhere.
#include "publisher/CleanupScript.h"
#include "publisher/UpdateLauncher.h"

#include <QProcess>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

[[noreturn]] void exit_now()
{
    std::fflush(nullptr);
    std::_Exit(0);
}

#ifdef Q_OS_WIN

class WindowsUpdateLauncher final : public UpdateLauncher
{
public:
    std::optional<QString> start_cleanup_script(const QString &script_path) override
    {
        QProcess process;
        process.setProgram(QStringLiteral("cmd"));
        // cmd drops the first and the last quote of what follows /c, so the doubled quotes leave
        // the script's path quoted whatever characters it holds.
        process.setNativeArguments(QStringLiteral("/c \"\"") + script_path + QStringLiteral("\"\""));
        process.setCreateProcessArgumentsModifier(
            [](QProcess::CreateProcessArguments *arguments) { arguments->flags |= CREATE_NO_WINDOW; });
        if (!process.startDetached())
            return process.errorString();
        return std::nullopt;
    }

    std::optional<QString> start_new_version(const QString &executable_path) override
    {
        QProcess process;
        process.setProgram(executable_path);
        if (!process.startDetached())
            return process.errorString();
        return std::nullopt;
    }

    void exit_program() override { exit_now(); }
};

#else

class UnsupportedUpdateLauncher final : public UpdateLauncher
{
public:
    std::optional<QString> start_cleanup_script(const QString &) override
    {
        return QStringLiteral("Self-update is only available on Windows");
    }
    std::optional<QString> start_new_version(const QString &) override
    {
        return QStringLiteral("Self-update is only available on Windows");
    }
    void exit_program() override { exit_now(); }
};

#endif

} // namespace

std::shared_ptr<UpdateLauncher> UpdateLauncher::system()
{
#ifdef Q_OS_WIN
    return std::make_shared<WindowsUpdateLauncher>();
#else
    return std::make_shared<UnsupportedUpdateLauncher>();
#endif
}

std::optional<QByteArray> to_ansi_code_page(const QString &text)
{
#ifdef Q_OS_WIN
    if (text.isEmpty())
        return QByteArray();
    const UINT code_page = GetACP();
    if (code_page == CP_UTF8)
        return text.toUtf8();
    const auto *wide = reinterpret_cast<const wchar_t *>(text.utf16());
    const int length = int(text.size());
    // No best-fit replacements: a character the code page lacks must be reported, not guessed.
    BOOL used_default = FALSE;
    const int size = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide, length, nullptr, 0, nullptr,
                                         &used_default);
    if (size <= 0 || used_default)
        return std::nullopt;
    QByteArray out(size, Qt::Uninitialized);
    if (WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide, length, out.data(), size, nullptr,
                            &used_default) != size
        || used_default)
        return std::nullopt;
    return out;
#else
    return to_windows_1252(text);
#endif
}
