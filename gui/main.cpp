// corvale: the desktop program. Its arguments are queued like paths given to
// the main window at start-up.
#include <QApplication>

#include <clocale>
#include <string>
#include <vector>

#include "app/Program.h"
#include "gui/QtHost.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);  // takes Qt's own options out of argv
    // Qt adopts the user's locale; numbers in files and captions are read and
    // written the program's own way.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName(QStringLiteral("Corvale"));
    QApplication::setQuitOnLastWindowClosed(false);  // the main window's Close ends the program
    corvale::TQtHost host;
    return corvale::RunProgram(host, std::vector<std::string>(argv, argv + argc));
}
