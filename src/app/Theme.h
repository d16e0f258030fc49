#pragma once

#include <QPalette>
#include <QString>

class QWidget;

// The program's dark look: the application palette and style sheet, and the style sheets that
// pages put on their own widgets.
namespace Theme {

QPalette dark_palette();
extern const QString APPLICATION_STYLE;

// Widget style sheets.
extern const QString HEADING_LABEL;
extern const QString TEXT_AREA;
extern const QString SEARCH_BUTTON;  // large button, hover #3e3e3e
extern const QString PROXY_BUTTON;   // large button, hover #505050
extern const QString SITE_SELECTOR;
extern const QString PROXY_STATUS_LABEL;

// Run-state styles of the results view's group box.
extern const QString STATE_NOT_RUNNING_BUILT; // as built: "color: white"
extern const QString STATE_NOT_RUNNING;       // after a reset: "color: #ffffff"
extern const QString STATE_STARTING;
extern const QString STATE_RUNNING;
extern const QString STATE_PAUSED;
extern const QString STATE_COMPLETED;

// Sets a widget's style sheet only when the text differs: re-polishing is costly and some
// views re-apply the same style many times a second.
void set_style_sheet(QWidget *widget, const QString &style);

} // namespace Theme
