#include "publisher/CleanupScript.h"

#include <QStringList>

#include <array>

QString CleanupScript::text() const
{
    const QString pid = QString::number(process_id);
    const QStringList lines{
        QStringLiteral("@echo off"),
        QStringLiteral("setlocal enabledelayedexpansion"),
        QStringLiteral(":wait"),
        QStringLiteral("tasklist /FI \"PID eq ") + pid + QStringLiteral("\" 2>nul | find \"") + pid
            + QStringLiteral("\" >nul"),
        QStringLiteral("if !errorlevel! equ 0 ("),
        QStringLiteral("    timeout /t 1 /nobreak >nul"),
        QStringLiteral("    goto wait"),
        QStringLiteral(")"),
        QStringLiteral("if exist \"") + marker_path + QStringLiteral("\" ("),
        QStringLiteral("    ren \"") + executable_name + QStringLiteral("\" \"%~n0_old.exe\""),
        QStringLiteral(") else ("),
        QStringLiteral("    for /l %%x in (1, 1, 10) do ("),
        QStringLiteral("        del /f \"") + executable_name + QStringLiteral("\" 2>nul"),
        QStringLiteral("        if not exist \"") + executable_path + QStringLiteral("\" goto deleted"),
        QStringLiteral("        timeout /t 1 /nobreak >nul"),
        QStringLiteral("    )"),
        QStringLiteral(")"),
        QStringLiteral(":deleted"),
        QStringLiteral("del /f /q \"") + package_path + QStringLiteral("\" >nul 2>&1"),
        QStringLiteral("(goto) 2>nul & del \"%~f0\""),
    };
    return lines.join(QStringLiteral("\r\n"));
}

std::optional<QByteArray> CleanupScript::encoded() const
{
    return to_ansi_code_page(text());
}

bool CleanupScript::can_carry(const QString &text)
{
    for (const QChar ch : text) {
        // "!" is eaten by delayed expansion, "%" starts a variable, '"' ends the quoted piece.
        if (ch == u'!' || ch == u'%' || ch == u'"' || ch.unicode() < 0x20 || ch.unicode() == 0x7F)
            return false;
    }
    return to_ansi_code_page(text).has_value();
}

std::optional<QByteArray> to_windows_1252(const QString &text)
{
    // What 0x80 to 0x9F stand for; 0 where the code page leaves the byte undefined.
    static constexpr std::array<char16_t, 32> high = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
    };
    QByteArray out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out.append(char(c));
            continue;
        }
        bool found = false;
        for (std::size_t i = 0; i < high.size(); ++i) {
            if (high[i] != 0 && high[i] == c) {
                out.append(char(0x80 + i));
                found = true;
                break;
            }
        }
        if (!found)
            return std::nullopt;
    }
    return out;
}
