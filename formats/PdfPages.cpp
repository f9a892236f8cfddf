#include "formats/PdfPages.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>

#include "formats/ImageLimits.h"
#include "formats/PdfImage.h"
#include "platform/SysUtils.h"

namespace corvale {

const char* const SPdfNotAScan = "page %d holds text or drawings, not one scanned image";
const char* const SPdfNoImage = "page %d holds no image";

namespace {

using QPDFObj = QPDFObjectHandle;

const char* const SPdfPassword = "the PDF is encrypted with a password needed to open it";
const char* const SPdfUnreadable = "a damaged PDF that cannot be read: %s";
const char* const SPdfSkewed = "page %d draws its scan turned by other than a quarter turn";
const char* const SPdfStrips = "page %d holds several images that are not strips of one scan";

// Content streams of one page, forms included, may decode to this much.
constexpr size_t kContentLimit = size_t(64) << 20;
// Forms drawn within forms: deeper than this is no scanner's doing.
constexpr int kFormDepth = 16;
// Images drawn on one page before it is clearly no scan.
constexpr size_t kImageLimit = 256;

double Number(QPDFObj obj, double otherwise) {
    if (obj.isInteger()) return double(obj.getIntValue());
    if (obj.isReal()) return obj.getNumericValue();
    return otherwise;
}

struct TMatrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// m applied first, then n.
TMatrix Then(const TMatrix& m, const TMatrix& n) {
    return {m.a * n.a + m.b * n.c, m.a * n.b + m.b * n.d, m.c * n.a + m.d * n.c,
            m.c * n.b + m.d * n.d, m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}

TMatrix MatrixOf(QPDFObj array) {
    TMatrix m;
    if (!array.isArray() || array.getArrayNItems() != 6) return m;
    double v[6];
    for (int i = 0; i < 6; ++i) v[i] = Number(array.getArrayItem(i), i == 0 || i == 3 ? 1 : 0);
    for (double x : v)
        if (!std::isfinite(x)) return m;
    return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

struct TDrawn {
    QPDFObj Image;
    TMatrix Ctm;
};

// Walks a page's content, and the forms it draws, far enough to know what
// is painted: images with the matrix they are drawn with, and whether any
// text is shown in a visible mode or any path, shading or inline image is
// painted (then the page is no scan and the walk stops).
class TContentWalk : public QPDFObjectHandle::ParserCallbacks {
public:
    explicit TContentWalk(QPDF& pdf) : FPdf(pdf) {}

    std::vector<TDrawn> Images;
    bool Marks = false;
    std::string Error;

    void Walk(const std::vector<uint8_t>& content, QPDFObj resources) {
        FResources.push_back(resources);
        Parse(content);
        FResources.pop_back();
    }

    void handleObject(QPDFObj obj) override {
        if (Stop()) {
            terminateParsing();
            return;
        }
        if (obj.isOperator()) {
            Operator(obj.getOperatorValue());
            FOperands.clear();
        } else if (obj.isInlineImage()) {
            Marks = true;
        } else if (FOperands.size() < 16) {
            FOperands.push_back(obj);
        }
    }
    void handleEOF() override {}

private:
    struct TState {
        TMatrix Ctm;
        int TextMode = 0;
    };

    bool Stop() const { return Marks || !Error.empty(); }

    void Parse(const std::vector<uint8_t>& content) {
        QPDFObj stream = QPDFObj::newStream(&FPdf, std::string(content.begin(), content.end()));
        stream.parseAsContents(this);
    }

    void Operator(const std::string& op) {
        if (op == "q") {
            if (FStack.size() < 4096) FStack.push_back(FState);
        } else if (op == "Q") {
            if (!FStack.empty()) FState = FStack.back(), FStack.pop_back();
        } else if (op == "cm") {
            if (FOperands.size() < 6) return;
            QPDFObj array = QPDFObj::newArray(std::vector<QPDFObj>(FOperands.end() - 6, FOperands.end()));
            FState.Ctm = Then(MatrixOf(array), FState.Ctm);
        } else if (op == "Tr") {
            if (!FOperands.empty()) FState.TextMode = int(Number(FOperands.back(), 0));
        } else if (op == "Tj" || op == "TJ" || op == "'" || op == "\"") {
            // Mode 3 paints nothing (an OCR layer); 7 only clips.
            if (FState.TextMode != 3 && FState.TextMode != 7) Marks = true;
        } else if (op == "S" || op == "s" || op == "f" || op == "F" || op == "f*" || op == "B" || op == "B*" ||
                   op == "b" || op == "b*" || op == "sh" || op == "BI" || op == "ID" || op == "EI") {
            Marks = true;
        } else if (op == "Do") {
            if (FOperands.empty() || !FOperands.back().isName()) return;
            Draw(FOperands.back().getName());
        }
    }

    void Draw(const std::string& name) {
        QPDFObj resources = FResources.back();
        if (!resources.isDictionary()) return;
        QPDFObj xobjects = resources.getKey("/XObject");
        if (!xobjects.isDictionary()) return;
        QPDFObj xobject = xobjects.getKey(name);
        if (!xobject.isStream()) return;
        QPDFObj dict = xobject.getDict();
        QPDFObj subtype = dict.getKey("/Subtype");
        const std::string kind = subtype.isName() ? subtype.getName() : std::string();
        if (kind == "/Image") {
            if (Images.size() >= kImageLimit) Marks = true;
            else Images.push_back({xobject, FState.Ctm});
        } else if (kind == "/Form") {
            Form(xobject);
        }
    }

    void Form(QPDFObj form) {
        if (FResources.size() > kFormDepth) {
            Error = "forms nested too deep";
            return;
        }
        const QPDFObjGen id = form.getObjGen();
        if (!FOpenForms.insert(id).second) {
            Error = "a form that draws itself";
            return;
        }
        QPDFObj dict = form.getDict();
        std::vector<uint8_t> content;
        try {
            content = PdfStreamBytes(form, kContentLimit - std::min(kContentLimit, FContentBytes));
        } catch (const std::exception& e) {
            Error = e.what();
            return;
        }
        FContentBytes += content.size();
        const TState saved = FState;
        const std::vector<TState> savedStack = FStack;
        FStack.clear();
        FState.Ctm = Then(MatrixOf(dict.getKey("/Matrix")), FState.Ctm);
        QPDFObj resources = dict.getKey("/Resources");
        FResources.push_back(resources.isDictionary() ? resources : FResources.back());
        Parse(content);
        FResources.pop_back();
        FOperands.clear();
        FState = saved;
        FStack = savedStack;
        FOpenForms.erase(id);
    }

    QPDF& FPdf;
    std::vector<QPDFObj> FOperands;
    std::vector<QPDFObj> FResources;
    std::set<QPDFObjGen> FOpenForms;
    TState FState;
    std::vector<TState> FStack;

public:
    size_t FContentBytes = 0;
};

// A PDF opened with qpdf, warnings kept rather than printed.
class TPdfDocument {
public:
    QPDF Pdf;

    TPdfDocument() {
        auto logger = QPDFLogger::create();
        logger->setWarn(logger->discard());
        logger->setInfo(logger->discard());
        logger->setError(logger->discard());
        Pdf.setLogger(logger);
        Pdf.setSuppressWarnings(true);
    }

    void OpenFile(const std::string& fileName) {
        Guard([&] { Pdf.processFile(fileName.c_str()); });
    }
    void OpenStream(TStream& stream) {
        const int64_t start = stream.Position();
        const int64_t size = stream.Size() - start;
        if (size <= 0) throw EInvalidGraphic(Format(SPdfUnreadable, "it is empty"));
        FData.resize(size_t(size));
        stream.ReadBuffer(FData.data(), size);
        stream.SetPosition(start);
        Guard([&] { Pdf.processMemoryFile("member", FData.data(), FData.size()); });
    }

    // Runs a qpdf call; its failures become reader failures with a reason.
    template <class F>
    static void Guard(F&& call) {
        try {
            call();
        } catch (const QPDFExc& e) {
            if (e.getErrorCode() == qpdf_e_password) throw EInvalidGraphic(SPdfPassword);
            throw EInvalidGraphic(Format(SPdfUnreadable, e.getMessageDetail().c_str()));
        } catch (const Exception&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            throw EInvalidGraphic(Format(SPdfUnreadable, e.what()));
        }
    }

private:
    std::vector<char> FData;
};

struct TVector {
    double x = 0, y = 0;
    double Length() const { return std::hypot(x, y); }
};

// Whether v lies along an axis: its other component is a small part of it.
bool AxisAligned(const TVector& v) {
    const double big = std::max(std::fabs(v.x), std::fabs(v.y)), small = std::min(std::fabs(v.x), std::fabs(v.y));
    return big > 0 && small <= big * 1e-3;
}

struct TPageBox {
    double x0 = 0, y0 = 0, x1 = 612, y1 = 792;
    double Area() const { return std::fabs((x1 - x0) * (y1 - y0)); }
};

TPageBox BoxOf(QPDFObj array, const TPageBox& otherwise) {
    if (!array.isArray() || array.getArrayNItems() != 4) return otherwise;
    TPageBox box;
    double v[4];
    for (int i = 0; i < 4; ++i) v[i] = Number(array.getArrayItem(i), 0);
    box.x0 = std::min(v[0], v[2]), box.x1 = std::max(v[0], v[2]);
    box.y0 = std::min(v[1], v[3]), box.y1 = std::max(v[1], v[3]);
    return box.Area() > 0 ? box : otherwise;
}

void LoadPage(QPDF& pdf, const TLoadOptions& options, TBitmap& bitmap, TDamage& damage, TResolution& resolution,
              bool& transparent) {
    const std::vector<QPDFObj>& pages = pdf.getAllPages();
    if (options.Page < 0 || size_t(options.Page) >= pages.size())
        throw EInvalidGraphic(Format(SNoSuchPage, options.Page + 1));
    const int number = options.Page + 1;
    QPDFPageObjectHelper page(pages[size_t(options.Page)]);
    QPDFObj dict = page.getObjectHandle();

    int rotate = int(Number(page.getAttribute("/Rotate", false), 0));
    rotate = ((rotate % 360) + 360) % 360;
    if (rotate % 90 != 0) rotate = 0;
    const TPageBox media = BoxOf(page.getAttribute("/MediaBox", false), TPageBox());
    const TPageBox box = BoxOf(page.getAttribute("/CropBox", false), media);
    const double unit = std::clamp(Number(dict.getKey("/UserUnit"), 1), 1e-3, 1e3);

    // What the page draws.
    TContentWalk walk(pdf);
    std::vector<uint8_t> content;
    QPDFObj contents = dict.getKey("/Contents");
    std::vector<QPDFObj> streams;
    if (contents.isStream()) streams.push_back(contents);
    else if (contents.isArray())
        for (int i = 0; i < contents.getArrayNItems() && i < 4096; ++i) streams.push_back(contents.getArrayItem(i));
    try {
        for (QPDFObj& s : streams) {
            if (!s.isStream()) continue;
            std::vector<uint8_t> part = PdfStreamBytes(s, kContentLimit - std::min(kContentLimit, content.size()));
            content.insert(content.end(), part.begin(), part.end());
            content.push_back('\n');
        }
    } catch (const EInvalidGraphic& e) {
        throw EInvalidGraphic(Format("page %d: ", number) + e.what());
    }
    walk.FContentBytes = content.size();
    walk.Walk(content, page.getAttribute("/Resources", false));
    content = {};
    if (!walk.Error.empty()) throw EInvalidGraphic(Format("page %d: ", number) + walk.Error);
    if (walk.Marks) throw EInvalidGraphic(Format(SPdfNotAScan, number));
    if (walk.Images.empty()) throw EInvalidGraphic(Format(SPdfNoImage, number));

    // Each image's columns run along du and its rows down along dv on the
    // page: the unit square's x axis, and its y axis reversed (row 0 is at
    // the top of the image's space).
    struct TPiece {
        QPDFObj Image;
        TVector du, dv, top;  // top: where its first row begins
        int Width = 0, Height = 0;
    };
    std::vector<TPiece> pieces;
    double area = 0;
    for (const TDrawn& drawn : walk.Images) {
        const TMatrix& m = drawn.Ctm;
        TPiece piece{drawn.Image, {m.a, m.b}, {-m.c, -m.d}, {m.c + m.e, m.d + m.f}};
        PdfImageSize(drawn.Image, piece.Width, piece.Height);
        if (piece.Width <= 0 || piece.Height <= 0)
            throw EInvalidGraphic(Format("page %d: an image without a proper width and height", number));
        if (!AxisAligned(piece.du) || !AxisAligned(piece.dv)) throw EInvalidGraphic(Format(SPdfSkewed, number));
        area += std::fabs(m.a * m.d - m.b * m.c);
        pieces.push_back(piece);
    }
    // A scan fills its page, give or take margins.
    if (area < 0.5 * box.Area()) throw EInvalidGraphic(Format(SPdfNotAScan, number));
    if (pieces.size() > 1) {
        // Strips: one width, one direction, each beginning where the one
        // before it ends.
        const TPiece& first = pieces.front();
        const TVector down{first.dv.x / first.dv.Length(), first.dv.y / first.dv.Length()};
        auto along = [&](const TVector& p) { return p.x * down.x + p.y * down.y; };
        std::sort(pieces.begin(), pieces.end(),
                  [&](const TPiece& l, const TPiece& r) { return along(l.top) < along(r.top); });
        for (size_t i = 1; i < pieces.size(); ++i) {
            const TPiece& p = pieces[i];
            const TPiece& before = pieces[i - 1];
            const double tolerance = std::max(1.0, 0.005 * first.du.Length());
            const TVector end{before.top.x + before.dv.x, before.top.y + before.dv.y};
            if (p.Width != first.Width || std::fabs(p.du.x - first.du.x) > tolerance ||
                std::fabs(p.du.y - first.du.y) > tolerance || along(p.dv) <= 0 ||
                std::hypot(p.top.x - end.x, p.top.y - end.y) > tolerance)
                throw EInvalidGraphic(Format(SPdfStrips, number));
        }
    }

    // The strips decoded and stacked.
    TVector du = pieces.front().du, dv{0, 0};
    int width = pieces.front().Width;
    uint64_t height = 0;
    for (const TPiece& p : pieces) height += uint64_t(p.Height), dv.x += p.dv.x, dv.y += p.dv.y;
    if (height > (1u << 24)) throw EInvalidGraphic(Format("page %d: an image too tall", number));
    auto decode = [&](const TPiece& p, TBitmap& into) {
        TPdfImageFacts facts;
        TDamage pieceDamage;
        try {
            DecodePdfImage(p.Image, into, pieceDamage, facts, options.Threads);
        } catch (const EOutOfMemory&) {
            throw;
        } catch (const Exception& e) {
            throw EInvalidGraphic(Format("page %d: ", number) + e.what());
        }
        transparent = transparent || facts.Transparent;
        if (pieceDamage.Damaged && !damage.Damaged) {
            damage = pieceDamage;
            damage.Reason = Format("page %d: ", number) + damage.Reason;
        }
    };
    if (pieces.size() == 1) {
        decode(pieces.front(), bitmap);
    } else {
        TBitmap strip;
        int y = 0;
        for (size_t i = 0; i < pieces.size(); ++i) {
            decode(pieces[i], strip);
            if (i == 0) {
                const uint64_t rowBytes = (uint64_t(strip.Width()) * strip.BitsPerPixel() + 31) / 32 * 4;
                CheckDecodedImage(rowBytes * height, rowBytes * height / MaxExpansion + 1);
                bitmap.AllocateForOverwrite(strip.Format(), strip.Width(), int(height));
                if (IsIndexed(strip.Format()))
                    bitmap.SetColorTable(0, int(strip.ColorTable().size()), strip.ColorTable().data());
            }
            if (strip.Format() != bitmap.Format() || strip.Width() != bitmap.Width() ||
                strip.ColorTable() != bitmap.ColorTable() || y + strip.Height() > bitmap.Height())
                throw EInvalidGraphic(Format(SPdfStrips, number));
            for (int r = 0; r < strip.Height(); ++r, ++y)
                std::memcpy(bitmap.Row(y), strip.Row(r), std::min(bitmap.Stride(), strip.Stride()));
        }
        width = bitmap.Width();
    }
    // A JPEG's own size wins over what the dictionary says.
    const double pixelsAcross = bitmap.Width() > 0 ? bitmap.Width() : width;
    const double pixelsDown = bitmap.Height() > 0 ? bitmap.Height() : double(height);

    // As a viewer shows the page: y down, then the page's turn clockwise.
    TVector u{du.x, -du.y}, v{dv.x, -dv.y};
    for (int turn = 0; turn < rotate / 90; ++turn) u = {-u.y, u.x}, v = {-v.y, v.x};
    TPlacement placement;
    placement.Transpose = std::fabs(u.x) < std::fabs(u.y);
    double inchesAcross, inchesDown, across, down;
    if (!placement.Transpose) {
        placement.FlipX = u.x < 0, placement.FlipY = v.y < 0;
        inchesAcross = du.Length(), inchesDown = dv.Length(), across = pixelsAcross, down = pixelsDown;
    } else {
        placement.FlipX = v.x < 0, placement.FlipY = u.y < 0;
        inchesAcross = dv.Length(), inchesDown = du.Length(), across = pixelsDown, down = pixelsAcross;
    }
    ApplyPlacement(bitmap, placement);
    inchesAcross *= unit / 72, inchesDown *= unit / 72;
    if (inchesAcross > 0 && inchesDown > 0) {
        resolution.Unit = TResolution::TUnit::Inch;
        resolution.X = across / inchesAcross;
        resolution.Y = down / inchesDown;
    }
    if (damage.Damaged && damage.RowsTotal > 0 && placement.Transpose) {
        // Rows of the scan are columns of the page: count the page's rows.
        damage.RowsTotal = bitmap.Height();
        damage.RowsDecoded = 0;
    }
}

bool HasPdfHeader(const char* bytes, size_t count) {
    const std::string head(bytes, count);
    return head.find("%PDF-") != std::string::npos;
}

}  // namespace

bool TPdfProbe::RecognizesStream(TStream& stream) {
    const int64_t start = stream.Position();
    char head[1024];
    const int64_t got = stream.Read(head, sizeof head);
    stream.SetPosition(start);
    return got > 0 && HasPdfHeader(head, size_t(got));
}

bool TPdfProbe::RecognizesFile(const std::string& fileName) {
    TFileStream file(fileName, TFileMode::fmOpenRead);
    return RecognizesStream(file);
}

namespace {

template <class TOpen>
void LoadPdf(TOpen&& open, const TLoadOptions& options, TBitmap& bitmap, TDamage& damage, TResolution& resolution,
             bool& transparent) {
    TPdfDocument document;
    open(document);
    TPdfDocument::Guard([&] { LoadPage(document.Pdf, options, bitmap, damage, resolution, transparent); });
    // What qpdf had to repair: the page is kept, its source too.
    if (document.Pdf.anyWarnings() && !damage.Damaged) {
        const std::vector<QPDFExc> warnings = document.Pdf.getWarnings();
        damage.Damaged = true;
        damage.Reason = "a damaged PDF that qpdf repaired: " +
                        (warnings.empty() ? std::string("it warned") : warnings.front().getMessageDetail());
        damage.RowsDecoded = damage.RowsTotal = bitmap.Height();
    }
}

int CountPages(TPdfDocument& document) {
    try {
        return int(std::min<size_t>(document.Pdf.getAllPages().size(), 1u << 24));
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

void TPdfReader::LoadFromStream(TStream& stream) {
    LoadPdf([&](TPdfDocument& d) { d.OpenStream(stream); }, FOptions, *this, FDamage, FResolution, FTransparent);
}

void TPdfReader::LoadFromFile(const std::string& fileName) {
    LoadPdf([&](TPdfDocument& d) { d.OpenFile(fileName); }, FOptions, *this, FDamage, FResolution, FTransparent);
}

int CountPdfPages(TStream& stream) {
    try {
        TPdfDocument document;
        document.OpenStream(stream);
        return CountPages(document);
    } catch (const std::exception&) {
        return 0;
    }
}

int CountPdfPagesOfFile(const std::string& fileName) {
    try {
        TPdfDocument document;
        document.OpenFile(fileName);
        return CountPages(document);
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace corvale
