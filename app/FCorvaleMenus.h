// The main window's menus as designed: MainMenu1 holds every setting and the
// batch commands, PopupMenu1 the queue's commands. The main window holds one
// TForm1Menus and registers every item with itself, so the settings file
// finds them by name.
#pragma once

#include <string>

#include "platform/Components.h"
#include "platform/Menus.h"

namespace corvale {

class TForm1Menus {
public:
    // Creates both menus with every item registered with form. Only
    // SaveSettings gets its handler here; the window attaches AddFiles,
    // Process and the popup's handlers, and installs the editing handlers
    // after loading the settings.
    explicit TForm1Menus(TComponent& form);

    TMainMenu MainMenu1;
    TPopupMenu PopupMenu1;

    TMenuItem *batch1, *AddFiles, *Process, *SaveSettings, *N1, *CheckonLoad;
    // Commands of the window after the designed items of the batch menu:
    // Stop (Escape) ends a run at its next entry, Clear Queue empties the
    // queue, Quit (Ctrl+Q) closes the window. They carry no name, so the
    // settings file neither writes nor reads them.
    TMenuItem *BatchCommandsLine, *Stop1, *ClearQueue1, *Quit1;

    // Settings for 24-bit images.
    TMenuItem *ColorBitMap, *CFixed, *CFixedHeight, *CFixedWidth, *CNoResize, *CFixedValue, *N2;
    TMenuItem *CFormat, *CJPG, *CPNG, *N3;
    TMenuItem *CFilter, *CF0, *CF1, *CF2, *CF3, *CF4, *CF5, *CF6, *CFilterValue;

    // Settings for every other image.
    TMenuItem *MonoBitmap, *MFixed, *MFixedHeight, *MFixedWidth, *MNoResize, *MFixedValue, *N6;
    TMenuItem *MFormat, *MJPG, *MPNG, *N5;
    TMenuItem *MFilter, *MF0, *MF1, *MF2, *MF3, *MF4, *MF5, *MF6, *MFilterValue;

    TMenuItem *Options1, *Compression1, *JPGComp, *JPGCompValue, *PNGComp, *PNGCompValue;
    TMenuItem *Archiving, *Directory1, *Zip1, *N4, *DelQueue, *N7, *DeleteSourceInDir, *deleteSourceInZip;
    // Opt-in TIFF variants the reader refuses by default: LZW, Group 4, tiles,
    // greyscale and RGB JPEG.
    TMenuItem *N8, *ReadAllTiff;
    // Every page of a multi-page TIFF, each into an output of its own.
    TMenuItem* EveryPage;

    TMenuItem *preview1, *Delete1, *Process1;

    // Writes the settings file "corvale.ini" in the current folder, as the
    // Save Settings command does.
    void SaveSettingsFile() const;
};

// Why a line of the settings file's syntax would do nothing on form: it
// names no menu item, or a property other than Caption, Hint and Checked.
// Empty when it applies.
std::string SettingsLineProblem(const TComponent& form, const std::string& line);

}  // namespace corvale
