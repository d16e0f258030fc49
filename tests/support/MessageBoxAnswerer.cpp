#include "MessageBoxAnswerer.h"

#include "TestUtil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <algorithm>

MessageBoxAnswerer::MessageBoxAnswerer(Answer answer)
    : m_answer(answer ? std::move(answer) : Answer(&MessageBoxAnswerer::accept_default))
{
    m_timer.setInterval(5);
    connect(&m_timer, &QTimer::timeout, this, &MessageBoxAnswerer::poll);
    m_timer.start();
}

MessageBoxAnswerer::Answer MessageBoxAnswerer::click(const QString &button_text)
{
    return [button_text](QMessageBox &box) {
        for (QAbstractButton *button : box.buttons()) {
            if (button->text() == button_text) {
                button->click();
                return;
            }
        }
        accept_default(box);
    };
}

MessageBoxAnswerer::Answer MessageBoxAnswerer::press_escape()
{
    return [](QMessageBox &box) { QTest::keyClick(&box, Qt::Key_Escape); };
}

void MessageBoxAnswerer::accept_default(QMessageBox &box)
{
    if (QAbstractButton *button = box.defaultButton())
        button->click();
    else if (!box.buttons().isEmpty())
        box.buttons().first()->click();
    else
        box.reject();
}

bool MessageBoxAnswerer::wait_for_boxes(int count, int timeout_ms)
{
    return wait_until([&] { return boxes.size() >= count; }, timeout_ms);
}

void MessageBoxAnswerer::poll()
{
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    for (const QPointer<QMessageBox> &seen : std::as_const(m_answered)) {
        if (seen == box) {
            // Answered already but still open: the answer did not close it, so close it here
            // rather than leave the test hanging.
            ++forced_closes;
            box->done(QMessageBox::Cancel);
            return;
        }
    }
    m_answered.append(box);

    Box record;
    record.title = box->windowTitle();
    record.text = box->text();
    record.icon = box->icon();
    record.parent = box->parentWidget();
    // As shown, left to right (buttons() groups them by role instead).
    QList<QAbstractButton *> buttons = box->buttons();
    std::sort(buttons.begin(), buttons.end(), [](const QAbstractButton *a, const QAbstractButton *b) {
        const QPoint pa = a->mapTo(a->window(), QPoint());
        const QPoint pb = b->mapTo(b->window(), QPoint());
        return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
    });
    for (QAbstractButton *button : std::as_const(buttons))
        record.buttons.append(button->text());
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox *>(window) && window->isVisible())
            ++record.open_boxes;
    }
    boxes.append(record);
    m_answer(*box);
}
