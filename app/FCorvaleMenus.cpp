#include "app/FCorvaleMenus.h"

#include <initializer_list>
#include <memory>
#include <string>

#include "app/ConversionSettings.h"
#include "settings/UMenuSystem.h"

namespace corvale {

namespace {

enum TItemFlag : unsigned { Radio = 1, Auto = 2 };

// Builds the items of one form, each registered with it.
class TMenuBuilder {
public:
    explicit TMenuBuilder(TComponent& form) : FForm(form) {}

    TMenuItem* Add(TMenuItem* parent, const std::string& name, const char* caption, int tag = TagPlain,
                   unsigned flags = 0) {
        auto item = std::make_unique<TMenuItem>(&FForm);
        item->SetName(name);
        item->SetCaption(caption);
        item->SetTag(tag);
        item->SetRadioItem(flags & Radio);
        item->SetAutoCheck(flags & Auto);
        return parent->Add(std::move(item));
    }

    // The seven resampling filters of a group, named prefix0 to prefix6.
    void AddFilters(TMenuItem* group, const std::string& prefix, std::initializer_list<TMenuItem**> items) {
        static const char* const captions[] = {"SplineFilter", "BellFilter",     "TriangleFilter", "BoxFilter",
                                               "HermiteFilter", "Lanczos3Filter", "MitchellFilter"};
        unsigned i = 0;
        for (TMenuItem** item : items) {
            *item = Add(group, prefix + std::to_string(i), captions[i], TagPlain, Radio);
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
    CheckonLoad = b.Add(batch1, "CheckonLoad", "Check on Load only", TagOption, Auto);

    ColorBitMap = b.Add(root, "ColorBitMap", "24BitsBitmap");
    CFixed = b.Add(ColorBitMap, "CFixed", "Fixed", TagValue);
    CFixedHeight = b.Add(CFixed, "CFixedHeight", "Height", TagPlain, Radio);
    CFixedWidth = b.Add(CFixed, "CFixedWidth", "Width", TagPlain, Radio);
    CNoResize = b.Add(CFixed, "CNoResize", "NoResize", TagPlain, Radio);
    CFixedValue = b.Add(ColorBitMap, "CFixedValue", "", TagValue);
    N2 = b.Add(ColorBitMap, "N2", "-");
    CFormat = b.Add(ColorBitMap, "CFormat", "Format", TagValue);
    CJPG = b.Add(CFormat, "CJPG", "JPG", TagPlain, Radio);
    CPNG = b.Add(CFormat, "CPNG", "PNG", TagPlain, Radio);
    N3 = b.Add(ColorBitMap, "N3", "-");
    CFilter = b.Add(ColorBitMap, "CFilter", "filter", TagValue);
    b.AddFilters(CFilter, "CF", {&CF0, &CF1, &CF2, &CF3, &CF4, &CF5, &CF6});
    CFilterValue = b.Add(ColorBitMap, "CFilterValue", "", TagValue);

    MonoBitmap = b.Add(root, "MonoBitmap", "8BitsBitmap");
    MFixed = b.Add(MonoBitmap, "MFixed", "Fixed", TagValue);
    MFixedHeight = b.Add(MFixed, "MFixedHeight", "Height", TagPlain, Radio);
    MFixedWidth = b.Add(MFixed, "MFixedWidth", "Width", TagPlain, Radio);
    MNoResize = b.Add(MFixed, "MNoResize", "NoResize", TagPlain, Radio);
    MFixedValue = b.Add(MonoBitmap, "MFixedValue", "", TagValue);
    N6 = b.Add(MonoBitmap, "N6", "-");
    MFormat = b.Add(MonoBitmap, "MFormat", "Format", TagValue);
    MJPG = b.Add(MFormat, "MJPG", "JPG", TagPlain, Radio);
    MPNG = b.Add(MFormat, "MPNG", "PNG", TagPlain, Radio);
    N5 = b.Add(MonoBitmap, "N5", "-");
    MFilter = b.Add(MonoBitmap, "MFilter", "filter", TagValue);
    b.AddFilters(MFilter, "MF", {&MF0, &MF1, &MF2, &MF3, &MF4, &MF5, &MF6});
    MFilterValue = b.Add(MonoBitmap, "MFilterValue", "", TagValue);

    Options1 = b.Add(root, "Options1", "Options");
    Compression1 = b.Add(Options1, "Compression1", "Compression");
    JPGComp = b.Add(Compression1, "JPGComp", "JPGComp");
    JPGCompValue = b.Add(JPGComp, "JPGCompValue", "", TagValue);
    PNGComp = b.Add(Compression1, "PNGComp", "PNGComp");
    PNGCompValue = b.Add(PNGComp, "PNGCompValue", "", TagValue);
    Archiving = b.Add(Options1, "Archiving", "Archiving", TagValue);
    Directory1 = b.Add(Archiving, "Directory1", "Directory", TagPlain, Radio | Auto);
    Zip1 = b.Add(Archiving, "Zip1", "Zip", TagPlain, Radio | Auto);
    N4 = b.Add(Options1, "N4", "-");
    DelQueue = b.Add(Options1, "DelQueue", "Delete queued item once processed", TagOption, Auto);
    N7 = b.Add(Options1, "N7", "-");
    DeleteSourceInDir = b.Add(Options1, "DeleteSourceInDir", "Delete Source in Directory", TagOption, Auto);
    deleteSourceInZip = b.Add(Options1, "deleteSourceInZip", "Delete Source in zip", TagOption, Auto);
    N8 = b.Add(Options1, "N8", "-");
    ReadAllTiff = b.Add(Options1, "ReadAllTiff", "Read LZW, Group 4 and Tiled TIFF", TagOption, Auto);

    TMenuItem* popup = &PopupMenu1.Items();
    preview1 = b.Add(popup, "preview1", "Preview");
    Delete1 = b.Add(popup, "Delete1", "Remove");
    Process1 = b.Add(popup, "Process1", "Process");

    // Values, choices and options as created are the default settings.
    WriteConversionSettings(TConversionSettings{}, *this);

    SaveSettings->SetOnClick(SaveSettingsClick);
}

void TForm1Menus::SaveSettingsFile() const { SaveSettingsClick(SaveSettings); }

std::string SettingsLineProblem(const TComponent& form, const std::string& line) {
    const TSettingsLine parsed = ParseSettingsLine(line);
    if (!dynamic_cast<TMenuItem*>(form.FindComponent(parsed.Name))) return "no setting named " + parsed.Name;
    if (!parsed.Property.empty() && parsed.Property != "Caption" && parsed.Property != "Hint" &&
        parsed.Property != "Checked")
        return "no property " + parsed.Property + " (Caption, Hint or Checked)";
    return std::string();
}

}  // namespace corvale
