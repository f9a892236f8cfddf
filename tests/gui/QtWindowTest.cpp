#include <gtest/gtest.h>

#include <QActionGroup>
#include <QDragEnterEvent>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QUrl>
#include <QWheelEvent>

#include "QtWindowFixture.h"
#include "app/MainWindowFixture.h"

namespace corvale::test {
namespace {

[[maybe_unused]] auto* const QtEnvironment = ::testing::AddGlobalTestEnvironment(new TQtEnvironment);

using QtWindow = QtWindowTest;

// Every item of a menu, one line each, indented by level: "(o)" and "( )"
// for radio items, "[x]" and "[ ]" for check items, ">" after a submenu.
void DescribeMenu(const QWidget& menu, int level, std::vector<std::string>& lines) {
    for (const QAction* action : menu.actions()) {
        std::string line(static_cast<size_t>(2 * level), ' ');
        if (action->isSeparator()) {
            lines.push_back(line + "-");
            continue;
        }
        const bool radio = action->actionGroup() && action->actionGroup()->isExclusive();
        if (radio) line += action->isChecked() ? "(o) " : "( ) ";
        else if (action->isCheckable()) line += action->isChecked() ? "[x] " : "[ ] ";
        line += action->text().toStdString();
        if (action->menu()) {
            lines.push_back(line + " >");
            DescribeMenu(*action->menu(), level + 1, lines);
        } else {
            lines.push_back(line);
        }
    }
}

TEST_F(QtWindow, MenuBarShowsEverySettingWithItsAcceleratorAndCheckMarks) {
    TMainWindowView& main = Create();
    EXPECT_EQ(main.windowTitle(), "Corvale v0.8b");
    EXPECT_EQ(main.frameGeometry(), QRect(123, 117, 629, 521));
    std::vector<std::string> shown;
    DescribeMenu(*main.menuBar(), 0, shown);
    // The two settings menus differ in their formats' choice only.
    auto settings = [](const char* jpg, const char* png) {
        return std::vector<std::string>{
            "  &Fixed >",
            "    (o) &Height",
            "    ( ) &Width",
            "    ( ) &NoResize",
            "  &1100",
            "  -",
            "  F&ormat >",
            std::string("    ") + jpg + " &JPG",
            std::string("    ") + png + " &PNG",
            "  -",
            "  f&ilter >",
            "    ( ) &SplineFilter",
            "    ( ) &BellFilter",
            "    ( ) &TriangleFilter",
            "    ( ) B&oxFilter",
            "    ( ) &HermiteFilter",
            "    ( ) &Lanczos3Filter",
            "    (o) &MitchellFilter",
            "  &3",
        };
    };
    std::vector<std::string> expected = {
        "&batch >",
        "  &AddFiles",
        "  &Process",
        "  &Save Settings",
        "  -",
        "  [x] &Check on Load only",
        // The window's commands after the designed items.
        "  -",
        "  S&top",
        "  C&lear Queue",
        "  &Quit",
        "&24BitsBitmap >",
    };
    for (const std::string& line : settings("(o)", "( )")) expected.push_back(line);
    expected.push_back("&8BitsBitmap >");
    for (const std::string& line : settings("( )", "(o)")) expected.push_back(line);
    for (const char* line : {
             "&Options >",
             "  &Compression >",
             "    &JPGComp >",
             "      &85",
             "    &PNGComp >",
             "      &7",
             "  &Archiving >",
             "    (o) &Directory",
             "    ( ) &Zip",
             "  -",
             "  [x] &Delete queued item once processed",
             "  -",
             "  [ ] D&elete Source in Directory",
             "  [ ] De&lete Source in zip",
             "  -",
             "  [ ] &Read LZW, Group 4 and Tiled TIFF",
             "  [ ] C&onvert Every Page",
         })
        expected.push_back(line);
    EXPECT_EQ(shown, expected);
    // Their keys show beside them; Stop waits for a run.
    EXPECT_EQ(main.MainMenu().ActionOf(Form1->Stop1)->shortcut(), QKeySequence(Qt::Key_Escape));
    EXPECT_EQ(main.MainMenu().ActionOf(Form1->Quit1)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_FALSE(main.MainMenu().ActionOf(Form1->Stop1)->isEnabled());
    EXPECT_TRUE(main.MainMenu().ActionOf(Form1->ClearQueue1)->isEnabled());
}

TEST_F(QtWindow, MenuSettingsFollowTheModelWhenLoadedFromTheSettingsFile) {
    WriteFileText(Dir / "corvale.ini", "#Corvale Ini file\r\n\r\nCFilter=CF3\r\nDelQueue.Checked=0\r\nPNGCompValue=9\r\n");
    TMainWindowView& main = Create();
    const QAction* box = FindAction(*main.menuBar(), {"24BitsBitmap", "filter", "BoxFilter"});
    const QAction* mitchell = FindAction(*main.menuBar(), {"24BitsBitmap", "filter", "MitchellFilter"});
    const QAction* delQueue = FindAction(*main.menuBar(), {"Options", "Delete queued item once processed"});
    ASSERT_TRUE(box && mitchell && delQueue);
    EXPECT_TRUE(box->isChecked());
    EXPECT_FALSE(mitchell->isChecked());
    EXPECT_FALSE(delQueue->isChecked());
    EXPECT_NE(FindAction(*main.menuBar(), {"Options", "Compression", "PNGComp", "9"}), nullptr);
}

TEST_F(QtWindow, ClickingAChoiceChecksOnlyItInModelAndMenu) {
    struct Case {
        QStringList Path;
        TMenuItem* TForm1::*Group;
        const char* Checked;  // name of the child checked afterwards
    };
    const Case cases[] = {
        {{"24BitsBitmap", "filter", "TriangleFilter"}, &TForm1::CFilter, "CF2"},
        // The checked item clicked again stays the one checked.
        {{"8BitsBitmap", "filter", "MitchellFilter"}, &TForm1::MFilter, "MF6"},
        // Radio items that also check themselves.
        {{"Options", "Archiving", "Zip"}, &TForm1::Archiving, "Zip1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path.join('/').toStdString());
        TMainWindowView& main = Create();
        ChooseFromMenuBar(c.Path);
        TMenuItem* group = (*Form1).*c.Group;
        for (int i = 0; i < group->Count(); ++i) {
            const TMenuItem* child = group->Items(i);
            const bool expected = child->Name() == c.Checked;
            EXPECT_EQ(child->Checked(), expected) << child->Name();
            QAction* action = main.MainMenu().ActionOf(child);
            ASSERT_NE(action, nullptr);
            EXPECT_EQ(action->isChecked(), expected) << child->Name();
        }
        // The other settings group keeps its choice.
        EXPECT_TRUE(Form1->CF6->Checked() || c.Group == &TForm1::CFilter);
        EXPECT_TRUE(Form1->MF6->Checked());
    }
}

// The value box shows title and value without the menu's accelerator, says
// why a text cannot be taken and refuses OK until it can.
TEST_F(QtWindow, ValueBoxRefusesWhatARunCannotUse) {
    struct Case {
        bool Ok;
        const char* Caption;  // afterwards
    };
    const Case cases[] = {{true, "1200"}, {false, "&1100"}};  // Cancel keeps the caption as shown
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Ok);
        TMainWindowView& main = Create();
        std::string title, label, preset;
        std::vector<std::pair<std::string, bool>> refused;  // reason shown, OK enabled
        bool stayedOpen = false;
        OnNextModal([&](QWidget& modal) {
            auto* dialog = qobject_cast<QDialog*>(&modal);
            ASSERT_NE(dialog, nullptr);
            auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("value"));
            auto* problem = dialog->findChild<QLabel*>(QStringLiteral("problem"));
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            ASSERT_TRUE(field && problem && buttons);
            QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
            title = dialog->windowTitle().toStdString();
            for (const QLabel* text : dialog->findChildren<QLabel*>())
                if (text != problem) label = text->text().toStdString();
            preset = field->text().toStdString();
            for (const char* typed : {"abc", "0", "70000"}) {
                field->selectAll();
                QTest::keyClicks(field, QString::fromUtf8(typed));
                refused.push_back({problem->text().toStdString(), ok->isEnabled()});
                if (std::string(typed) == "abc") SaveShot(*dialog, "gui-value-dialog.png");
            }
            // Enter in the field does not take a refused value either.
            QTest::keyClick(field, Qt::Key_Return);
            stayedOpen = dialog->isVisible();
            field->selectAll();
            QTest::keyClicks(field, QStringLiteral("1200"));
            refused.push_back({problem->text().toStdString(), ok->isEnabled()});
            if (c.Ok)
                QTest::mouseClick(ok, Qt::LeftButton);
            else
                dialog->reject();
        });
        ChooseFromMenuBar({"24BitsBitmap", "1100"});
        EXPECT_EQ(title, "24BitsBitmap");
        EXPECT_EQ(label, "Enter Value");
        EXPECT_EQ(preset, "1100");
        const std::string reason = "not a whole number from 1 to 65535";
        EXPECT_EQ(refused, (std::vector<std::pair<std::string, bool>>{
                               {reason, false}, {reason, false}, {reason, false}, {"", true}}));
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(Form1->CFixedValue->Caption(), c.Caption);
        EXPECT_EQ(Form1->MFixedValue->Caption(), "&1100");
        // The menu shows the new value, with its accelerator, when it opens again.
        QAction* colour = FindAction(*main.menuBar(), {"24BitsBitmap"});
        colour->menu()->popup(QPoint(10, 10));
        EXPECT_EQ(main.MainMenu().ActionOf(Form1->CFixedValue)->text().toStdString(), c.Ok ? "&1200" : "&1100");
        colour->menu()->hide();
    }
}

TEST_F(QtWindow, DroppedFilesAreQueued) {
    const std::string a = Dir / "a.png", b = Dir / "b.png";
    SavePng(*BandedRgb(30, 20, 3), a);
    SavePng(*BandedRgb(40, 10, 3), b);
    TMainWindowView& main = Create();

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(a)), QUrl::fromLocalFile(QString::fromStdString(b)),
                  QUrl(QStringLiteral("https://example.org/c.png"))});
    const QPoint at = main.rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&main, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&main, &drop);

    const std::vector<std::string> paths{a, b};
    EXPECT_EQ(Form1->ListBox1.Lines(), paths);
    EXPECT_EQ(Shown(0), paths);
    EXPECT_EQ(Shown(1), (std::vector<std::string>{std::to_string(FileSizeOf(a)) + " bytes",
                                                  std::to_string(FileSizeOf(b)) + " bytes"}));
    EXPECT_EQ(Shown(2), (std::vector<std::string>{"?X?", "?X?"}));
    // The columns sit in the scroll box where the layout put them.
    for (int i = 0; i < 3; ++i) {
        const TListBox& list = Column(i).List();
        EXPECT_EQ(Column(i).geometry(), QRect(list.Left(), list.Top(), list.Width(), list.Height())) << i;
        EXPECT_EQ(list.Height(), 2 * 13 + 4);
    }

    // A drop of nothing but web links is refused.
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.org/d.png"))});
    QDragEnterEvent refused(at, Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&main, &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(QtWindow, AddFilesOpensTheFileDialogWithItsFiltersAndQueuesTheChoice) {
    const std::string folder = Dir / "pages";
    CreateDir(folder);
    SavePng(*BandedRgb(30, 20, 3), folder + "/a.png");
    SavePng(*BandedRgb(30, 20, 3), folder + "/b.png");
    Create();
    QStringList filters;
    QString selectedFilter;
    bool multiple = false;
    OnNextModal([&](QWidget& modal) {
        auto* dialog = qobject_cast<QFileDialog*>(&modal);
        ASSERT_NE(dialog, nullptr);
        filters = dialog->nameFilters();
        selectedFilter = dialog->selectedNameFilter();
        multiple = dialog->fileMode() == QFileDialog::ExistingFiles;
        dialog->setDirectory(QString::fromStdString(folder));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setText(QStringLiteral("\"a.png\" \"b.png\""));
        static_cast<QDialog*>(dialog)->accept();  // checks the typed names as OK does
    });
    ChooseFromMenuBar({"batch", "AddFiles"});
    EXPECT_EQ(filters, QStringList({"Images and archives (*.tif *.tiff *.tga *.png *.jpg *.jpeg *.zip *.cbz)",
                                    "TIFF (*.tif *.tiff)", "ZIP (*.zip)", "Any files (*)"}));
    EXPECT_EQ(selectedFilter, filters.front());
    EXPECT_TRUE(multiple);
    EXPECT_EQ(Shown(0), (std::vector<std::string>{folder + "/a.png", folder + "/b.png"}));
    EXPECT_EQ(GetCurrentDir(), folder);  // the dialog's choice moves the current folder
}

TEST_F(QtWindow, ClickOnAQueueLineShowsThePreviewAtTheModelsSize) {
    // Two small pages and a scanned sample page of 827x1169.
    const std::vector<std::string> pages{Dir / "p0.png", Dir / "p1.png", Dir / "page5-photo.jpg"};
    SavePng(*BandedRgb(200, 300, 3), pages[0]);
    SavePng(*BandedRgb(210, 300, 3), pages[1]);
    WriteFileBytes(pages[2], ReadFileBytes(std::string(CORVALE_TEST_DIR) + "/../samples/page5-photo.jpg"));
    Create(pages);

    // Shift or Ctrl keep the click in its column and show nothing.
    ClickLine(1, 1, Qt::ShiftModifier);
    EXPECT_FALSE(Preview().isVisible());
    EXPECT_EQ(ShownSelection(1), ".x.");
    EXPECT_EQ(ShownSelection(0), "...");

    ClickLine(1, 2);
    for (int column = 0; column < 3; ++column) EXPECT_EQ(ShownSelection(column), "..x") << column;
    ASSERT_TRUE(Preview().isVisible());
    const int screenHeight = QGuiApplication::primaryScreen()->geometry().height();
    const int screenWidth = QGuiApplication::primaryScreen()->geometry().width();
    const int pictureWidth = 778, pictureHeight = 1100;  // 827x1169 at the height 1100 as created
    EXPECT_EQ(Form2->Height(), std::min(screenHeight - 20 - 24 - 15, pictureHeight) + 10);
    EXPECT_EQ(Form2->Width(), std::min(screenWidth - 188 + 1 - 10, pictureWidth) + 25);
    EXPECT_EQ(Preview().windowTitle(), "Corvale - Preview");
    EXPECT_EQ(Preview().frameGeometry(), QRect(188, 20, Form2->Width(), Form2->Height()));
    EXPECT_EQ(Preview().Image()->geometry(), QRect(-1, 24, pictureWidth, pictureHeight));
    EXPECT_EQ(Preview().Image()->Shown().size(), QSize(pictureWidth, pictureHeight));
    EXPECT_EQ(Preview().Edit()->geometry(), QRect(0, 0, 681, 21));
    EXPECT_EQ(Preview().Edit()->text().toStdString(), pages[2]);
    EXPECT_FALSE(Preview().Edit()->isEnabled());
    // Not editable, yet drawn in the normal text colour: its darkest pixel is dark.
    const QImage field = Preview().Edit()->grab().toImage();
    int darkest = 255;
    for (int y = 0; y < field.height(); ++y)
        for (int x = 0; x < field.width(); ++x) darkest = std::min(darkest, qGray(field.pixel(x, y)));
    EXPECT_LT(darkest, 80);
    EXPECT_EQ(Shown(2)[2], "827x1169");  // measured by the preview
    EXPECT_TRUE(Form1->aNextFile.Enabled());
    QCoreApplication::processEvents();
    SaveShot(Preview(), "gui-preview-window.png");
}

TEST_F(QtWindow, PreviewKeysWheelAndDragNavigate) {
    const std::vector<std::string> pages{Dir / "p0.png", Dir / "p1.png", Dir / "p2.png"};
    for (const std::string& page : pages) SavePng(*BandedRgb(400, 1100, 3), page);
    Create(pages);
    ClickLine(0, 2);
    ASSERT_TRUE(Preview().isVisible());
    TPreviewWindowView& preview = Preview();
    const TGraphic* first = Form2->Image1.Picture();

    // Page Down on the last entry shows it again.
    QTest::keyClick(&preview, Qt::Key_PageDown);
    EXPECT_NE(Form2->Image1.Picture(), first);
    EXPECT_EQ(preview.Edit()->text().toStdString(), pages[2]);
    EXPECT_EQ(Form1->ListBox1.ItemIndex(), 2);

    // Page Up goes back one entry, in every column.
    QTest::keyClick(&preview, Qt::Key_PageUp);
    EXPECT_EQ(preview.Edit()->text().toStdString(), pages[1]);
    EXPECT_EQ(ShownSelection(0), ".x.");
    EXPECT_EQ(ShownSelection(2), ".x.");

    // Down scrolls the content 16 pixels up; the widgets follow the model.
    QTest::keyClick(&preview, Qt::Key_Down);
    EXPECT_EQ(Form2->Image1.Top(), 24 - 16);
    EXPECT_EQ(preview.Image()->y(), 24 - 16);
    EXPECT_EQ(preview.Edit()->y(), -16);

    // Dragging with the left button moves the picture with the pointer.
    QTest::mousePress(preview.Image(), Qt::LeftButton, {}, QPoint(10, 200));
    QTest::mouseMove(preview.Image(), QPoint(10, 150));
    QTest::mouseRelease(preview.Image(), Qt::LeftButton, {}, QPoint(10, 150));
    EXPECT_EQ(Form2->Image1.Top(), 24 - 16 - 50);
    EXPECT_EQ(preview.Image()->y(), 24 - 16 - 50);

    // One notch of the wheel towards the user is the next entry; a finer
    // wheel pages once its turns add up to a notch.
    auto wheel = [&](int delta) {
        const QPointF at(50, 100);
        QWheelEvent event(at, preview.mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(preview.Area()->viewport(), &event);
    };
    wheel(-120);
    EXPECT_EQ(preview.Edit()->text().toStdString(), pages[2]);
    wheel(60);
    EXPECT_EQ(preview.Edit()->text().toStdString(), pages[2]);
    wheel(60);
    EXPECT_EQ(preview.Edit()->text().toStdString(), pages[1]);

    // With Shift held the keys still page, but the click they make shows nothing new.
    QTest::keyClick(&preview, Qt::Key_PageDown, Qt::ShiftModifier);
    EXPECT_EQ(Form1->ListBox1.ItemIndex(), 2);
    EXPECT_EQ(preview.Edit()->text().toStdString(), pages[1]);
    QTest::keyClick(&preview, Qt::Key_PageUp);
    EXPECT_EQ(preview.Edit()->text().toStdString(), pages[1]);

    // Back in the main window, the keys belong to the queue columns again:
    // they move the selection in every column and leave the preview and the
    // keyboard focus where they are; Enter previews.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&Main(), &activate);
    EXPECT_FALSE(Form1->aNextFile.Enabled());
    const TGraphic* shown = Form2->Image1.Picture();
    Column(0).setFocus();
    QTest::keyClick(&Column(0), Qt::Key_Down);
    EXPECT_EQ(Form1->ListBox1.ItemIndex(), 2);
    for (int column = 0; column < 3; ++column) EXPECT_EQ(ShownSelection(column), "..x") << column;
    EXPECT_EQ(Form2->Image1.Picture(), shown);
    EXPECT_EQ(QApplication::focusWidget(), &Column(0));
    QTest::keyClick(&Column(0), Qt::Key_Return);
    EXPECT_NE(Form2->Image1.Picture(), shown);
    EXPECT_EQ(preview.Edit()->text().toStdString(), pages[2]);
}

TEST_F(QtWindow, PictureWiderThanTheWindowGetsAHorizontalScrollBar) {
    const int screenWidth = QGuiApplication::primaryScreen()->geometry().width();
    struct Case {
        int Width;
        bool Bar;
    };
    const Case cases[] = {{200, false}, {screenWidth, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Width);
        SavePng(*BandedRgb(c.Width, 900, 3), Dir / "p.png");
        Create({Dir / "p.png"});
        ApplySettingsLine(*Form1, "CFixed=CNoResize");
        ClickLine(0, 0);
        ASSERT_TRUE(Preview().isVisible());
        QCoreApplication::processEvents();
        EXPECT_EQ(Preview().Area()->horizontalScrollBar()->isVisible(), c.Bar);
        EXPECT_EQ(Preview().Area()->verticalScrollBar()->isVisible(), false);
        // Scrolled down to its limit, the picture's bottom edge stays above the bar.
        for (int i = 0; i < 20; ++i) QTest::keyClick(&Preview(), Qt::Key_Down);
        EXPECT_EQ(Preview().Image()->geometry().bottom() + 1, Preview().Area()->viewport()->height() - 1);
    }
}

TEST_F(QtWindow, WindowsFollowTheUsersMovesAndResizes) {
    const std::vector<std::string> pages{Dir / "p0.png", Dir / "p1.png"};
    for (const std::string& page : pages) SavePng(*BandedRgb(300, 600, 3), page);
    TMainWindowView& main = Create(pages);
    ClickLine(0, 0);
    ASSERT_TRUE(Preview().isVisible());
    const int frameWidth = Host.FrameMetrics().FrameWidth, frameHeight = Host.FrameMetrics().FrameHeight;
    const int boxWidth = Form1->ScrollBox1.Width();
    // What the window system answers to the program's own sizing comes
    // first; a user's move comes later.
    QTest::qWait(600);

    main.resize(800 - frameWidth, 600 - frameHeight);
    Preview().move(300, 100);
    QCoreApplication::processEvents();
    EXPECT_EQ(Form1->Width(), 800);
    EXPECT_EQ(Form1->Height(), 600);
    EXPECT_EQ(main.ScrollBox()->geometry(), QRect(8, 16, boxWidth, 337 + 600 - 521));  // its bottom follows
    EXPECT_EQ(main.Progress()->width(), boxWidth);
    EXPECT_EQ(Form2->Left(), 300);
    EXPECT_EQ(Form2->Top(), 100);

    // The next entry shown takes its size from where the window now is.
    ClickLine(0, 1);
    const int screenHeight = QGuiApplication::primaryScreen()->geometry().height();
    EXPECT_EQ(Form2->Height(), std::min(screenHeight - 100 - 24 - 15, 1100) + 10);
    EXPECT_EQ(Preview().frameGeometry(), QRect(300, 100, Form2->Width(), Form2->Height()));

    // Narrower than the columns, the scroll box ends inside the window.
    QTest::qWait(600);
    main.resize(150 - frameWidth, 300 - frameHeight);
    QCoreApplication::processEvents();
    EXPECT_EQ(main.ScrollBox()->geometry().right() + 1, 150 - frameWidth - 8);
    EXPECT_LT(main.ScrollBox()->width(), boxWidth);
}

TEST_F(QtWindow, RemoveFromThePopupDeletesTheSelectedLines) {
    std::vector<std::string> pages;
    for (int i = 0; i < 6; ++i) {
        pages.push_back(Dir / Format("p%d.png", i));
        SavePng(*BandedRgb(20, 10, 3), pages.back());
    }
    Create(pages);
    ClickLine(0, 2);
    ClickLine(0, 5, Qt::ControlModifier);
    EXPECT_EQ(ShownSelection(0), "..x..x");

    // Only the first column has the popup.
    QContextMenuEvent elsewhere(QContextMenuEvent::Mouse, Column(1).LineRect(0).center(),
                                Column(1).viewport()->mapToGlobal(Column(1).LineRect(0).center()));
    QCoreApplication::sendEvent(Column(1).viewport(), &elsewhere);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    QContextMenuEvent popup(QContextMenuEvent::Mouse, Column(0).LineRect(5).center(),
                            Column(0).viewport()->mapToGlobal(Column(0).LineRect(5).center()));
    QCoreApplication::sendEvent(Column(0).viewport(), &popup);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QStringList captions;
    for (const QAction* action : menu->actions()) captions << action->text();
    EXPECT_EQ(captions, QStringList({"Preview", "Remove", "Process"}));
    ClickMenuItem(*menu, *FindAction(*menu, {"Remove"}));

    const std::vector<std::string> kept{pages[0], pages[1], pages[3], pages[4]};
    EXPECT_EQ(Shown(0), kept);
    EXPECT_EQ(Shown(1).size(), 4u);
    EXPECT_EQ(Shown(2).size(), 4u);
    for (const std::string& page : pages) EXPECT_TRUE(FileExists(page));
}

TEST_F(QtWindow, BatchRunFromTheMenuWritesItsFilesAndShowsDone) {
    // A few pages as a user would queue them: two of the sample pages and
    // two drawn here, measured when queued.
    std::vector<std::string> pages{Dir / "page4-palette.png", Dir / "page5-photo.jpg", Dir / "scan-01.png",
                                   Dir / "scan-02.png"};
    WriteFileBytes(pages[0], ReadFileBytes(std::string(CORVALE_TEST_DIR) + "/../samples/page4-palette.png"));
    WriteFileBytes(pages[1], ReadFileBytes(std::string(CORVALE_TEST_DIR) + "/../samples/page5-photo.jpg"));
    SavePng(*Chequered(TPixelFormat::Indexed8, 240, 330), pages[2]);
    SavePng(*BandedRgb(250, 350, 5000), pages[3]);
    WriteFileText(Dir / "corvale.ini", "#Corvale Ini file\r\n\r\nCheckonLoad.Checked=0\r\nCFixedValue=200\r\nMFixedValue=200\r\n");
    TMainWindowView& main = Create(pages);
    ClickLine(0, 1);
    SaveShot(main, "gui-main-window.png");

    std::vector<int> progress;
    QObject::connect(main.Progress(), &QProgressBar::valueChanged, [&](int value) { progress.push_back(value); });
    int paints = 0;
    struct TPaintCounter : QObject {
        int& Count;
        explicit TPaintCounter(int& count) : Count(count) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) ++Count;
            return false;
        }
    } counter(paints);
    main.Progress()->installEventFilter(&counter);

    std::string message;
    bool addFilesEnabled = true, processEnabled = true, removeEnabled = true, dropAccepted = true;
    int progressAtDone = -1, paintsDuringRun = 0;
    OnNextModal([&](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        ASSERT_NE(box, nullptr);
        message = box->text().toStdString();
        // Still inside the run: the commands it refuses look disabled.
        addFilesEnabled = main.MainMenu().ActionOf(Form1->AddFiles)->isEnabled();
        processEnabled = main.MainMenu().ActionOf(Form1->Process)->isEnabled();
        removeEnabled = main.PopupMenu().ActionOf(Form1->Delete1)->isEnabled();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(pages[0]))});
        QDragEnterEvent enter(main.rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&main, &enter);
        dropAccepted = enter.isAccepted();
        progressAtDone = main.Progress()->value();
        paintsDuringRun = paints;
        box->accept();
    });
    ChooseFromMenuBar({"batch", "Process"});

    EXPECT_EQ(message, "Done");
    EXPECT_FALSE(addFilesEnabled);
    EXPECT_FALSE(processEnabled);
    EXPECT_FALSE(removeEnabled);
    EXPECT_FALSE(dropAccepted);
    EXPECT_EQ(progressAtDone, 4);
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4, 0}));
    EXPECT_GT(paintsDuringRun, 0);  // the window repainted while the run went on
    for (const std::string& written : {pages[0] + ".png", pages[1] + ".jpg", pages[2] + ".png", pages[3] + ".jpg"})
        EXPECT_TRUE(FileExists(written)) << written;
    // Every entry left the queue; the commands are back.
    EXPECT_TRUE(Shown(0).empty());
    EXPECT_TRUE(main.MainMenu().ActionOf(Form1->AddFiles)->isEnabled());
    EXPECT_TRUE(main.MainMenu().ActionOf(Form1->Process)->isEnabled());
}

// Makes one page slow, as a large scan is, and looks at the window while the
// run is on it: no events run meanwhile, as in a real run.
struct TSlowPage : TBatchListener {
    std::function<void(int done)> During;
    void OnEntryStart(int done, int, const std::string&) override {
        QTest::qSleep(100);
        if (During) During(done);
    }
};

TEST_F(QtWindow, RunShowsItsProgressStopsOnEscapeAndKeepsWhatItSkipped) {
    std::vector<std::string> pages;
    for (int i = 0; i < 6; ++i) {
        pages.push_back(Dir / Format("scan-%02d.png", i + 1));
        if (i == 2)
            WriteFileText(pages.back(), "a text file named like a page");
        else
            SavePng(*BandedRgb(300, 400, 5000), pages.back());
    }
    TMainWindowView& main = Create(pages);

    // While a page converts, the status line shows its number and name.
    std::vector<std::string> shown;
    TSlowPage slow;
    slow.During = [&](int done) {
        shown.push_back(main.Status()->text().toStdString());
        if (done != 1) return;
        SaveShot(main, "gui-run-in-progress.png");
        // Escape reaches the window when the run next lets events through.
        QCoreApplication::postEvent(Column(0).viewport(), new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, {}));
    };
    TRunOptions options;
    options.KeepUnconverted = true;  // as Process runs
    EXPECT_FALSE(Form1->RunBatch(options, &slow));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[0].starts_with("1 / 6 \u00b7 scan-01.png \u00b7 0:0")) << shown[0];
    EXPECT_TRUE(shown[1].starts_with("2 / 6 \u00b7 scan-02.png \u00b7 0:0")) << shown[1];
    QCoreApplication::processEvents();
    EXPECT_EQ(main.Status()->text().toStdString(), "Stopped: 2 written, 0 skipped, 0 damaged");
    EXPECT_EQ(Shown(0), (std::vector<std::string>(pages.begin() + 2, pages.end())));
    EXPECT_FALSE(FileExists(pages[2] + ".png") || FileExists(pages[3] + ".jpg"));

    // The rest from the menu: the skipped page stays, marked, with its reason.
    std::string message;
    OnNextModal([&](QWidget& modal) {
        auto* box = qobject_cast<QMessageBox*>(&modal);
        ASSERT_NE(box, nullptr);
        message = box->text().toStdString();
        box->accept();
    });
    ChooseFromMenuBar({"batch", "Process"});
    EXPECT_EQ(message, "Done");
    EXPECT_EQ(main.Status()->text().toStdString(), "Done: 3 written, 1 skipped, 0 damaged");
    EXPECT_EQ(Shown(0), (std::vector<std::string>{pages[2]}));
    EXPECT_EQ(Shown(2), (std::vector<std::string>{std::string("skipped: ") + SNoImageReader}));
    for (int column = 0; column < 3; ++column)
        EXPECT_EQ(Column(column).item(0)->toolTip().toStdString(), SNoImageReader) << column;
    // The status line sits under the queue.
    EXPECT_EQ(main.Status()->geometry().top(), main.ScrollBox()->geometry().bottom() + 5);
    EXPECT_FALSE(main.MainMenu().ActionOf(Form1->Stop1)->isEnabled());
    SaveShot(main, "gui-run-end-skipped.png");
}

}  // namespace
}  // namespace corvale::test
