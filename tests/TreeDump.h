// A folder tree as text, to compare the outputs of two runs.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "TestSupport.h"

namespace corvale::test {

// One line per file below root, in name order: its path, and for a ZIP
// archive each member's name, method, CRC, sizes and a digest of its data,
// for any other file a digest of its bytes. With archiveBytes, an archive's
// line also carries a digest of all its bytes but the times stored in its
// headers (those of its writing). Scripts and output go into scratch.
inline std::string DumpTree(const TempDir& scratch, const std::string& root, bool archiveBytes = false) {
    const std::string script =
        "import hashlib, os, sys, zipfile\n"
        "root, whole = sys.argv[1], sys.argv[2] == '1'\n"
        "def untimed(p):\n"
        "    b = bytearray(open(p, 'rb').read())\n"
        "    z = zipfile.ZipFile(p)\n"
        "    for i in z.infolist():\n"
        "        b[i.header_offset + 10:i.header_offset + 14] = bytes(4)\n"
        "    e = b.rfind(b'PK\\x05\\x06')\n"
        "    at = int.from_bytes(b[e + 16:e + 20], 'little')\n"
        "    for k in range(int.from_bytes(b[e + 10:e + 12], 'little')):\n"
        "        b[at + 12:at + 16] = bytes(4)\n"
        "        at += 46 + sum(int.from_bytes(b[at + o:at + o + 2], 'little') for o in (28, 30, 32))\n"
        "    return ' bytes ' + hashlib.sha256(b).hexdigest()[:16]\n"
        "for d, dirs, files in sorted(os.walk(root)):\n"
        "    dirs.sort()\n"
        "    rel = os.path.relpath(d, root)\n"
        "    print('dir', rel)\n"
        "    for f in sorted(files):\n"
        "        p = os.path.join(d, f)\n"
        "        if f.endswith('.zip'):\n"
        "            z = zipfile.ZipFile(p)\n"
        "            print('zip', os.path.join(rel, f), ('bad' if z.testzip() else 'crc ok') + (untimed(p) if whole else ''))\n"
        "            for i in z.infolist():\n"
        "                print('  ', i.filename, i.compress_type, '%08x' % i.CRC, i.compress_size, i.file_size,\n"
        "                      hashlib.sha256(z.read(i)).hexdigest()[:16])\n"
        "        else:\n"
        "            print('file', os.path.join(rel, f), hashlib.sha256(open(p, 'rb').read()).hexdigest()[:16])\n";
    WriteFileText(scratch / "dump.py", script);
    const std::string out = scratch / "dump.txt";
    EXPECT_EQ(Run("/usr/bin/python3 '" + (scratch / "dump.py") + "' '" + root + "' " + (archiveBytes ? "1" : "0") +
                  " >'" + out + "'"),
              0);
    const auto bytes = ReadFileBytes(out);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace corvale::test
