// A main window and its preview window on the scripted host, in a scratch
// folder, with page files written by the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ScriptedHost.h"
#include "TestSupport.h"
#include "app/FCorvale.h"
#include "formats/ImageLoading.h"
#include "formats/JpegImage.h"
#include "formats/PngCodec.h"
#include "imaging/Bitmap.h"
#include "platform/Files.h"
#include "platform/SysUtils.h"
#include "preview/FormPreview.h"
#include "settings/UMenuSystem.h"

namespace corvale::test {

// An Rgb24 raster of horizontal bands in exactly `colours` distinct colours
// (at most width * height of them).
inline std::unique_ptr<TBitmap> BandedRgb(int width, int height, int colours) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetFormat(TPixelFormat::Rgb24);
    bitmap->SetSize(width, height);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bitmap->Row(y);
        for (int x = 0; x < width; ++x) {
            const int c = static_cast<int>((int64_t(y) * width + x) * colours / (int64_t(width) * height));
            row[3 * x + 0] = static_cast<uint8_t>(c * 37);
            row[3 * x + 1] = static_cast<uint8_t>(c * 11);
            row[3 * x + 2] = static_cast<uint8_t>(c / 256 * 97 + 1);
        }
    }
    return bitmap;
}

// An indexed raster of the given format with a chequer of its first and last
// table entries.
inline std::unique_ptr<TBitmap> Chequered(TPixelFormat format, int width, int height) {
    auto rgb = std::make_unique<TBitmap>();
    rgb->SetFormat(TPixelFormat::Rgb24);
    rgb->SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t v = ((x / 8 + y / 8) % 2) ? 255 : 0;
            for (int c = 0; c < 3; ++c) rgb->Row(y)[3 * x + c] = v;
        }
    rgb->SetFormat(format);
    return rgb;
}

inline void SavePng(const TBitmap& bitmap, const std::string& path) {
    TPngFile png;
    png.AssignFromRaster(bitmap);
    png.WriteToFile(path);
}

inline void SaveJpeg(const TBitmap& bitmap, const std::string& path) {
    TJPEGImage jpeg;
    jpeg.AssignFromRaster(bitmap);
    jpeg.SetQuality(90);
    jpeg.Encode();
    jpeg.WriteToFile(path);
}

// Width, height and pixel format of an image file as the program loads it;
// 0, 0 when it does not load.
struct TLoaded {
    int Width = 0;
    int Height = 0;
    TPixelFormat Format = TPixelFormat::DeviceFormat;
};
inline TLoaded LoadedImage(const std::string& path) {
    TBitmap bitmap;
    if (!LoadImageFromFile(path, bitmap)) return {};
    return {bitmap.Width(), bitmap.Height(), bitmap.Format()};
}

// A list box's selection, one character per line: "x" selected, "." not.
inline std::string Selection(const TListBox& list) {
    std::string s;
    for (int i = 0; i < list.Count(); ++i) s += list.Selected(i) ? 'x' : '.';
    return s;
}

class MainWindowTest : public ::testing::Test {
protected:
    // The window is created by the test, after it wrote its files.
    TForm1& Create(const std::vector<std::string>& args = {}) {
        std::vector<std::string> commandLine{"corvale"};
        commandLine.insert(commandLine.end(), args.begin(), args.end());
        Application().SetCommandLine(commandLine);
        Form1 = std::make_unique<TForm1>(Dir / "corvale.ini");
        Form2 = std::make_unique<TForm2>(*Form1);
        return *Form1;
    }
    void TearDown() override {
        Form2.reset();
        Form1.reset();
    }

    // n small 8-bit pages p0.tif, p1.tif ... of width + i by height pixels.
    std::vector<std::string> WritePages(int n, int width = 16, int height = 8) {
        std::vector<std::string> paths;
        for (int i = 0; i < n; ++i) {
            paths.push_back(Dir / Format("p%d.tif", i));
            SavePng(*Chequered(TPixelFormat::Indexed8, width + i, height), paths.back());
        }
        return paths;
    }
    // Applies settings lines as the settings file would.
    void Set(std::initializer_list<const char*> lines) {
        for (const char* line : lines) ApplySettingsLine(*Form1, line);
    }
    std::vector<std::string> Column(const TListBox& list) const { return list.Lines(); }
    // The three columns, line by line, "path | size | dimensions".
    std::vector<std::string> Queue() const {
        std::vector<std::string> rows;
        EXPECT_EQ(Form1->ListBox1.Count(), Form1->ListBox2.Count());
        EXPECT_EQ(Form1->ListBox1.Count(), Form1->ListBox3.Count());
        for (int i = 0; i < Form1->ListBox1.Count(); ++i)
            rows.push_back(Form1->ListBox1.Line(i) + " | " + Form1->ListBox2.Line(i) + " | " + Form1->ListBox3.Line(i));
        return rows;
    }
    // Runs a handler as the message loop does: errors go to the error box.
    bool Dispatch(const std::function<void()>& handler) { return Application().Dispatch(handler); }

    TScriptedHost Host;
    TempDir Dir;
    std::unique_ptr<TForm1> Form1;
    std::unique_ptr<TForm2> Form2;
};

}  // namespace corvale::test
