// Text files read line by line, and whole files replaced safely.
#pragma once

#include <string>
#include <vector>

namespace corvale {

// Reads a single-byte text file line by line. A line ends at its first CR or
// LF; reading then goes on after the next LF, so CR LF and LF both end a
// line and text between a lone CR and the next LF is dropped. A byte 0x1A
// ends the file. Failures raise EInOutError with errno.
class TTextFileReader {
public:
    explicit TTextFileReader(const std::string& fileName);
    ~TTextFileReader();
    TTextFileReader(const TTextFileReader&) = delete;
    TTextFileReader& operator=(const TTextFileReader&) = delete;

    // The next line without its end; false when the file has ended.
    bool ReadLine(std::string& line);
    void Close();

private:
    // The next byte without taking it; -1 at the end of the file or at 0x1A.
    int Peek();

    int FHandle = -1;
    std::vector<char> FBuffer;
    size_t FPosition = 0;
    size_t FLength = 0;
};

// Makes data the whole content of fileName: writes it to a new file in the
// same folder and renames that over fileName, so that a failure (full disk,
// read-only folder) leaves any previous file untouched and no partial file
// behind. An existing file's permission bits are kept. Raises EInOutError
// with errno.
void WriteFileReplacing(const std::string& fileName, const std::string& data);

}  // namespace corvale
