/*
 * Holds the dark look's values: the palette, the application style sheet and the per-widget style
 * sheets that pages apply through set_style_sheet. The palette and application sheet are set once
 * on the whole application, while pages set the widget sheets on their own controls. The two
 * large-button styles share one template and differ only in their hover colour.
 */
#include "app/Theme.h"

#include <QWidget>

namespace Theme {

QPalette dark_palette()
{
    QPalette palette;
    // The list covers twelve roles. Roles not listed keep the default palette's colours.
    const std::pair<QPalette::ColorRole, QColor> roles[] = {
        {QPalette::Window, QColor(53, 53, 53)},
        {QPalette::WindowText, QColor(255, 255, 255)},
        {QPalette::Base, QColor(35, 35, 35)},
        {QPalette::AlternateBase, QColor(53, 53, 53)},
        {QPalette::ToolTipBase, QColor(255, 255, 255)},
        {QPalette::ToolTipText, QColor(255, 255, 255)},
        {QPalette::Text, QColor(255, 255, 255)},
        {QPalette::Button, QColor(53, 53, 53)},
        {QPalette::ButtonText, QColor(255, 255, 255)},
        {QPalette::BrightText, QColor(255, 0, 0)},
        {QPalette::Highlight, QColor(142, 45, 197)},
        {QPalette::HighlightedText, QColor(255, 255, 255)},
    };
    // QPalette::All sets the colour for the active, inactive and disabled groups, so disabled
    // widgets use the same dark colours.
    for (const auto &[role, colour] : roles)
        palette.setColor(QPalette::All, role, colour);
    return palette;
}

const QString APPLICATION_STYLE = QStringLiteral(
    "QMainWindow { background-color: #353535; }\n"
    "QTabWidget::pane { border: 1px solid #444; }\n"
    "QTabBar::tab { background: #2e2e2e; color: #ffffff; padding: 10px; margin: 2px; border-radius: 4px; }\n"
    "QTabBar::tab:selected { background: #505050; }\n"
    "QPushButton { background-color: #2e2e2e; color: white; padding: 5px; border: 1px solid #444; border-radius: 4px; }\n"
    "QPushButton:hover { background-color: #505050; }\n"
    "QLineEdit { background-color: #2e2e2e; color: white; padding: 5px; border: 1px solid #444; border-radius: 4px; }\n"
    "QLabel { color: white; }\n"
    "QTableWidget { background-color: #2e2e2e; color: white; border: 1px solid #444; gridline-color: #555; }\n"
    "QHeaderView::section { background-color: #505050; color: white; padding: 5px; border: none; }\n"
    "QMessageBox { background-color: #353535; color: white; }");

const QString HEADING_LABEL = QStringLiteral("font-size: 14px; font-weight: bold;");

const QString TEXT_AREA = QStringLiteral(
    "QTextEdit { font-size: 14px; padding: 10px; background-color: #2e2e2e; color: white; "
    "border: 1px solid #444; border-radius: 4px; }");

// Fills the hover background into the shared template. For example, "#3e3e3e" gives the search
// button's hover colour.
static QString large_button(const char *hover)
{
    return QStringLiteral("QPushButton { font-size: 14px; padding: 10px; min-height: 40px; background-color: #2e2e2e; "
                          "color: white; border: 1px solid #444; border-radius: 4px; }\n"
                          "QPushButton:hover { background-color: %1; }")
        .arg(QLatin1String(hover));
}

// These are built during static initialisation, from a function that uses no other global of this
// file.
const QString SEARCH_BUTTON = large_button("#3e3e3e");
const QString PROXY_BUTTON = large_button("#505050");

const QString SITE_SELECTOR = QStringLiteral(
    "QComboBox { font-size: 14px; padding: 5px 10px; min-height: 30px; background-color: #2e2e2e; color: white; "
    "border: 1px solid #444; border-radius: 4px; }\n"
    "QComboBox::drop-down { border: none; }\n"
    "QComboBox::down-arrow { image: url(down_arrow.png); width: 12px; height: 12px; }");

const QString PROXY_STATUS_LABEL = QStringLiteral("color: #2ecc71; font-size: 14px;");

// Both sheets show white text; they differ only in how the colour is written. Whether a new sheet
// is applied depends on set_style_sheet comparing the text.
const QString STATE_NOT_RUNNING_BUILT = QStringLiteral("QGroupBox { color: white; font-size: 14px; font-weight: bold; }");
const QString STATE_NOT_RUNNING = QStringLiteral("QGroupBox { color: #ffffff; font-size: 14px; font-weight: bold; }");
const QString STATE_STARTING = QStringLiteral("QGroupBox { color: #f39c12; font-size: 14px; font-weight: bold; }");
const QString STATE_RUNNING = QStringLiteral("QGroupBox { color: #2ecc71; font-size: 14px; font-weight: bold; }");
const QString STATE_PAUSED = QStringLiteral("QGroupBox { color: #f1c40f; font-size: 14px; font-weight: bold; }");
const QString STATE_COMPLETED = QStringLiteral("QGroupBox { color: #3498db; font-size: 14px; font-weight: bold; }");

// The comparison is on the exact text, so two sheets that look the same but are written
// differently still cause a new sheet to be set.
void set_style_sheet(QWidget *widget, const QString &style)
{
    if (widget->styleSheet() != style)
        widget->setStyleSheet(style);
}

} // namespace Theme
