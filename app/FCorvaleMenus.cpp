/*
 * Builds the main menu and the popup menu item by item, stores a pointer to each item in the
 * matching member, then fills in the default settings. One builder names each item and registers
 * it with the form; the colour and mono groups share one routine that differs only in its prefix
 * and separator names. Settings are written to the items last, because that step works on pointers
 * that hold nothing until their items exist. The remaining functions save the settings file and
 * test whether one of its lines would apply, which rests on the names given here.
 */
#include "app/FCorvaleMenus.h"

#include <array>
#include <memory>
#include <string>

#include "app/ConversionSettings.h"
#include "platform/Actions.h"
#include "settings/UMenuSystem.h"

namespace corvale {

namespace {

// Bits that combine: Radio | Auto is 3 and sets both properties in Add, while 0 sets neither.
enum TItemFlag : unsigned { Radio = 1, Auto = 2 };

// Builds the items of one form, each registered with it.
class TMenuBuilder {
public:
    explicit TMenuBuilder(TComponent& form) : FForm(form) {}

    TMenuItem* Add(TMenuItem* parent, const std::string& name, const char* caption, int tag = TagPlain,
                   unsigned flags = 0) {
        // The form is passed for registration, so the item can be found there by name, while the
        // unique_ptr itself goes to the parent item. The pointer Add returns is therefore
        // non-owning.
        auto item = std::make_unique<TMenuItem>(&FForm);
        item->SetName(name);
        item->SetCaption(caption);
        item->SetTag(tag);
        item->SetRadioItem(flags & Radio);
        item->SetAutoCheck(flags & Auto);
        return parent->Add(std::move(item));
    }

    // The items of one settings group under parent, in menu order, named
    // with prefix ("C" colour, "M" mono); separators are the names of its two
    // separators. items receives the 19 items in the same order.
    void AddGroup(TMenuItem* parent, const std::string& prefix, std::array<const char*, 2> separators,
                  std::array<TMenuItem**, 19> items) {
        // The position becomes part of the item's name: with prefix "C", index 5 gives "CF5" with
        // the caption "Lanczos3Filter". Reordering this table would change which filter a name in
        // a settings file stands for.
        static const char* const filters[] = {"SplineFilter", "BellFilter",     "TriangleFilter", "BoxFilter",
                                              "HermiteFilter", "Lanczos3Filter", "MitchellFilter"};
        // Each element is the address of a member pointer, so *(*item++) fills that member and
        // moves on. The creation order below must match the caller's list exactly.
        auto item = items.begin();
        TMenuItem* fixed = *(*item++) = Add(parent, prefix + "Fixed", "Fixed", TagValue);
        *(*item++) = Add(fixed, prefix + "FixedHeight", "Height", TagPlain, Radio);
        *(*item++) = Add(fixed, prefix + "FixedWidth", "Width", TagPlain, Radio);
        *(*item++) = Add(fixed, prefix + "NoResize", "NoResize", TagPlain, Radio);
        *(*item++) = Add(parent, prefix + "FixedValue", "", TagValue);
        *(*item++) = Add(parent, separators[0], "-");
        TMenuItem* format = *(*item++) = Add(parent, prefix + "Format", "Format", TagValue);
        *(*item++) = Add(format, prefix + "JPG", "JPG", TagPlain, Radio);
        *(*item++) = Add(format, prefix + "PNG", "PNG", TagPlain, Radio);
        *(*item++) = Add(parent, separators[1], "-");
        TMenuItem* filter = *(*item++) = Add(parent, prefix + "Filter", "filter", TagValue);
        // Seven filters complete the count: 11 items before them, 7 here and the value item after
        // make 19.
        for (int i = 0; i < 7; ++i)
            *(*item++) = Add(filter, prefix + "F" + std::to_string(i), filters[i], TagPlain, Radio);
        *(*item++) = Add(parent, prefix + "FilterValue", "", TagValue);
    }

private:
    TComponent& FForm;
};

}  // namespace

// The form must already be constructed, since items register with it during this call; TForm1
// therefore lists TForm before TForm1Menus among its bases.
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
    // Commands, not settings: unnamed and not registered with the form, so
    // the settings file neither writes nor finds them.
    auto command = [&](const char* caption, TShortCut shortcut = 0) {
        auto item = std::make_unique<TMenuItem>();
        item->SetCaption(caption);
        item->SetShortCut(shortcut);
        return batch1->Add(std::move(item));
    };
    BatchCommandsLine = command("-");
    Stop1 = command("Stop", ShortCut(VK_ESCAPE, 0));
    ClearQueue1 = command("Clear Queue");
    Quit1 = command("Quit", ShortCut('Q', ssCtrl));

    ColorBitMap = b.Add(root, "ColorBitMap", "24BitsBitmap");
    b.AddGroup(ColorBitMap, "C", {"N2", "N3"},
               {&CFixed, &CFixedHeight, &CFixedWidth, &CNoResize, &CFixedValue, &N2, &CFormat, &CJPG, &CPNG, &N3,
                &CFilter, &CF0, &CF1, &CF2, &CF3, &CF4, &CF5, &CF6, &CFilterValue});
    MonoBitmap = b.Add(root, "MonoBitmap", "8BitsBitmap");
    // All the addresses have one type, so the compiler cannot catch two swapped entries, and a
    // missing one would be a null pointer that AddGroup dereferences. N6 precedes N5 here, in the
    // list and in the separator names alike.
    b.AddGroup(MonoBitmap, "M", {"N6", "N5"},
               {&MFixed, &MFixedHeight, &MFixedWidth, &MNoResize, &MFixedValue, &N6, &MFormat, &MJPG, &MPNG, &N5,
                &MFilter, &MF0, &MF1, &MF2, &MF3, &MF4, &MF5, &MF6, &MFilterValue});

    Options1 = b.Add(root, "Options1", "Options");
    Compression1 = b.Add(Options1, "Compression1", "Compression");
    JPGComp = b.Add(Compression1, "JPGComp", "JPGComp");
    JPGCompValue = b.Add(JPGComp, "JPGCompValue", "", TagValue);
    PNGComp = b.Add(Compression1, "PNGComp", "PNGComp");
    PNGCompValue = b.Add(PNGComp, "PNGCompValue", "", TagValue);
    Archiving = b.Add(Options1, "Archiving", "Archiving", TagValue);
    // These two get Radio and Auto together, unlike the choices in the C and M groups, which get
    // Radio alone.
    Directory1 = b.Add(Archiving, "Directory1", "Directory", TagPlain, Radio | Auto);
    Zip1 = b.Add(Archiving, "Zip1", "Zip", TagPlain, Radio | Auto);
    N4 = b.Add(Options1, "N4", "-");
    DelQueue = b.Add(Options1, "DelQueue", "Delete queued item once processed", TagOption, Auto);
    N7 = b.Add(Options1, "N7", "-");
    DeleteSourceInDir = b.Add(Options1, "DeleteSourceInDir", "Delete Source in Directory", TagOption, Auto);
    deleteSourceInZip = b.Add(Options1, "deleteSourceInZip", "Delete Source in zip", TagOption, Auto);
    N8 = b.Add(Options1, "N8", "-");
    ReadAllTiff = b.Add(Options1, "ReadAllTiff", "Read LZW, Group 4 and Tiled TIFF", TagOption, Auto);
    EveryPage = b.Add(Options1, "EveryPage", "Convert Every Page", TagOption, Auto);

    TMenuItem* popup = &PopupMenu1.Items();
    preview1 = b.Add(popup, "preview1", "Preview");
    Delete1 = b.Add(popup, "Delete1", "Remove");
    // Shares its caption with the batch menu's Process, but needs its own name because both are
    // looked up in the same form.
    Process1 = b.Add(popup, "Process1", "Process");

    // Values, choices and options as created are the default settings.
    WriteConversionSettings(TConversionSettings{}, *this);

    SaveSettings->SetOnClick(SaveSettingsClick);
}

// Calls the click handler directly with the menu item as sender, so both ways of saving run the
// same code.
void TForm1Menus::SaveSettingsFile() const { SaveSettingsClick(SaveSettings); }

std::string SettingsLineProblem(const TComponent& form, const std::string& line) {
    const TSettingsLine parsed = ParseSettingsLine(line);
    // The cast gives null both for an unknown name and for a component that is not a menu item, so
    // both get this answer, before the property is looked at.
    if (!dynamic_cast<TMenuItem*>(form.FindComponent(parsed.Name))) return "no setting named " + parsed.Name;
    // An empty property passes, and the comparison is case-sensitive: "Hint" is accepted, "hint"
    // is reported.
    if (!parsed.Property.empty() && parsed.Property != "Caption" && parsed.Property != "Hint" &&
        parsed.Property != "Checked")
        return "no property " + parsed.Property + " (Caption, Hint or Checked)";
    return std::string();
}

}  // namespace corvale
