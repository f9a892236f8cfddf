#include "archive/ArcZipArchive.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "archive/ArcCodePage.h"
#include "archive/ArcCrc.h"
#include "archive/ArcDeflate.h"
#include "archive/ArcInflate.h"
#include "archive/ArcPagedStream.h"
#include "archive/ArcSpanStream.h"
#include "archive/ArcUnzipHelper.h"
#include "platform/Files.h"

namespace corvale {

// A read-only view of a member's data in the archive file, read ahead in
// 64 KiB blocks, decrypting once a password has been found. A seek back
// while decrypting replays the keys from the start of the data.
class TArcZipDataStream : public TStream {
public:
    TArcZipDataStream(TStream& file, int64_t start, int64_t length)
        : FFile(file), FStart(start), FLength(std::max<int64_t>(0, length)), FBuffer(65536) {}

    int64_t Read(void* buffer, int64_t count) override {
        count = std::min(count, FLength - FPosition);
        if (count <= 0) return 0;
        auto* out = static_cast<uint8_t*>(buffer);
        int64_t done = 0;
        while (done < count) {
            if (FPosition < FBufferStart || FPosition >= FBufferStart + FBufferCount) Fill();
            int64_t n = std::min(count - done, FBufferStart + FBufferCount - FPosition);
            if (n <= 0) break;
            std::memcpy(out + done, FBuffer.data() + (FPosition - FBufferStart), size_t(n));
            FPosition += n;
            done += n;
        }
        return done;
    }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, TSeekOrigin origin) override {
        int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPosition : FLength;
        FPosition = std::clamp<int64_t>(base + offset, 0, FLength);
        return FPosition;
    }
    int64_t Size() override { return FLength; }
    void SetSize(int64_t) override {}

    // From the current position on, bytes are decrypted with keys that have
    // just read the encryption header.
    void StartDecryption(const TArcZipDecryptor& keys) {
        FInitialKeys = std::make_unique<TArcZipDecryptor>(keys);
        FKeys = std::make_unique<TArcZipDecryptor>(keys);
        FDecryptFrom = FKeysAt = FPosition;
        FBufferCount = 0;  // the buffer holds plain bytes of the file
        FBufferStart = FPosition;
    }

private:
    void Fill() {
        FBufferStart = FPosition;
        FFile.SetPosition(FStart + FPosition);
        int64_t want = std::min<int64_t>(int64_t(FBuffer.size()), FLength - FPosition);
        FBufferCount = 0;
        while (FBufferCount < want) {
            int64_t n = FFile.Read(FBuffer.data() + FBufferCount, want - FBufferCount);
            if (n <= 0) break;
            FBufferCount += n;
        }
        if (FBufferCount < want) FLength = FPosition + FBufferCount;  // the file ends early
        if (FKeys && FPosition >= FDecryptFrom) {
            if (FPosition < FKeysAt) {
                FKeys = std::make_unique<TArcZipDecryptor>(*FInitialKeys);
                FKeysAt = FDecryptFrom;
            }
            // Bring the keys up to the buffer's start through the bytes between.
            std::vector<uint8_t> skipped;
            while (FKeysAt < FPosition) {
                int64_t n = std::min<int64_t>(FPosition - FKeysAt, 65536);
                skipped.resize(size_t(n));
                FFile.SetPosition(FStart + FKeysAt);
                FFile.ReadBuffer(skipped.data(), n);
                FKeys->Decrypt(skipped.data(), n);
                FKeysAt += n;
            }
            FKeys->Decrypt(FBuffer.data(), FBufferCount);
            FKeysAt += FBufferCount;
        }
    }

    TStream& FFile;
    int64_t FStart, FLength, FPosition = 0;
    std::vector<uint8_t> FBuffer;
    int64_t FBufferStart = 0, FBufferCount = 0;
    std::unique_ptr<TArcZipDecryptor> FInitialKeys, FKeys;
    int64_t FDecryptFrom = 0, FKeysAt = 0;
};

namespace {

// Counts what is written and keeps nothing.
class TNullStream : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void*, int64_t count) override {
        FSize += std::max<int64_t>(0, count);
        return count;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return FSize; }
    int64_t Size() override { return FSize; }
    void SetSize(int64_t) override {}

private:
    int64_t FSize = 0;
};

// The local file header a rebuild writes for a member's central record.
TArcZipLocalFileHeader LocalHeaderFor(const TArcZipDirectoryFileHeader& h) {
    TArcZipLocalFileHeader local;
    static_cast<TArcZipSharedFields&>(local) = h;
    local.CompressionMethod = h.CompressionMethod & 0x7F;
    local.FileName = h.FileName;
    local.ExtraField = h.ExtraField;
    return local;
}

// Copies count bytes between streams (CopyFrom takes 0 as "everything").
void CopyBytes(TStream& dest, TStream& source, int64_t count) {
    if (count > 0) dest.CopyFrom(source, count);
}

// What a rebuild writes: the members one after the other, each a local
// header and its data, and the central directory beside them.
struct TRebuiltArchive {
    TStream& Image;
    TStream& Directory;
    int Entries = 0;

    // Member h at the end of the image: its local header, count bytes of
    // data read from data's position on, and its central record.
    void Add(TArcZipDirectoryFileHeader& h, TStream& data, int64_t count) {
        h.DiskNumberStart = 0;
        h.RelativeOffset = uint64_t(Image.Size());
        LocalHeaderFor(h).SaveToStream(Image);
        CopyBytes(Image, data, count);
        ++Entries;
        h.SaveToStream(Directory);
    }
};

}  // namespace

// ---- TArcZipItem ---------------------------------------------------------------

TArcZipItem::TArcZipItem(const TArcZipDirectoryFileHeader& header)
    : FHeader(header), FPresentedName(PresentedName(header.FileName, header.GeneralPurposeBitFlag)) {}

void TArcZipItem::SetFileName(const std::string& value) {
    bool utf8 = false;
    FHeader.FileName = StoredNameBytes(value, utf8);
    if (utf8)
        FHeader.GeneralPurposeBitFlag |= ZipFlagUtf8;
    else
        FHeader.GeneralPurposeBitFlag &= uint16_t(~ZipFlagUtf8);
    FPresentedName = PresentedName(FHeader.FileName, FHeader.GeneralPurposeBitFlag);
}

void TArcZipItem::SetIsEncrypted(bool value) {
    if (value)
        FHeader.GeneralPurposeBitFlag |= ZipFlagEncrypted;
    else
        FHeader.GeneralPurposeBitFlag &= uint16_t(~ZipFlagEncrypted);
}

// ---- TArcZipArchive: reading ---------------------------------------------------

TArcZipArchive::TArcZipArchive(const std::string& fileName, TFileMode mode) : TArcArchive(fileName, mode) {}

void TArcZipArchive::ReadDirectory() {
    TStream& s = *FStream;
    const int64_t size = s.Size();
    if (size == 0) return;

    uint8_t head[4] = {0, 0, 0, 0};
    s.SetPosition(0);
    s.Read(head, std::min<int64_t>(4, size));
    const uint32_t signature = uint32_t(head[0]) | (uint32_t(head[1]) << 8) | (uint32_t(head[2]) << 16) |
                               (uint32_t(head[3]) << 24);
    if (IsSpanSignature(signature)) FSpanned = true;
    const int64_t endPosition = FindEndRecord(s);
    if (endPosition < 0) {
        if (!FSpanned && !(head[0] == 'P' && head[1] == 'K')) {
            FStatus = ArchiveState::Unusable;
            throw EArcZipInvalid();
        }
        // One part of a set split over several files: the part holding the
        // directory would be one of .z01 to .z99. Such sets are not read.
        FSpanned = true;
        const std::string name = NameOfFile(FArchiveName);
        const std::string base = IncludeTrailingSlash(FolderOfFile(FArchiveName)) + name.substr(0, name.rfind('.'));
        for (int part = 1; part <= 99; ++part) {
            std::string partName = base + Format(".z%02d", part);
            if (!FileExists(partName)) continue;
            TFileStream other(partName, TFileMode::fmOpenRead);
            if (FindEndRecord(other) >= 0) throw EArcUnhandledType();
        }
        throw EArcFileNotFound();
    }

    s.SetPosition(endPosition);
    FFooter.LoadFromStream(s);
    // With 64-bit end records the directory ends where they begin.
    const int64_t directoryEnd = FFooter.LoadZip64FromStream(s, endPosition);
    FCurrentDisk = int(FFooter.DiskNumber);
    if (FFooter.DiskNumber != 0) FSpanned = true;

    s.SetPosition(int64_t(FFooter.DirectoryOffset));
    int64_t read = 0;
    while (s.Position() < directoryEnd) {
        TArcZipDirectoryFileHeader header;
        header.LoadFromStream(s);
        auto item = std::make_unique<TArcZipItem>(header);
        std::string diskName = item->FileName();
        std::replace(diskName.begin(), diskName.end(), '/', '\\');
        item->DiskFileName = diskName;
        FItemList.Add(std::move(item));
        ++read;
        if (FFooter.TotalEntries > 0)
            DoArchiveProgress(int(std::min<uint64_t>(100, uint64_t(read) * 100 / FFooter.TotalEntries)));
    }
    FIsDirty = false;
}

void TArcZipArchive::FindPassword(TArcZipDataStream& data, uint8_t checkByte) {
    uint8_t header[12];
    data.ReadBuffer(header, sizeof header);
    std::string password = Password;
    int prompts = 0;
    for (;;) {
        if (!password.empty()) {
            TArcZipDecryptor keys(password);
            if (keys.CheckHeader(header, checkByte)) {
                data.StartDecryption(keys);
                Password = password;  // later members of the archive use it too
                return;
            }
        }
        if (prompts >= PasswordRetries) throw EArcZipInvalidPassword();
        ++prompts;
        password.clear();
        if (OnNeedPassword) OnNeedPassword(*this, password);
        if (password.empty()) throw EArcZipInvalidPassword();
    }
}

uint32_t TArcZipArchive::DecodeMember(TArcZipItem& m, TStream& out) {
    // Deflate64 came with version 2.1 of the format and 64-bit sizes and
    // offsets with 4.5; anything else newer is refused.
    const int version = m.Header().VersionNeededToExtract & 0xFF;
    if (version > 21 && version != Zip64VersionNeeded) throw EArcZipVersion();
    TStream& s = *FStream;
    if (m.Header().RelativeOffset >= uint64_t(s.Size())) throw EArcZipInvalid();
    s.SetPosition(int64_t(m.Header().RelativeOffset));
    TArcZipLocalFileHeader local;
    local.LoadFromStream(s);
    const int64_t dataStart = s.Position();
    const int64_t available = std::max<int64_t>(0, s.Size() - dataStart);
    const uint16_t method = local.CompressionMethod & 0xFF;
    const uint16_t flags = local.GeneralPurposeBitFlag;

    const int64_t compressed = int64_t(std::min<uint64_t>(m.CompressedSize(), uint64_t(available)));
    TArcZipDataStream data(s, dataStart, method == ZipMethodStored ? available : compressed);
    if (flags & ZipFlagEncrypted) {
        uint32_t check = (flags & ZipFlagDataDescriptor) ? uint32_t(local.LastModFileTime) << 16 : m.CRC32();
        FindPassword(data, uint8_t(check >> 24));
    }

    switch (method) {
        case ZipMethodStored: {
            uint32_t crc = ArcCrc32Init;
            uint8_t block[1024];
            uint64_t left = m.UncompressedSize();
            while (left > 0) {
                int64_t n = data.Read(block, int64_t(std::min<uint64_t>(left, sizeof block)));
                if (n <= 0) break;
                crc = UpdateCrc32(crc, block, size_t(n));
                out.WriteBuffer(block, n);
                left -= uint64_t(n);
            }
            return ~crc;
        }
        case ZipMethodDeflated:
        case ZipMethodDeflate64: {
            TArcDeflateHelper helper;
            if (method == ZipMethodDeflate64) helper.SetOptions(helper.Options() | dfcUseDeflate64);
            // Data decoding beyond the declared size is damaged, and must not
            // cost more memory than the member claims.
            // (The inflater lets one byte past its limit through.)
            helper.SetOutputLimit(int64_t(std::min<uint64_t>(m.UncompressedSize(), INT64_MAX - 1)));
            return Inflate(data, out, &helper);
        }
        default:
            if (method >= ZipMethodShrunk && method <= ZipMethodImploded)
                // These old methods never made members of 4 GiB or more.
                return TArcUnzipHelper(data, out, method, flags,
                                       uint32_t(std::min<uint64_t>(m.UncompressedSize(), UINT32_MAX)))
                    .Execute();
            throw EArcZipInvalidMethod();
    }
}

void TArcZipArchive::ExtractItemToStreamAt(int index, TStream* stream) {
    if (!stream) throw EArcBadStream();
    TArcZipItem& m = *ZipItems(index);
    const uint32_t crc = DecodeMember(m, *stream);
    if (crc != m.CRC32()) {
        if (!OnProcessItemFailure) throw EArcZipBadCRC();
        DoProcessItemFailure(&m, TArcProcessType::ptExtract, TArcErrorClass::ecArcError, ArcErrZipBadCRC);
    }
}

void TArcZipArchive::ExtractItemAt(int index, const std::string& fileName) {
    TFileStream file(fileName, TFileMode::fmCreate);
    ExtractItemToStreamAt(index, &file);
    file.Close();
}

void TArcZipArchive::TestItemAt(int index) {
    TNullStream sink;
    TArcZipItem& m = *ZipItems(index);
    if (DecodeMember(m, sink) != m.CRC32()) throw EArcZipBadCRC();
}

// ---- TArcZipArchive: writing ---------------------------------------------------

std::string TArcZipArchive::NormalizeStoredName(const std::string& name) {
    std::string s = name;
    // The drive is always stripped: a UNC prefix up to its fourth "\", or
    // a drive up to its ":" with one "\" after it.
    std::replace(s.begin(), s.end(), '/', '\\');
    size_t lastSlash = s.rfind('\\');
    std::string folder = lastSlash == std::string::npos ? std::string() : s.substr(0, lastSlash);
    if (folder.find("\\\\") != std::string::npos) {
        size_t p = std::string::npos;
        int found = 0;
        for (size_t i = 0; i < s.size() && found < 4; ++i)
            if (s[i] == '\\') ++found, p = i;
        if (found == 4) s.erase(0, p + 1);
    } else if (folder.find(':') != std::string::npos) {
        size_t colon = s.find(':');
        s.erase(0, colon + 1);
        if (!s.empty() && s[0] == '\\') s.erase(0, 1);
    }
    if (!s.empty() && s[0] == '\\') s.erase(0, 1);
    if (StoreOptions.Contains(TArcStoreOption::soStripPath)) {
        size_t cut = s.find_last_of("\\:");
        if (cut != std::string::npos) s.erase(0, cut + 1);
    }
    if (StoreOptions.Contains(TArcStoreOption::soRemoveDots))
        while (s.compare(0, 3, "..\\") == 0) s.erase(0, 3);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

std::unique_ptr<TArcArchiveItem> TArcZipArchive::CreateMember(const std::string& name) {
    auto item = std::make_unique<TArcZipItem>();
    TArcZipDirectoryFileHeader& h = item->Header();
    h.CompressionMethod = ZipMethodDeflated;
    item->DiskFileName = (!name.empty() && name[0] == '/') ? name : IncludeTrailingSlash(GetCurrentDir()) + name;
    item->SetFileName(NormalizeStoredName(name));
    return item;
}

std::string TArcZipArchive::SwapFolder() const {
    return DirectoryExists(TempDirectory) ? TempDirectory : TempFolder();
}

void TArcZipArchive::CompressStream(TArcZipItem& item, TStream& source, TStream& scratch) {
    TArcZipDirectoryFileHeader& h = item.Header();
    const int64_t start = source.Position();
    const int64_t base = scratch.Size();  // data already in scratch stays
    scratch.SetPosition(base);
    h.UncompressedSize = uint64_t(source.Size());
    h.GeneralPurposeBitFlag &= ZipFlagUtf8;  // only the name's code page survives
    h.CompressedSize = 0;
    const uint32_t stamp = FInsertStamp ? FInsertStamp : Clock ? Clock() : DosDateTimeNow();
    h.LastModFileDate = uint16_t(stamp >> 16);
    h.LastModFileTime = uint16_t(stamp & 0xFFFF);
    h.ExternalFileAttributes = 0;
    h.VersionMadeBy = 20;  // MS-DOS host, format 2.0

    auto store = [&] {
        h.CompressionMethod = ZipMethodStored;
        uint32_t crc = ArcCrc32Init;
        uint8_t block[1024];
        for (;;) {
            int64_t n = source.Read(block, sizeof block);
            if (n <= 0) break;
            crc = UpdateCrc32(crc, block, size_t(n));
            scratch.WriteBuffer(block, n);
        }
        h.CRC32 = ~crc;
    };
    auto deflate = [&] {
        h.CompressionMethod = ZipMethodDeflated;
        TArcDeflateHelper helper;
        // Not redundant: a letter equal to the last one applied does nothing,
        // and a new helper's last letter is 'n' with other limits; '0' also
        // clears lazy matching, which 'f' and 's' leave as it is. Without it
        // the bytes written change.
        helper.SetPresetLetter('0');
        static constexpr char kLetters[] = {'n', 'n', 'x', 'f', 's'};
        helper.SetPresetLetter(kLetters[int(DeflationOption)]);
        helper.SetStreamSize(source.Size() - start);
        h.CRC32 = Deflate(source, scratch, &helper);
        switch (DeflationOption) {
            case TArcZipDeflationOption::doMaximum: h.GeneralPurposeBitFlag |= ZipFlagOption1; break;
            case TArcZipDeflationOption::doFast: h.GeneralPurposeBitFlag |= ZipFlagOption2; break;
            case TArcZipDeflationOption::doSuperFast: h.GeneralPurposeBitFlag |= ZipFlagOption1 | ZipFlagOption2; break;
            default: break;
        }
    };

    if (source.Size() - start <= 0) {
        h.CompressionMethod = ZipMethodStored;
        h.CRC32 = 0;
    } else if (CompressionMethodToUse == TArcZipSupportedMethod::smStored) {
        store();
    } else if (CompressionMethodToUse == TArcZipSupportedMethod::smDeflated) {
        deflate();
    } else {
        deflate();
        if (scratch.Size() - base > source.Size() - start) {
            scratch.SetSize(base);
            scratch.SetPosition(base);
            source.SetPosition(start);
            h.GeneralPurposeBitFlag &= ZipFlagUtf8;
            store();
        }
    }
    h.VersionNeededToExtract = h.CompressionMethod == ZipMethodDeflated ? 20 : 10;
    h.CompressedSize = uint64_t(scratch.Size() - base);
    h.InternalFileAttributes = 0;
}

void TArcZipArchive::StageStream(TArcArchiveItem& member, TStream& stream) {
    auto& item = static_cast<TArcZipItem&>(member);
    if (!FStaged) {
        FStaged = std::make_unique<TArcVirtualMemoryStream>();
        FStaged->SetSwapFolder(SwapFolder());
    }
    const TArcZipDirectoryFileHeader before = item.Header();
    const int64_t offset = FStaged->Size();
    try {
        CompressStream(item, stream, *FStaged);
    } catch (...) {
        item.Header() = before;
        FStaged->SetSize(offset);
        throw;
    }
    item.StagedOffset = offset;
    const TArcZipDirectoryFileHeader& h = item.Header();
    // Its local header (30 bytes), central record (46 bytes), both with the
    // name and extra field, and its data.
    FPendingBytes += 30 + 46 + 2 * int64_t(h.FileName.size() + h.ExtraField.size()) + int64_t(h.CompressedSize);
}

void TArcZipArchive::ClearStaged() {
    for (int i = 0; i < Count(); ++i) ZipItems(i)->StagedOffset = -1;
    FStaged.reset();
    FPendingBytes = 0;
}

void TArcZipArchive::RebuildArchive() {
    if (FSpanned) {
        // Staged members never reach the file: they leave the list.
        for (int i = Count() - 1; i >= 0; --i)
            if (ZipItems(i)->StagedOffset >= 0) FItemList.Delete(i);
        ClearStaged();
        for (int i = 0; i < Count(); ++i) Items(i)->Action = PendingChange::Unchanged;
        FIsDirty = false;
        throw EArcZipSpanOverwrite();
    }
    if (static_cast<TArcSpanStream&>(*FStream).Writing()) {
        FStream.reset();
        FStream = std::make_unique<TArcSpanStream>(FArchiveName, TFileMode::fmOpenRead);
    }

    TArcVirtualMemoryStream image;
    image.SetSwapFolder(SwapFolder());
    TMemoryStream directory;
    // New records of the copied members take effect only once the new file
    // is in place, so a failed rebuild leaves the members matching the file.
    std::vector<TArcZipDirectoryFileHeader> copied(static_cast<size_t>(Count()));
    std::vector<bool> isCopied(size_t(Count()), false);
    TRebuiltArchive rebuilt{image, directory};

    for (int i = 0; i < Count(); ++i) {
        TArcZipItem& item = *ZipItems(i);
        switch (item.Action) {
            case PendingChange::Delete:
                break;
            case PendingChange::Unchanged:
            case PendingChange::Rename: {
                FStream->SetPosition(int64_t(item.Header().RelativeOffset));
                TArcZipLocalFileHeader old;
                old.LoadFromStream(*FStream);
                // Data said to run past the end of the file cannot be copied.
                if (item.Header().CompressedSize > uint64_t(FStream->Size() - FStream->Position()))
                    throw EArcZipInvalid();
                TArcZipDirectoryFileHeader h = item.Header();
                rebuilt.Add(h, *FStream, int64_t(h.CompressedSize));
                copied[size_t(i)] = h;
                isCopied[size_t(i)] = true;
                break;
            }
            case PendingChange::AddStream:
                if (item.StagedOffset >= 0) {
                    // Compressed when it was staged. A failure here fails the
                    // commit and keeps the member staged for the next one.
                    FStaged->SetPosition(item.StagedOffset);
                    rebuilt.Add(item.Header(), *FStaged, int64_t(item.CompressedSize()));
                    break;
                }
                [[fallthrough]];
            default: {
                try {
                    TArcVirtualMemoryStream scratch;
                    scratch.SetSwapFolder(SwapFolder());
                    if (item.Action != PendingChange::AddStream || !FInsertStream) throw EArcBadStream();
                    CompressStream(item, *FInsertStream, scratch);
                    scratch.SetPosition(0);
                    rebuilt.Add(item.Header(), scratch, scratch.Size());
                } catch (const Exception& e) {
                    item.Action = PendingChange::Delete;
                    ReportFailure(&item, TArcProcessType::ptAdd, e);
                }
                break;
            }
        }
        const TArcZipDirectoryFileHeader& written = isCopied[size_t(i)] ? copied[size_t(i)] : item.Header();
        if (item.Action != PendingChange::Delete && written.CompressionMethod == ZipMethodDeflated &&
            (written.GeneralPurposeBitFlag & ZipFlagDataDescriptor)) {
            TArcZipDataDescriptor descriptor;
            descriptor.CRC32 = written.CRC32;
            descriptor.CompressedSize = written.CompressedSize;
            descriptor.UncompressedSize = written.UncompressedSize;
            descriptor.SaveToStream(image, written.HasZip64Sizes());
        }
        DoArchiveProgress(int((i + 1) * 100 / std::max(1, Count())));
    }

    TArcZipDirectoryFileFooter footer = FFooter;
    footer.DiskNumber = 0;
    footer.StartDiskNumber = 0;
    // Past 65,535 members or 4 GiB the footer adds the 64-bit end records.
    footer.EntriesOnDisk = footer.TotalEntries = uint64_t(rebuilt.Entries);
    footer.DirectoryOffset = uint64_t(image.Size());
    footer.DirectorySize = uint64_t(directory.Size());
    directory.SetPosition(0);
    CopyBytes(image, directory, directory.Size());
    footer.SaveToStream(image);

    const std::string written = ReplaceArchiveFile(image);

    FFooter = footer;
    for (int i = Count() - 1; i >= 0; --i) {
        TArcArchiveItem* item = Items(i);
        if (item->Action == PendingChange::Delete) {
            FItemList.Delete(i);
            continue;
        }
        if (isCopied[size_t(i)]) ZipItems(i)->Header() = copied[size_t(i)];
        item->Action = PendingChange::Unchanged;
    }
    ClearStaged();
    // The rename itself on disk, before anyone relies on the new content.
    SyncFolder(FolderOfFile(written));
    DoArchiveSaveProgress(100);
    DoArchiveProgress(100);
}

std::string TArcZipArchive::ReplaceArchiveFile(TStream& image) {
    // A file that cannot be opened for writing keeps refusing the commit.
    { TFileStream check(FArchiveName, TFileMode::fmOpenWrite); }

    // Replace the file a symbolic link points to, not the link.
    std::string target = FArchiveName;
    if (char* real = ::realpath(FArchiveName.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    std::unique_ptr<TReplacingFile> file;
    try {
        file = std::make_unique<TReplacingFile>(target);
    } catch (const EInOutError& e) {
        throw EFCreateError(IncludeTrailingSlash(FolderOfFile(target)) + "." + NameOfFile(target) + ".XXXXXX",
                            e.ErrorCode());
    }
    try {
        image.SetPosition(0);
        CopyBytes(file->Stream(), image, image.Size());
    } catch (const Exception& e) {
        throw EArcBadStream(FArchiveName, e.SystemError());
    }

    // The old file is closed before the new one takes its name, and the
    // archive is read from whichever file holds the name afterwards.
    FStream.reset();
    int failure = -1;
    try {
        file->Commit();
    } catch (const Exception& e) {
        failure = e.SystemError();
    }
    file.reset();
    FStream = std::make_unique<TArcSpanStream>(FArchiveName, TFileMode::fmOpenRead);
    if (failure >= 0) throw EArcBadStream(FArchiveName, failure);
    ForgetTemporaryFile(FArchiveName);
    return target;
}

}  // namespace corvale
