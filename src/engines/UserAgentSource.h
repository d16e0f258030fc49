#pragma once

#include <QString>

#include <vector>

// Realistic browser user-agent texts to choose from. The built-in list is compiled into the
// program (user_agents.txt). Immutable after construction; the draws are safe from any thread.
class UserAgentSource
{
public:
    enum class Browser { Chrome, Firefox, Safari, Edge };

    struct Entry
    {
        Browser browser;
        QString text;
    };

    // The built-in list.
    UserAgentSource();
    explicit UserAgentSource(std::vector<Entry> entries);

    // One entry of any browser, uniformly drawn; empty when the list is empty.
    QString random() const;
    // One Chrome entry, uniformly drawn; empty when the list has none.
    QString random_chrome() const;

    const std::vector<Entry> &entries() const { return m_entries; }

    // Reads lines "browser<TAB>text" ("chrome", "firefox", "safari", "edge"); blank lines, lines
    // starting with "#" and lines naming an unknown browser are left out.
    static std::vector<Entry> parse(const QString &text);

private:
    std::vector<Entry> m_entries;
    std::vector<QString> m_chrome;
};
