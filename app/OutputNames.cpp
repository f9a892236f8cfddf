/*
 * Decides from a name's text whether it is an output, a PDF or an image; the disk is touched only
 * when a folder is judged. IsOutputOfEarlierRun brings the tests together: a file is settled by
 * its name, a folder by an archive beside it and then by a walk through its whole tree. Nothing is
 * kept between calls, so they can come in any order.
 */
#include "app/OutputNames.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/Files.h"

namespace corvale {

namespace {

std::string Lower(std::string s) {
    // Taken as unsigned char because tolower is undefined for negative values, which bytes above
    // 127 can be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    // The size test comes first: without it the subtraction would wrap for a name shorter than
    // tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsSourceExtension(const std::string& lowered) {
    for (const char* e : {"tif", "tiff", "tga", "png", "jpg", "jpeg"})
        if (lowered == e) return true;
    return false;
}

// Everything the walk below may still have to look at, so that a folder
// tree of any size is judged without recursion.
bool HoldsOutputFilesOnly(const std::string& root) {
    // Folders still to be listed; one file that is not an output ends the walk, while a folder
    // without files passes.
    std::vector<std::string> folders{root};
    while (!folders.empty()) {
        // Moved out rather than referenced, since the pushes below may reallocate the vector.
        const std::string folder = std::move(folders.back());
        folders.pop_back();
        for (const TFolderEntry& entry : ListFolder(folder)) {
            if (entry.IsFolder)
                folders.push_back(folder + "/" + entry.Name);
            else if (!IsOutputFileName(entry.Name))
                return false;
        }
    }
    return true;
}

}  // namespace

bool IsOutputFileName(const std::string& name) {
    // The output extension is always written in lower case.
    if (!EndsWith(name, ".jpg") && !EndsWith(name, ".png")) return false;
    const std::string stem = Lower(name.substr(0, name.size() - 4));
    const size_t dot = stem.rfind('.');
    // A dot in front leaves no NAME: ".tif.jpg" is not an output.
    if (dot == std::string::npos || dot == 0) return false;
    std::string extension = stem.substr(dot + 1);
    // A page of a multi-page file: EXT-NN.
    const size_t dash = extension.find('-');
    // For "scan.tif-03.jpg" the extension is "tif-03": the digits "03" pass and "tif" is left to
    // check.
    if (dash != std::string::npos) {
        const std::string digits = extension.substr(dash + 1);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
            return false;
        extension.resize(dash);
    }
    // A scanned PDF's pages are outputs as well.
    return IsSourceExtension(extension) || extension == "pdf";
}

bool HasPdfExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    // A '/' after the last dot means the dot belongs to a folder, as in "a.pdf/page".
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return false;
    return Lower(name.substr(dot + 1)) == "pdf";
}

bool HasImageExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return false;
    return IsSourceExtension(Lower(name.substr(dot + 1)));
}

bool IsOutputArchiveName(const std::string& name) {
    const std::string lowered = Lower(name);
    return EndsWith(lowered, ".converted.zip") || EndsWith(lowered, ".converted.cbz");
}

bool IsOutputOfEarlierRun(const std::string& folder, const std::string& name, bool isFolder) {
    if (!isFolder) return IsOutputFileName(name) || IsOutputArchiveName(name);
    const std::string beside = folder + "/" + name;
    bool archiveBeside = false;
    for (const char* extension : {".zip", ".ZIP", ".cbz", ".CBZ"})
        archiveBeside = archiveBeside || FileExists(beside + extension);
    // The tree is listed only when an archive lies beside the folder.
    return archiveBeside && HoldsOutputFilesOnly(beside);
}

}  // namespace corvale
