#include "app/AppGlobals.h"
#include "app/MainWindow.h"
#include "net/Http.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    USER_ID = get_or_create_user_id();
    http::global_init();

    // Qt sees no options: only the program's own name (kept for the self-update) is passed on.
    static int qt_argc = 1;
    static char *qt_argv[] = {argc > 0 ? argv[0] : const_cast<char *>("kestrune"), nullptr};
    QApplication app(qt_argc, qt_argv);

    MainWindow window;
    const QIcon icon(QApplication::applicationDirPath() + QStringLiteral("/spider.ico"));
    if (!icon.isNull() && !icon.availableSizes().isEmpty())
        window.setWindowIcon(icon);
    window.show();
    app.exec();
    return 0;
}
