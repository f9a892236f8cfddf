// Modified Huffman encoding of rows from the T.4 code table of the reference
// folder, to make fax strips that no tool writes.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvale::test {

using Runs = std::vector<int64_t>;  // alternating, white first

// The T.4 code table as the reference file gives it.
class T4Table {
public:
    static const T4Table& Get() {
        static const T4Table table;
        return table;
    }
    // Code for a run of the colour: terminating (< 64) or make-up.
    const std::string& Code(bool black, int64_t run) const {
        auto it = FCodes.find({black, run});
        if (it == FCodes.end()) throw std::runtime_error("no code for run " + std::to_string(run));
        return it->second;
    }

private:
    T4Table() {
        std::ifstream in(std::string(CORVALE_FIXTURE_DIR) + "/t4/t4-codes.tsv");
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#' || line.rfind("table", 0) == 0) continue;
            std::istringstream fields(line);
            std::string table, kind, code;
            int64_t run;
            int bits;
            fields >> table >> kind >> run >> bits >> code;
            if (table != "black") FCodes[{false, run}] = code;
            if (table != "white") FCodes[{true, run}] = code;
        }
        if (FCodes.size() != 2 * (64 + 27 + 13)) throw std::runtime_error("incomplete T.4 table");
    }
    std::map<std::pair<bool, int64_t>, std::string> FCodes;
};

inline const std::string kEol = "000000000001";

class BitWriter {
public:
    void Put(const std::string& bits) {
        for (char c : bits) {
            if (c == ' ') continue;
            if (FBit == 0) FBytes.push_back(0);
            if (c == '1') FBytes.back() |= uint8_t(0x80 >> FBit);
            FBit = (FBit + 1) & 7;
        }
    }
    void AlignByte() { FBit = 0; }
    void AlignWord() {
        AlignByte();
        if (FBytes.size() & 1) FBytes.push_back(0);
    }
    std::vector<uint8_t> Take(bool reversed) const {
        std::vector<uint8_t> out = FBytes;
        if (reversed)
            for (uint8_t& b : out) {
                uint8_t r = 0;
                for (int i = 0; i < 8; ++i)
                    if (b & (1 << i)) r |= uint8_t(0x80 >> i);
                b = r;
            }
        return out;
    }

private:
    std::vector<uint8_t> FBytes;
    int FBit = 0;
};

// The codes of one row: make-up codes (2560 at most each) then a terminating code per run.
inline void EncodeRow(BitWriter& w, const Runs& runs) {
    const T4Table& t4 = T4Table::Get();
    for (size_t i = 0; i < runs.size(); ++i) {
        bool black = i & 1;
        int64_t run = runs[i];
        for (; run >= 2560 + 64; run -= 2560) w.Put(t4.Code(black, 2560));
        if (run >= 64) w.Put(t4.Code(black, run / 64 * 64));
        w.Put(t4.Code(black, run % 64));
    }
}

// Packed rows, 1 for black, as the decoders write them.
inline std::vector<uint8_t> PackRows(const std::vector<Runs>& rows, int64_t width) {
    int64_t rowBytes = (width + 7) / 8;
    std::vector<uint8_t> out(size_t(rowBytes * int64_t(rows.size())), 0);
    for (size_t r = 0; r < rows.size(); ++r) {
        int64_t x = 0;
        for (size_t i = 0; i < rows[r].size(); ++i) {
            for (int64_t k = 0; k < rows[r][i]; ++k, ++x)
                if (i & 1) out[size_t(int64_t(r) * rowBytes + x / 8)] |= uint8_t(0x80 >> (x % 8));
        }
        if (x != width) throw std::runtime_error("row does not fill its width");
    }
    return out;
}

// The runs of a packed row of `width` pixels, 1 for black.
inline Runs RunsOfRow(const uint8_t* row, uint32_t width) {
    Runs runs;
    bool black = false;
    int64_t run = 0;
    for (uint32_t x = 0; x < width; ++x) {
        bool bit = row[x / 8] & (0x80 >> (x % 8));
        if (bit != black) {
            runs.push_back(run);
            run = 0;
            black = bit;
        }
        ++run;
    }
    runs.push_back(run);
    return runs;
}

// Rows of `width` pixels coded one by one, each starting on a byte (or an
// even byte with wordAligned) boundary.
inline std::vector<uint8_t> EncodeModifiedHuffman(const uint8_t* rows, size_t count, uint32_t width, bool wordAligned,
                                                  bool reversed) {
    BitWriter w;
    size_t rowBytes = (width + 7) / 8;
    for (size_t r = 0; r < count; ++r) {
        EncodeRow(w, RunsOfRow(rows + r * rowBytes, width));
        wordAligned ? w.AlignWord() : w.AlignByte();
    }
    return w.Take(reversed);
}

}  // namespace corvale::test
