#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <functional>

// Answers the modal message boxes of a test. Every few milliseconds, also inside nested event
// loops, it looks at the active modal widget; a message box found there is recorded and
// answered. Boxes are never left open, so no test hangs on one.
class MessageBoxAnswerer : public QObject
{
    Q_OBJECT

public:
    struct Box
    {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QWidget *parent = nullptr;
        QStringList buttons; // as shown, left to right
        int open_boxes = 0;  // message boxes visible at that moment, this one included
    };

    // Decides how to answer a box; the default clicks its default (or only) button.
    using Answer = std::function<void(QMessageBox &)>;

    explicit MessageBoxAnswerer(Answer answer = {});

    // Every box answered so far, in order.
    QList<Box> boxes;
    // Boxes that the answer left open and that had to be closed by force.
    int forced_closes = 0;

    // Answers that click the button with this text, or press Escape.
    static Answer click(const QString &button_text);
    static Answer press_escape();
    static void accept_default(QMessageBox &box);

    // Waits (processing events) until `count` boxes have been answered.
    bool wait_for_boxes(int count, int timeout_ms = 10000);

private:
    void poll();

    Answer m_answer;
    QTimer m_timer;
    QList<QPointer<QMessageBox>> m_answered;
};
