// The desktop windows on Qt's offscreen platform: a main window and its
// preview window on the Qt host, driven with QtTest's input events, in a
// scratch folder with page files written by the test.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "app/FCorvale.h"
#include "gui/ControlViews.h"
#include "gui/MainWindow.h"
#include "gui/PreviewWindow.h"
#include "gui/QtHost.h"
#include "platform/Application.h"
#include "platform/Files.h"
#include "preview/FormPreview.h"
#include "settings/UMenuSystem.h"

namespace corvale::test {

// One QApplication for the whole program, on the offscreen platform.
class TQtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // CORVALE_TEST_QPA picks another platform, for screenshots under a
        // real X server (xvfb-run).
        const char* platform = std::getenv("CORVALE_TEST_QPA");
        setenv("QT_QPA_PLATFORM", platform && *platform ? platform : "offscreen", 1);
        static int argc = 1;
        static char name[] = "test_gui";
        static char* argv[] = {name, nullptr};
        FApplication = std::make_unique<QApplication>(argc, argv);
        std::setlocale(LC_NUMERIC, "C");
        QApplication::setQuitOnLastWindowClosed(false);
        // The offscreen platform says so whenever a window asks it for
        // something only a window system does (raise, keyboard grab ...).
        static QtMessageHandler previous = qInstallMessageHandler(nullptr);
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (!text.startsWith(QLatin1String("This plugin does not support"))) previous(type, context, text);
        });
    }
    void TearDown() override { FApplication.reset(); }

private:
    std::unique_ptr<QApplication> FApplication;
};

// The menu caption without its accelerator marker.
inline QString Plain(const QString& caption) {
    QString plain = caption;
    return plain.remove(QLatin1Char('&'));
}

// The action reached through the menus whose plain captions are path.
inline QAction* FindAction(const QWidget& menu, const QStringList& path) {
    for (QAction* action : menu.actions()) {
        if (Plain(action->text()) != path.front()) continue;
        if (path.size() == 1) return action;
        return action->menu() ? FindAction(*action->menu(), path.mid(1)) : nullptr;
    }
    return nullptr;
}

// Runs act on the next modal dialog as soon as it shows: the code under test
// waits inside that dialog meanwhile.
inline void OnNextModal(std::function<void(QWidget&)> act) {
    auto* timer = new QTimer(qApp);
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, waited, act] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal && ++*waited < 2000) return;
        timer->stop();
        timer->deleteLater();
        if (!modal) {
            ADD_FAILURE() << "no dialog showed";
            return;
        }
        act(*modal);
    });
    timer->start(5);
}

class QtWindowTest : public ::testing::Test {
protected:
    QtWindowTest() : FPreviousFolder(GetCurrentDir()) {
        Application().Reset();
        Application().SetHost(&Host);
    }
    ~QtWindowTest() override {
        Destroy();
        Application().SetHost(nullptr);
        SetCurrentDir(FPreviousFolder);
    }

    // Creates both forms with args as the command line, builds their windows
    // and shows the main window.
    TMainWindowView& Create(const std::vector<std::string>& args = {}) {
        Destroy();
        std::vector<std::string> commandLine{"corvale"};
        commandLine.insert(commandLine.end(), args.begin(), args.end());
        Application().SetCommandLine(commandLine);
        Form1 = std::make_unique<TForm1>(Dir / "corvale.ini");
        Form2 = std::make_unique<TForm2>(*Form1);
        Host.Attach(*Form1);
        Form1->Show();
        Host.Flush();
        QCoreApplication::processEvents();
        return Main();
    }
    // The windows go first, then the forms, as at the end of the program.
    void Destroy() {
        Host.Detach();
        Form2.reset();
        Form1.reset();
        Application().Reset();
    }
    TMainWindowView& Main() const { return *Host.MainWindow(); }
    TPreviewWindowView& Preview() const { return *Host.PreviewWindow(); }
    TListBoxView& Column(int index) const { return *Main().Column(index); }

    // A plain or modified left click on line index of a column's widget.
    void ClickLine(int column, int index, Qt::KeyboardModifiers modifiers = {}) {
        TListBoxView& view = Column(column);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, modifiers, view.LineRect(index).center());
    }
    // Chooses an item of an open menu with the mouse, as a user does.
    void ClickMenuItem(QMenu& menu, QAction& action) {
        QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(&action).center());
    }
    // Opens the menu bar's menus along path (plain captions) and clicks the last item.
    void ChooseFromMenuBar(const QStringList& path) {
        QWidget* menu = Main().menuBar();
        for (qsizetype i = 0; i + 1 < path.size(); ++i) {
            QAction* action = FindAction(*menu, {path[i]});
            ASSERT_TRUE(action && action->menu()) << path[i].toStdString();
            action->menu()->popup(Main().mapToGlobal(QPoint(40, 40)));
            menu = action->menu();
        }
        QAction* item = FindAction(*menu, {path.back()});
        ASSERT_NE(item, nullptr) << path.back().toStdString();
        ClickMenuItem(*static_cast<QMenu*>(menu), *item);
        QCoreApplication::processEvents();
    }
    // Texts of a column's widget, line by line.
    std::vector<std::string> Shown(int column) const {
        std::vector<std::string> lines;
        for (int i = 0; i < Column(column).count(); ++i) lines.push_back(Column(column).item(i)->text().toStdString());
        return lines;
    }
    // A column widget's selection, one character per line: "x" selected.
    std::string ShownSelection(int column) const {
        std::string s;
        for (int i = 0; i < Column(column).count(); ++i) s += Column(column).item(i)->isSelected() ? 'x' : '.';
        return s;
    }
    // Saves a screenshot of a window into the build folder.
    // Into CORVALE_SHOTS_DIR instead when it is set.
    static void SaveShot(QWidget& window, const char* name) {
        const char* shots = std::getenv("CORVALE_SHOTS_DIR");
        const std::string path = std::string(shots && *shots ? shots : CORVALE_BUILD_DIR) + "/" + name;
        EXPECT_TRUE(window.grab().save(QString::fromStdString(path))) << path;
    }

    TempDir Dir;
    TQtHost Host;
    std::unique_ptr<TForm1> Form1;
    std::unique_ptr<TForm2> Form2;

private:
    std::string FPreviousFolder;
};

}  // namespace corvale::test
