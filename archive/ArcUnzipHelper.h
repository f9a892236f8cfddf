// Decoders of the old ZIP compression methods (shrunk, reduced, imploded) and
// the traditional ZIP decryption.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Classes.h"

namespace corvale {

// Compression methods of the ZIP format that this program knows.
enum : uint16_t {
    ZipMethodStored = 0,
    ZipMethodShrunk = 1,
    ZipMethodReduced1 = 2,
    ZipMethodReduced4 = 5,
    ZipMethodImploded = 6,
    ZipMethodDeflated = 8,
    ZipMethodDeflate64 = 9,
};

// Traditional ZIP encryption keys, decrypting.
class TArcZipDecryptor {
public:
    explicit TArcZipDecryptor(const std::string& password);
    uint8_t Decrypt(uint8_t c);
    void Decrypt(uint8_t* buffer, int64_t count) {
        for (int64_t i = 0; i < count; ++i) buffer[i] = Decrypt(buffer[i]);
    }
    // Decrypts the 12-byte encryption header; true when its last byte equals
    // checkByte, that is when the password is right.
    bool CheckHeader(const uint8_t header[12], uint8_t checkByte);

private:
    void UpdateKeys(uint8_t c);
    uint32_t FKeys[3];
};

// Decodes one member stored with method 1 to 6 from input (its compressed
// data, already decrypted) to output, stopping at the uncompressed size.
// Returns the CRC-32 of the bytes written. Damaged data raises EArcBadData
// after everything decoded before the damage has been written.
class TArcUnzipHelper {
public:
    TArcUnzipHelper(TStream& input, TStream& output, uint16_t method, uint16_t flags, uint32_t uncompressedSize)
        : FInput(input), FOutput(output), FMethod(method), FFlags(flags), FSize(uncompressedSize) {}
    uint32_t Execute();

private:
    TStream& FInput;
    TStream& FOutput;
    uint16_t FMethod;
    uint16_t FFlags;
    uint32_t FSize;
};

}  // namespace corvale
