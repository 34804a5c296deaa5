// labels: media
#include "corvel/zip_archive.h"

#include <minizip/ioapi.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corvel/database_helpers.h"
#include "log_lines.h"
#include "media_fixture.h"

namespace {

using vortan_test::LogLines;
using vortan_test::PatternBytes;
using vortan_test::ReadFile;
using vortan_test::RunCommand;

// Makes archives with Python's zipfile: argv[1] the kind, argv[2] the path.
constexpr char kMakeArchive[] = R"PY(
import struct, sys, zipfile
kind, path = sys.argv[1], sys.argv[2]
def pattern(n, seed):
    v = seed; out = bytearray()
    for _ in range(n):
        v = (v * 1103515245 + 12345) & 0xffffffff
        out.append((v >> 16) & 0xff)
    return bytes(out)
def patch(data, signature, offset, value):
    data = bytearray(data)
    at = data.find(signature)
    while at >= 0:
        data[at + offset:at + offset + 4] = struct.pack('<I', value)
        at = data.find(signature, at + 4)
    return bytes(data)
def lie_packed(data, name, value):
    # Both headers of the entry claim `value` packed bytes.
    local = data.find(b'PK\x03\x04')
    while data[local + 30:local + 30 + len(name)] != name:
        local = data.find(b'PK\x03\x04', local + 4)
    central = data.find(b'PK\x01\x02')
    while data[central + 46:central + 46 + len(name)] != name:
        central = data.find(b'PK\x01\x02', central + 4)
    data = bytearray(data)
    data[local + 18:local + 22] = struct.pack('<I', value)
    data[central + 20:central + 24] = struct.pack('<I', value)
    return bytes(data)
with zipfile.ZipFile(path, 'w') as z:
    if kind.startswith('tree'):
        z.writestr(zipfile.ZipInfo('deep/er/file.bin'), pattern(70000, 1), compress_type=zipfile.ZIP_DEFLATED)
        z.writestr('deep/stored.txt', b'stored text', compress_type=zipfile.ZIP_STORED)
        z.writestr('empty.txt', b'')
        z.writestr('deep/', b'')
        z.writestr('late/inside.txt', b'inside', compress_type=zipfile.ZIP_DEFLATED)
        z.writestr('late/', b'')
        z.writestr('top.css', b'body{}' * 1000, compress_type=zipfile.ZIP_DEFLATED)
    elif kind in ('lying', 'crc'):
        z.writestr('good.txt', b'good')
        z.writestr('bad.txt', b'0123456789' * 10, compress_type=zipfile.ZIP_STORED)
    elif kind == 'twice':
        z.writestr('good.txt', b'good')
        z.writestr('same.txt', b'first')
        z.writestr('same.txt', b'second')
    elif kind == 'twice-spelt':
        z.writestr('good.txt', b'good')
        z.writestr('a/b.txt', b'first')
        z.writestr(zipfile.ZipInfo('a\\b.txt'), b'second')
    elif kind == 'file-then-folder':
        z.writestr('good.txt', b'good')
        z.writestr('a', b'a file')
        z.writestr('a/b.txt', b'inside')
    elif kind == 'bomb':
        z.writestr('good.txt', b'good')
        z.writestr('zeros.bin', bytes(8 << 20), compress_type=zipfile.ZIP_DEFLATED)
        z.writestr('pad.bin', pattern(200000, 3), compress_type=zipfile.ZIP_STORED)
    elif kind == 'packed-lie':
        z.writestr('good.txt', b'good')
        z.writestr('zeros.bin', bytes(8 << 20), compress_type=zipfile.ZIP_DEFLATED)
    elif kind in ('shared', 'into-directory'):
        z.writestr('good.txt', b'good')
        z.writestr('shared/00.bin', bytes(64 << 10), compress_type=zipfile.ZIP_DEFLATED)
    elif kind == 'quoted':
        # The stored data of the outer entry is the local header and data of
        # an inner one, which the directory lists as well.
        import io
        inner = io.BytesIO()
        with zipfile.ZipFile(inner, 'w') as i:
            i.writestr('in/inner.txt', b'inner', compress_type=zipfile.ZIP_STORED)
        inner = inner.getvalue()
        z.writestr('in/outer.txt', inner[:inner.find(b'PK\x01\x02')], compress_type=zipfile.ZIP_STORED)
    elif kind == 'far':
        z.writestr('good.txt', b'good')
        z.writestr('far.txt', b'far away')
    elif kind.startswith('count-'):
        for i in range(int(kind[6:])):
            z.writestr('many/%05d.txt' % i, b'%d' % i, compress_type=zipfile.ZIP_STORED)
    else:
        z.writestr('good.txt', b'good')
        z.writestr(zipfile.ZipInfo(kind), b'evil')
if kind in ('lying', 'crc'):
    data = open(path, 'rb').read()
    bad = data.rfind(b'bad.txt')
    if kind == 'lying':
        # Both headers of the last entry claim 50 bytes instead of 100.
        for sig, off in ((b'PK\x01\x02', 24), (b'PK\x03\x04', 22)):
            at = data.rfind(sig, 0, bad)
            data = data[:at + off] + struct.pack('<I', 50) + data[at + off + 4:]
    else:
        for sig, off in ((b'PK\x01\x02', 16), (b'PK\x03\x04', 14)):
            at = data.rfind(sig, 0, bad)
            data = data[:at + off] + struct.pack('<I', 0x12345678) + data[at + off + 4:]
    open(path, 'wb').write(data)
if kind == 'far':
    # The directory places the entry's header 1 GB into a tiny archive.
    data = bytearray(open(path, 'rb').read())
    central = data.rfind(b'PK\x01\x02')
    data[central + 42:central + 46] = struct.pack('<I', 1 << 30)
    open(path, 'wb').write(bytes(data))
def directory(data):
    # The central directory's records and where they start.
    end = data.rfind(b'PK\x05\x06')
    size, offset = struct.unpack('<II', data[end + 12:end + 20])
    return data[offset:offset + size], offset
def with_directory(local, records):
    listing = b''.join(records)
    return local + listing + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(records), len(records), len(listing),
                                         len(local), 0)
if kind == 'tree-prefixed':
    # Bytes before the archive whose offsets do not count them, as a
    # self-extracting archive has.
    data = open(path, 'rb').read()
    open(path, 'wb').write(b'#!/bin/sh\nexit 0\n' * 40 + data)
if kind == 'tree-zip64':
    # The directory named by a zip64 end record and its locator alone: the
    # end record says only that its values stand there.
    data = open(path, 'rb').read()
    end = data.rfind(b'PK\x05\x06')
    count, size, offset = struct.unpack('<HII', data[end + 10:end + 20])
    record = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, count, count, size, offset)
    locator = struct.pack('<IIQI', 0x07064b50, 0, end, 1)
    full = struct.pack('<HHII', 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
    open(path, 'wb').write(data[:end] + record + locator + data[end:end + 8] + full + data[end + 20:])
if kind == 'packed-lie':
    # Padding no entry lists goes between the zeros and the directory, and
    # the zeros claim to take it all: a modest ratio.
    data = open(path, 'rb').read()
    listing, offset = directory(data)
    data = data[:offset] + pattern(200000, 3) + data[offset:]
    data = data[:data.rfind(b'PK\x05\x06') + 16] + struct.pack('<I', offset + 200000) + data[data.rfind(b'PK\x05\x06') + 20:]
    start = data.find(b'zeros.bin') + len(b'zeros.bin')
    open(path, 'wb').write(lie_packed(data, b'zeros.bin', offset + 200000 - start))
if kind == 'shared':
    # Twenty entries of the directory name one local header and its data.
    data = open(path, 'rb').read()
    listing, offset = directory(data)
    first = listing.find(b'PK\x01\x02', 4)
    records = [listing[:first], listing[first:]]
    records += [listing[first:].replace(b'shared/00.bin', b'shared/%02d.bin' % i) for i in range(1, 20)]
    open(path, 'wb').write(with_directory(data[:offset], records))
if kind == 'into-directory':
    # The entry claims the packed bytes up to the archive's end.
    data = open(path, 'rb').read()
    start = data.find(b'shared/00.bin') + len(b'shared/00.bin')
    open(path, 'wb').write(lie_packed(data, b'shared/00.bin', len(data) - start))
if kind == 'quoted':
    data = open(path, 'rb').read()
    listing, offset = directory(data)
    inner = inner[inner.find(b'PK\x01\x02'):inner.rfind(b'PK\x05\x06')]
    at = 30 + len(b'in/outer.txt')
    inner = inner[:42] + struct.pack('<I', at) + inner[46:]
    open(path, 'wb').write(with_directory(data[:offset], [listing, inner]))
)PY";

// Python checker run on a written archive: testzip reads every entry and checks its CRC, returning
// the first bad name or None. The script prints "ok" or "bad" and then the number of names, so "ok
// 4\n" means every entry checked and four names listed.
constexpr char kCheckArchive[] = R"PY(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    print('bad' if bad else 'ok', len(z.namelist()))
)PY";

// Everything below a folder, one path a line.
std::string Listing(const std::string &folder) {
  // find's output stands as the result and its exit status is not used. An empty folder gives "",
  // which the refusal tests compare against.
  std::string listing;
  // -mindepth 1 leaves out the folder itself, and sort keeps the order stable, so the expected
  // strings can be compared whole.
  RunCommand("cd " + folder + " && find . -mindepth 1 | sort", &listing);
  return listing;
}

// Fixture over the media database: its session, db and note are what the zip contexts and
// attachment loads below use.
class ZipArchive : public vortan_test::MediaDatabase {
 protected:
  // Writes the Python maker into a fresh temp folder and runs it with the kind as its first
  // argument. The kind picks a branch of the script, or becomes the name of an extra 'evil' entry
  // when no branch matches.
  std::string MakeArchive(const std::string &kind) {
    const std::string folder = vortan_test::MakeTempFolder("zipsrc");
    vortan_test::WriteFile(folder + "/make.py", kMakeArchive);
    const std::string archive = folder + "/archive.zip";
    std::string output;
    // The kind goes in single quotes so names such as "..\\evil.txt" or "C:x.txt" reach Python
    // with their backslashes and colons as written. The script's output is shown only when it
    // fails.
    EXPECT_EQ(RunCommand("python3 " + folder + "/make.py '" + kind + "' " + archive, &output), 0) << output;
    return archive;
  }
  // Loads the archive file and lists it, as the auto-install does.
  int Unpack(ZipContext *context, const std::string &archive, const std::string &folder, int replace = 1) {
    // The whole file is held in memory first, so the load under test reads from a buffer and not
    // from disk.
    const std::string bytes = ReadFile(archive);
    EXPECT_EQ(ReadZipFileFromBuffer(context, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    EXPECT_EQ(ZarnoStartUnzip(context), 0);
    // The listing is kept in context->firstItem, where callers such as the long-name test read the
    // listed names after Unpack returns.
    context->firstItem = ZarnoCreateZipItemStorage(context, 0);
    // The target folder gets a trailing slash here, and replace decides whether files already on
    // disk are overwritten.
    const int status = ZarnoUnzipAllFiles(context, 0, replace, 0, (folder + "/").c_str());
    // StopUnzip runs whatever the unpack returned, and its own status is dropped, so the caller
    // sees only ZarnoUnzipAllFiles' status.
    ZarnoStopUnzip(context);
    return status;
  }
};

// Round trip: the engine writes an archive, unzip and Python both accept it, then the engine reads
// it back.
TEST_F(ZipArchive, EngineArchivesPassUnzipAndPython) {
  ZipContext context(&session);
  ASSERT_EQ(ZarnoStartZip(&context, 0), 0);
  const std::string big = PatternBytes(100000);
  EXPECT_EQ(ZarnoAddToZipFile(&context, "docs/", "", 0, 1, 1, 1), 0);
  // docs/big.bin is written in two calls: 60000 bytes with the middle flags 1,0, then the other
  // 40000 with 0,1. The unpacked file must equal all 100000 bytes, so the two calls form one
  // entry.
  EXPECT_EQ(ZarnoAddToZipFile(&context, "docs/big.bin", big.data(), 60000, 1, 0, 0), 0);
  EXPECT_EQ(ZarnoAddToZipFile(&context, "docs/big.bin", big.data() + 60000, 40000, 0, 1, 0), 0);
  EXPECT_EQ(ZarnoAddToZipFile(&context, "stored.txt", "plain", 5, 1, 1, 1), 0);
  EXPECT_EQ(ZarnoAddToZipFile(&context, "empty.txt", "", 0, 1, 1, 0), 0);
  // A null name is refused and adds no entry, which is why the Python check below counts four
  // names: docs/, docs/big.bin, stored.txt and empty.txt.
  EXPECT_EQ(ZarnoAddToZipFile(&context, nullptr, "x", 1, 1, 1, 0), corvel::kZipInternalError);
  EXPECT_EQ(ZarnoStopZip(&context), 0);
  const std::string folder = vortan_test::MakeTempFolder("zipout");
  const std::string path = folder + "/engine.zip";
  ASSERT_EQ(SaveZipFileToDisk(&context, path.c_str()), 0);
  std::string output;
  EXPECT_EQ(RunCommand("unzip -t " + path, &output), 0) << output;
  EXPECT_EQ(vortan_test::Python(kCheckArchive, path), "ok 4\n");
  EXPECT_EQ(RunCommand("cd " + folder + " && unzip -q engine.zip", &output), 0);
  EXPECT_EQ(ReadFile(folder + "/docs/big.bin"), big);
  EXPECT_EQ(ReadFile(folder + "/stored.txt"), "plain");

  // The items the writer listed; names that differ only in case are one.
  ASSERT_NE(context.firstItem, nullptr);
  // Items are numbered from 1 in the order written, so the first item is the docs/ folder.
  EXPECT_EQ(context.firstItem->index, 1);
  EXPECT_EQ(ZarnoAddToZipItems(&context, "STORED.TXT", "abc", 3), 0);
  int count = 0;
  for (ZipItem *item = context.firstItem; item != nullptr; item = item->next) ++count;
  // Still four: STORED.TXT matched the existing stored.txt instead of adding a fifth item.
  EXPECT_EQ(count, 4);

  // Read back into items.
  ZipContext reader(&session);
  // Read back from disk this time, so the file written above is the one parsed.
  ASSERT_EQ(ReadZipFileFromDisk(&reader, path.c_str()), 0);
  ASSERT_EQ(ZarnoStartUnzip(&reader), 0);
  reader.firstItem = ZarnoCreateZipItemStorage(&reader, 0);
  // The first listed item is the docs/ folder, so the second is the big entry, in the order it was
  // written.
  ZipItem *item = reader.firstItem->next;
  ASSERT_STREQ(item->name, "docs/big.bin");
  // The entry is unpacked into the item itself, with its bytes reached through GetData and
  // dataSize.
  EXPECT_EQ(ZarnoUnzipFile(&reader, item, 0, 0), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(item->GetData()), item->dataSize), big);
  EXPECT_NE(item->flags & corvel::kZipItemDataHeld, 0);
  // Same item again with a last argument of 0: it already holds data, so the call fails instead of
  // unpacking twice.
  EXPECT_EQ(ZarnoUnzipFile(&reader, item, 0, 0), corvel::kZipEntryFailed) << "data held, no replace";
  ZipItem missing(&session, "absent.txt");
  // An item built by hand with a name absent from the archive gets kZipEntryMissing even with a
  // last argument of 1.
  EXPECT_EQ(ZarnoUnzipFile(&reader, &missing, 0, 1), corvel::kZipEntryMissing);
  EXPECT_EQ(ZarnoStopUnzip(&reader), 0);
}

// The "tree" archive has seven entries (three files under deep/ and late/, two folders, empty.txt,
// top.css). Opening it for writing with 2 and adding one more must give "ok 8".
TEST_F(ZipArchive, AddingToALoadedArchiveKeepsItsEntries) {
  const std::string bytes = ReadFile(MakeArchive("tree"));
  ZipContext context(&session);
  ASSERT_EQ(ReadZipFileFromBuffer(&context, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
  ASSERT_EQ(ZarnoStartZip(&context, 2), 0);
  EXPECT_EQ(ZarnoAddToZipFile(&context, "added.txt", "added", 5, 1, 1, 0), 0);
  EXPECT_EQ(ZarnoStopZip(&context), 0);
  const std::string path = vortan_test::MakeTempFolder("append") + "/out.zip";
  ASSERT_EQ(SaveZipFileToDisk(&context, path.c_str()), 0);
  std::string output;
  EXPECT_EQ(RunCommand("unzip -t " + path, &output), 0) << output;
  EXPECT_EQ(vortan_test::Python(kCheckArchive, path), "ok 8\n");
}

// Drives the minizip in-memory callbacks directly to check how the buffer's capacity follows
// writes and seeks.
TEST_F(ZipArchive, MemoryFileGrowsAsItIsWrittenAndSought) {
  ZipContext context(&session);
  ASSERT_EQ(ZarnoStartZip(&context, 0), 0);
  ASSERT_EQ(ZarnoStopZip(&context), 0);
  zlib_filefunc_def functions;
  // Fills the minizip function table with callbacks over context.archive. The stream argument
  // below is nullptr, and the callbacks still act on the archive reached through opaque.
  MemoryZipFileFunctions(&functions, &context.archive);
  const std::string data = PatternBytes(40000);
  // Offset, length and capacity are reset first, so the growth is measured from the start capacity
  // with nothing written.
  context.archive.offset = 0;
  context.archive.length = 0;
  context.archive.capacity = corvel::kZipStartCapacity;
  // 20000 bytes are accepted whole, with capacity growing to 24576, and the buffer then holds
  // exactly the bytes written.
  EXPECT_EQ(functions.zwrite_file(functions.opaque, nullptr, data.data(), 20000), 20000u);
  EXPECT_EQ(context.archive.capacity, 24576u);
  const std::string kept(reinterpret_cast<const char *>(context.archive.data), 20000);
  EXPECT_EQ(kept, data.substr(0, 20000));

  ZipContext second(&session);
  ASSERT_EQ(ZarnoStartZip(&second, 0), 0);
  ASSERT_EQ(ZarnoStopZip(&second), 0);
  MemoryZipFileFunctions(&functions, &second.archive);
  // Only offset and length are reset here; capacity stays whatever ZarnoStopZip left.
  second.archive.offset = second.archive.length = 0;
  EXPECT_EQ(functions.zwrite_file(functions.opaque, nullptr, data.data(), 40000), 40000u);
  EXPECT_EQ(second.archive.capacity, 56384u);
  // Seeking 100 bytes past the 56384-byte capacity succeeds and grows the capacity by 1024, so a
  // seek, and not only a write, can enlarge the buffer.
  EXPECT_EQ(functions.zseek_file(functions.opaque, nullptr, 56384 + 100, ZLIB_FILEFUNC_SEEK_SET), 0);
  EXPECT_EQ(second.archive.capacity, 56384u + 1024u);
  const long before = functions.ztell_file(functions.opaque, nullptr);
  // From position 56484, moving back 100000 would land before the start, so the seek returns -1.
  EXPECT_EQ(functions.zseek_file(functions.opaque, nullptr, static_cast<uLong>(-100000L), ZLIB_FILEFUNC_SEEK_CUR),
            -1);
  EXPECT_EQ(functions.ztell_file(functions.opaque, nullptr), before) << "a seek before the start moves nothing";
  // 7 is none of minizip's seek origins, so the seek is refused.
  EXPECT_EQ(functions.zseek_file(functions.opaque, nullptr, 0, 7), -1);
  char buffer[16];
  // Four bytes are left before the end and eight are asked for: 0 is returned, so a read gives all
  // it is asked for or nothing.
  second.archive.offset = second.archive.length - 4;
  EXPECT_EQ(functions.zread_file(functions.opaque, nullptr, buffer, 8), 0u) << "a short read reads nothing";
}

// The engine's unpack is compared, with diff -r, to Python's extractall of the same archive, which
// serves as the expected tree.
TEST_F(ZipArchive, PythonArchivesUnpackToTheTreeExtractallGives) {
  // Also with bytes before the archive and with a zip64 end record: the
  // directory is found where minizip finds it, and no entry reaches into it.
  for (const char *kind : {"tree", "tree-prefixed", "tree-zip64"}) {
    SCOPED_TRACE(kind);
    const std::string archive = MakeArchive(kind);
    const std::string ours = vortan_test::MakeTempFolder("ours");
    const std::string theirs = vortan_test::MakeTempFolder("theirs");
    std::string output;
    ASSERT_EQ(RunCommand("python3 -c \"import zipfile,sys; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])\" " +
                             archive + " " + theirs,
                         &output),
              0);
    LogLines log;
    ZipContext context(&session);
    // The log captured while unpacking is printed only if the unpack fails.
    EXPECT_EQ(Unpack(&context, archive, ours), 0) << log.All();
    EXPECT_EQ(RunCommand("diff -r " + ours + " " + theirs, &output), 0) << output;
    // Existing files are replaced by a second run, and kept without replace.
    vortan_test::WriteFile(ours + "/top.css", "changed");
    ZipContext again(&session);
    // replace is 0: top.css exists already, so "changed" must survive the unpack.
    EXPECT_EQ(Unpack(&again, archive, ours, 0), 0);
    EXPECT_EQ(ReadFile(ours + "/top.css"), "changed");
    ZipContext replace(&session);
    // With replace 1 the same archive overwrites top.css, and the trees match again.
    EXPECT_EQ(Unpack(&replace, archive, ours, 1), 0);
    EXPECT_EQ(RunCommand("diff -r " + ours + " " + theirs, &output), 0) << output;
  }
}

// Each hostile archive also holds a good entry; the unpack must fail and write nothing at all, not
// even that entry.
TEST_F(ZipArchive, HostileArchivesAreRefusedWholeAndLeaveNothing) {
  const struct {
    const char *kind;
    const char *logged;
  } kCases[] = {{"../evil.txt", "would be written outside"},
                {"/abs.txt", "would be written outside"},
                {"..\\evil.txt", "would be written outside"},
                {"C:x.txt", "would be written outside"},
                {"a/../../evil.txt", "would be written outside"},
                // Names a later unpack or write would clear, with what they hold.
                {".unzip-123-1/evil.txt", "of the form of a writer's work file or folder"},
                {"a/.writing-123-4", "of the form of a writer's work file or folder"},
                {"a/.unzip-9-x/b.txt", "of the form of a writer's work file or folder"},
                {"link/evil.txt", "would pass through a link"},
                {"lying", nullptr},
                {"crc", nullptr},
                {"twice", "more than one entry named 'same.txt'"},
                {"twice-spelt", "names a path another entry names"},
                {"file-then-folder", "needs a folder where another entry is a file"},
                // Entries that read the same packed bytes, or the directory's.
                {"shared", "share bytes of the archive"},
                {"quoted", "entries 'in/outer.txt' and 'in/inner.txt' share bytes of the archive"},
                {"into-directory", "entry 'shared/00.bin' reaches into the archive's directory"}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.kind);
    const std::string archive = MakeArchive(c.kind);
    const std::string outside = vortan_test::MakeTempFolder("outside");
    const std::string folder = outside + "/html";
    const std::string elsewhere = vortan_test::MakeTempFolder("elsewhere");
    // html sits inside a folder of its own, so a file escaping it, such as ../evil.txt, would show
    // up in Listing(outside).
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // A planted link inside the folder that points elsewhere.
    ASSERT_EQ(symlink(elsewhere.c_str(), (folder + "/link").c_str()), 0);
    LogLines log;
    ZipContext context(&session);
    EXPECT_EQ(Unpack(&context, archive, folder), corvel::kZipEntryFailed);
    // "lying" (sizes claiming 50 of 100 bytes) and "crc" (a stored CRC that does not match) have
    // no expected log line; only the status and the empty result are checked.
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.Contains(c.logged)) << log.All();
    }
    // Not even the good entry, nor a folder or the work folder, is left.
    EXPECT_EQ(Listing(outside), "./html\n./html/link\n");
    // Nothing may be written through the link into the folder it points at.
    EXPECT_EQ(Listing(elsewhere), "");
  }
}

// Each case lowers one limit, or keeps the defaults, and expects the whole archive refused with
// the limit named in the log.
TEST_F(ZipArchive, ArchivesPastALimitAreRefusedWhole) {
  const struct {
    const char *kind;
    // Applied to context.limits before the unpack; the empty lambda leaves every default in place.
    void (*limit)(corvel::ZipLimits *);
    const char *logged;
  } kCases[] = {
      {"bomb", [](corvel::ZipLimits *) {}, "claims 8388608 bytes from"},
      // Claims a ratio of about 40 but inflates 8 MB from a few kilobytes.
      {"packed-lie", [](corvel::ZipLimits *) {}, "'zeros.bin' unpacks to more than 100 bytes for each byte"},
      {"tree", [](corvel::ZipLimits *l) { l->entrySize = 69999; }, "'deep/er/file.bin' claims 70000 bytes, more than 69999"},
      {"tree", [](corvel::ZipLimits *l) { l->totalSize = 76016; }, "claim more than 76016 bytes in all"},
      {"tree", [](corvel::ZipLimits *l) { l->entries = 6; }, "more than 6 entries"},
      {"tree", [](corvel::ZipLimits *l) { l->ratio = 2; l->ratioGrace = 1000; }, "'top.css' claims 6000 bytes from"},
  };
  for (const auto &c : kCases) {
    // The trace is the expected log text, since several cases share the kind "tree".
    SCOPED_TRACE(c.logged);
    const std::string archive = MakeArchive(c.kind);
    const std::string folder = vortan_test::MakeTempFolder("limits");
    LogLines log;
    ZipContext context(&session);
    c.limit(&context.limits);
    EXPECT_EQ(Unpack(&context, archive, folder), corvel::kZipEntryFailed);
    EXPECT_TRUE(log.Contains(c.logged)) << log.All();
    // Not even the entries within the limit are written.
    EXPECT_EQ(Listing(folder), "");
  }
  // At the limits themselves the tree unpacks.
  const std::string folder = vortan_test::MakeTempFolder("limits");
  ZipContext context(&session);
  // 70000 is the size of deep/er/file.bin, one more than the refused 69999.
  context.limits.entrySize = 70000;
  // 76017 is the tree's total: 70000 + 11 ("stored text") + 6 ("inside") + 6000 (top.css), with
  // the empty entries adding 0.
  context.limits.totalSize = 76017;
  // Seven entries, the tree's own count, where 6 was refused.
  context.limits.entries = 7;
  EXPECT_EQ(Unpack(&context, MakeArchive("tree"), folder), 0);
  EXPECT_EQ(ReadFile(folder + "/deep/er/file.bin").size(), 70000u);
}

// Beyond the totals, the archive must be read only a bounded number of times.
TEST_F(ZipArchive, UnpackingReadsTheArchiveOnceWhateverItsEntryCount) {
  // 10,000 entries: each found again by name would read half the directory,
  // some 3 GB in all; read once, each entry's headers are read a few times.
  const std::string archive = MakeArchive("count-10000");
  const std::string bytes = ReadFile(archive);
  const std::string folder = vortan_test::MakeTempFolder("many");
  ZipContext context(&session);
  ASSERT_EQ(ReadZipFileFromBuffer(&context, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
  ASSERT_EQ(ZarnoStartUnzip(&context), 0);
  context.firstItem = ZarnoCreateZipItemStorage(&context, 0);
  EXPECT_EQ(ZarnoUnzipAllFiles(&context, 0, 1, 0, (folder + "/").c_str()), 0);
  // Bytes read from the in-memory source stay under eight times the archive's size.
  EXPECT_LT(context.source.bytesRead, 8 * bytes.size());
  ZarnoStopUnzip(&context);
  // Names are zero-padded to five digits and each file holds its index, so the last is 09999.txt
  // holding "9999".
  EXPECT_EQ(ReadFile(folder + "/many/09999.txt"), "9999");
  std::string count;
  RunCommand("ls " + folder + "/many | wc -l", &count);
  EXPECT_EQ(count, "10000\n");

  // One entry more is refused, and only one past the limit is listed.
  const std::string more = vortan_test::MakeTempFolder("more");
  ZipContext refused(&session);
  LogLines log;
  // 10001 entries, one past the default limit of 10000 shown in the log, so nothing is written.
  EXPECT_EQ(Unpack(&refused, MakeArchive("count-10001"), more), corvel::kZipEntryFailed);
  EXPECT_TRUE(log.Contains("more than 10000 entries")) << log.All();
  EXPECT_EQ(Listing(more), "");
}

// The same refusals, when entries are unpacked one by one into items instead of to disk.
TEST_F(ZipArchive, EntriesUnpackedIntoItemsKeepTheLimitsAndRefuseTwins) {
  const struct {
    const char *kind;
    const char *name;
  } kCases[] = {{"bomb", "zeros.bin"}, {"packed-lie", "zeros.bin"}, {"twice", "same.txt"}};
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.kind);
    const std::string bytes = ReadFile(MakeArchive(c.kind));
    ZipContext context(&session);
    ASSERT_EQ(ReadZipFileFromBuffer(&context, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    ASSERT_EQ(ZarnoStartUnzip(&context), 0);
    context.firstItem = ZarnoCreateZipItemStorage(&context, 0);
    int refused = 0;
    for (ZipItem *item = context.firstItem; item != nullptr; item = item->next) {
      if (std::strcmp(item->name, c.name) != 0) {
        // Every other entry still unpacks: a refusal stays with its own entry.
        EXPECT_EQ(ZarnoUnzipFile(&context, item, 0, 1), 0) << item->name;
        continue;
      }
      ++refused;
      EXPECT_EQ(ZarnoUnzipFile(&context, item, 0, 1), corvel::kZipEntryFailed);
      // A refused entry leaves the item with no data and no held flag.
      EXPECT_EQ(item->GetData(), nullptr);
      EXPECT_EQ(item->flags & corvel::kZipItemDataHeld, 0);
    }
    // "twice" lists same.txt twice and both copies are refused; the other kinds have one bad
    // entry.
    EXPECT_EQ(refused, std::strcmp(c.kind, "twice") == 0 ? 2 : 1);
    // The copy into another archive stops at the same entry.
    ASSERT_EQ(ZarnoStartZip(&context, 0), 0);
    // Only "bomb" and "packed-lie" run the copy; rezipping must fail at the entry past the limits.
    if (std::strcmp(c.kind, "twice") != 0) {
      EXPECT_NE(ZarnoUnzipandRezip(&context, 1), 0);
    }
    // Both sides are stopped whatever the copy returned, and their statuses are not checked.
    ZarnoStopZip(&context);
    ZarnoStopUnzip(&context);
  }
}

// The directory places far.txt's local header a gigabyte into an archive of a few hundred bytes.
TEST_F(ZipArchive, AnEntryPlacedPastTheArchiveNeverGrowsIt) {
  const std::string bytes = ReadFile(MakeArchive("far"));
  ZipContext context(&session);
  ASSERT_EQ(ReadZipFileFromBuffer(&context, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
  ASSERT_EQ(ZarnoStartUnzip(&context), 0);
  context.firstItem = ZarnoCreateZipItemStorage(&context, 0);
  ASSERT_NE(context.firstItem, nullptr);
  ASSERT_NE(context.firstItem->next, nullptr);
  // far.txt is the second listed item, after good.txt.
  EXPECT_EQ(ZarnoUnzipFile(&context, context.firstItem->next, 0, 1), corvel::kZipEntryFailed);
  const std::string folder = vortan_test::MakeTempFolder("far");
  EXPECT_EQ(ZarnoUnzipAllFiles(&context, 0, 1, 0, (folder + "/").c_str()), corvel::kZipEntryFailed);
  // Capacity and length still equal the file's size after both attempts, so reaching for the far
  // offset never enlarged the source buffer.
  EXPECT_EQ(context.source.capacity, bytes.size());
  EXPECT_EQ(context.source.length, bytes.size());
  EXPECT_EQ(Listing(folder), "");
  ZarnoStopUnzip(&context);
}

// A 304-character name: 300 n's and ".txt".
TEST_F(ZipArchive, LongNamesAreListedTerminatedAndNeverUnpacked) {
  const std::string name = std::string(300, 'n') + ".txt";
  const std::string archive = MakeArchive(name);
  ZipContext context(&session);
  const std::string folder = vortan_test::MakeTempFolder("long");
  EXPECT_EQ(Unpack(&context, archive, folder), corvel::kZipEntryFailed);
  ASSERT_NE(context.firstItem, nullptr);
  ASSERT_NE(context.firstItem->next, nullptr);
  // The listed name is cut to 255 characters and still ends in a terminator.
  EXPECT_EQ(std::strlen(context.firstItem->next->name), 255u);
  // The cut is flagged on the item, and the unpack above failed instead of writing a file under
  // the shortened name.
  EXPECT_NE(context.firstItem->next->flags & corvel::kZipItemNameCut, 0);
}

TEST_F(ZipArchive, LoadsCheckTheirArgumentsAndReadAttachments) {
  ZipContext context(&session);
  EXPECT_EQ(ReadZipFileFromBuffer(&context, nullptr, 4), corvel::kStatusArgument);
  EXPECT_EQ(ReadZipFileFromBuffer(nullptr, "PK", 2), corvel::kStatusArgument);
  // A path that cannot be opened gives kStatusArgument, the same status as a null buffer or
  // context.
  EXPECT_EQ(ReadZipFileFromDisk(&context, "/no/such/file.zip"), corvel::kStatusArgument);
  // Nothing has been loaded or written into this context, so there is nothing to save.
  EXPECT_EQ(SaveZipFileToDisk(&context, "/tmp/never.zip"), corvel::kStatusArgument);
  EXPECT_EQ(ZarnoStartUnzip(&context), corvel::kZipFailed);
  // Loading copies any bytes without checking them, so the bad archive is caught only when
  // unzipping starts.
  EXPECT_EQ(ReadZipFileFromBuffer(&context, "not a zip", 9), 0);
  EXPECT_EQ(ZarnoStartUnzip(&context), corvel::kZipFailed);

  const std::string bytes = ReadFile(MakeArchive("tree"));
  ASSERT_EQ(CreateAttachmentBackendFromBuffer(db, note, "Editor.ZIP", bytes.data(), bytes.size()), 0);
  // The attachment was stored as "Editor.ZIP" and is found as "editor.zip", so case does not
  // matter, but "editor" without its extension is not found.
  EXPECT_EQ(ReadZipFileFromAttachment(&context, note, "editor.zip"), 0);
  EXPECT_EQ(context.archive.length, bytes.size());
  EXPECT_EQ(ReadZipFileFromAttachment(&context, note, "editor"), NOTES_ERR_ITEM_NOT_FOUND);
  ASSERT_EQ(ZarnoStartUnzip(&context), 0);
  context.firstItem = ZarnoCreateZipItemStorage(&context, 0);
  // The first listed entry is the first one Python wrote into "tree".
  EXPECT_STREQ(context.firstItem->name, "deep/er/file.bin");
  EXPECT_EQ(ZarnoStopUnzip(&context), 0);
}

// A context reads one archive and writes another at once; the copies must not disturb each other's
// streams.
TEST_F(ZipArchive, RezipCopiesAroundContentThroughSeparateStreams) {
  ZipContext source(&session);
  ASSERT_EQ(ZarnoStartZip(&source, 0), 0);
  for (const char *name : {"mimetype", "styles.xml", "content.xml", "meta.xml"}) {
    ASSERT_EQ(ZarnoAddToZipFile(&source, name, name, static_cast<uint32_t>(std::strlen(name)), 1, 1, 0), 0);
  }
  ASSERT_EQ(ZarnoStopZip(&source), 0);
  ZipContext context(&session);
  // The source's in-memory archive is loaded directly, with its length giving the bytes.
  ASSERT_EQ(ReadZipFileFromBuffer(&context, source.archive.data, source.archive.length), 0);
  ASSERT_EQ(ZarnoStartUnzip(&context), 0);
  ASSERT_EQ(ZarnoStartZip(&context, 0), 0);
  // Copies with 1, then content.xml is added with new data, then the rest is copied with 0; the
  // result keeps the source's order.
  EXPECT_EQ(ZarnoUnzipandRezip(&context, 1), 0);
  EXPECT_EQ(ZarnoAddToZipFile(&context, "content.xml", "new", 3, 1, 1, 0), 0);
  EXPECT_EQ(ZarnoUnzipandRezip(&context, 0), 0);
  EXPECT_EQ(ZarnoStopZip(&context), 0);
  EXPECT_EQ(ZarnoStopUnzip(&context), 0);
  const std::string path = vortan_test::MakeTempFolder("rezip") + "/out.zip";
  ASSERT_EQ(SaveZipFileToDisk(&context, path.c_str()), 0);
  // testzip's None means every CRC checked out. Only one content.xml is listed, in its original
  // place, holding "new".
  EXPECT_EQ(vortan_test::Python(
                "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nprint(z.testzip(), z.namelist(), "
                "z.read('content.xml'))\n",
                path),
            "None ['mimetype', 'styles.xml', 'content.xml', 'meta.xml'] b'new'\n");
}

}  // namespace
