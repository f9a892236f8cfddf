#include "app/FCorvaleMenus.h"

#include <initializer_list>
#include <memory>
#include <string>

#include "settings/UMenuSystem.h"

namespace corvale {

namespace {

enum TItemFlag : unsigned { Radio = 1, Auto = 2, Checked = 4 };

// Builds the items of one form, each registered with it.
class TMenuBuilder {
public:
    explicit TMenuBuilder(TComponent& form) : FForm(form) {}

    TMenuItem* Add(TMenuItem* parent, const std::string& name, const char* caption, int tag = 0, unsigned flags = 0) {
        auto item = std::make_unique<TMenuItem>(&FForm);
        item->SetName(name);
        item->SetCaption(caption);
        item->SetTag(tag);
        item->SetRadioItem(flags & Radio);
        item->SetAutoCheck(flags & Auto);
        item->SetChecked(flags & Checked);
        return parent->Add(std::move(item));
    }

    // The seven resampling filters of a group, named prefix0 to prefix6;
    // the last, Mitchell, is the one chosen at creation.
    void AddFilters(TMenuItem* group, const std::string& prefix, std::initializer_list<TMenuItem**> items) {
        static const char* const captions[] = {"SplineFilter", "BellFilter",     "TriangleFilter", "BoxFilter",
                                               "HermiteFilter", "Lanczos3Filter", "MitchellFilter"};
        unsigned i = 0;
        for (TMenuItem** item : items) {
            *item = Add(group, prefix + std::to_string(i), captions[i], 0, i == 6 ? Radio | Checked : unsigned{Radio});
            ++i;
        }
    }

private:
    TComponent& FForm;
};

}  // namespace

TForm1Menus::TForm1Menus(TComponent& form) : MainMenu1(&form), PopupMenu1(&form) {
    MainMenu1.SetName("MainMenu1");
    PopupMenu1.SetName("PopupMenu1");
    TMenuBuilder b(form);
    TMenuItem* root = &MainMenu1.Items();

    batch1 = b.Add(root, "batch1", "batch");
    AddFiles = b.Add(batch1, "AddFiles", "AddFiles");
    Process = b.Add(batch1, "Process", "Process");
    SaveSettings = b.Add(batch1, "SaveSettings", "Save Settings");
    N1 = b.Add(batch1, "N1", "-");
    CheckonLoad = b.Add(batch1, "CheckonLoad", "Check on Load only", 1, Auto | Checked);

    ColorBitMap = b.Add(root, "ColorBitMap", "24BitsBitmap");
    CFixed = b.Add(ColorBitMap, "CFixed", "Fixed", 2);
    CFixedHeight = b.Add(CFixed, "CFixedHeight", "Height", 0, Radio | Checked);
    CFixedWidth = b.Add(CFixed, "CFixedWidth", "Width", 0, Radio);
    CNoResize = b.Add(CFixed, "CNoResize", "NoResize", 0, Radio);
    CFixedValue = b.Add(ColorBitMap, "CFixedValue", "1100", 2);
    N2 = b.Add(ColorBitMap, "N2", "-");
    CFormat = b.Add(ColorBitMap, "CFormat", "Format", 2);
    CJPG = b.Add(CFormat, "CJPG", "JPG", 0, Radio | Checked);
    CPNG = b.Add(CFormat, "CPNG", "PNG", 0, Radio);
    N3 = b.Add(ColorBitMap, "N3", "-");
    CFilter = b.Add(ColorBitMap, "CFilter", "filter", 2);
    b.AddFilters(CFilter, "CF", {&CF0, &CF1, &CF2, &CF3, &CF4, &CF5, &CF6});
    CFilterValue = b.Add(ColorBitMap, "CFilterValue", "3", 2);

    MonoBitmap = b.Add(root, "MonoBitmap", "8BitsBitmap");
    MFixed = b.Add(MonoBitmap, "MFixed", "Fixed", 2);
    MFixedHeight = b.Add(MFixed, "MFixedHeight", "Height", 0, Radio | Checked);
    MFixedWidth = b.Add(MFixed, "MFixedWidth", "Width", 0, Radio);
    MNoResize = b.Add(MFixed, "MNoResize", "NoResize", 0, Radio);
    MFixedValue = b.Add(MonoBitmap, "MFixedValue", "1100", 2);
    N6 = b.Add(MonoBitmap, "N6", "-");
    MFormat = b.Add(MonoBitmap, "MFormat", "Format", 2);
    MJPG = b.Add(MFormat, "MJPG", "JPG", 0, Radio);
    MPNG = b.Add(MFormat, "MPNG", "PNG", 0, Radio | Checked);
    N5 = b.Add(MonoBitmap, "N5", "-");
    MFilter = b.Add(MonoBitmap, "MFilter", "filter", 2);
    b.AddFilters(MFilter, "MF", {&MF0, &MF1, &MF2, &MF3, &MF4, &MF5, &MF6});
    MFilterValue = b.Add(MonoBitmap, "MFilterValue", "3", 2);

    Options1 = b.Add(root, "Options1", "Options");
    Compression1 = b.Add(Options1, "Compression1", "Compression");
    JPGComp = b.Add(Compression1, "JPGComp", "JPGComp");
    JPGCompValue = b.Add(JPGComp, "JPGCompValue", "85", 2);
    PNGComp = b.Add(Compression1, "PNGComp", "PNGComp");
    PNGCompValue = b.Add(PNGComp, "PNGCompValue", "7", 2);
    Archiving = b.Add(Options1, "Archiving", "Archiving", 2);
    Directory1 = b.Add(Archiving, "Directory1", "Directory", 0, Radio | Auto | Checked);
    Zip1 = b.Add(Archiving, "Zip1", "Zip", 0, Radio | Auto);
    N4 = b.Add(Options1, "N4", "-");
    DelQueue = b.Add(Options1, "DelQueue", "Delete queued item once processed", 1, Auto | Checked);
    N7 = b.Add(Options1, "N7", "-");
    DeleteSourceInDir = b.Add(Options1, "DeleteSourceInDir", "Delete Source in Directory", 1, Auto);
    deleteSourceInZip = b.Add(Options1, "deleteSourceInZip", "Delete Source in zip", 1, Auto);
    N8 = b.Add(Options1, "N8", "-");
    ReadAllTiff = b.Add(Options1, "ReadAllTiff", "Read LZW, Group 4 and Tiled TIFF", 1, Auto);

    TMenuItem* popup = &PopupMenu1.Items();
    preview1 = b.Add(popup, "preview1", "Preview");
    Delete1 = b.Add(popup, "Delete1", "Remove");
    Process1 = b.Add(popup, "Process1", "Process");

    SaveSettings->SetOnClick(SaveSettingsClick);
}

}  // namespace corvale
