#!/usr/bin/env python3
"""Lists the names of functions, methods, classes, types and tables that the
reference text (the piece-*.md files under --spec) writes in backticks and
that the sources do not hold.

Usage: scripts/check_names.py [--spec DIR] [--all]

Every backticked identifier of those files is looked up as a
word of the code (comments removed, string literals kept) in engine/,
include/, hosts/ and platform/. For `Class::method` the last part is looked
up; for a destructor `Class::~Class` the text `~Class`. Names that are not
names of code (HTML elements and attributes, fields written in lower case,
property keys, option words) are skipped by their form and by the lists
below. A missing name that the lists below account for is printed with its
reason; any other missing name is printed under "unaccounted" and makes the
exit status 1.
"""
import argparse
import glob
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_DIRS = ("engine", "include", "hosts", "platform")
SOURCE_SUFFIXES = (".cpp", ".cc", ".c", ".h", ".hpp", ".inc", ".def")
IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*(?:::~?[A-Za-z_][A-Za-z0-9_]*)*")

# Missing names accounted for, by reason. Each entry: name -> explanation.
_PICTURES = "pictures: graphic records, GIF conversion, image resources, captioned icons"
_MIME = "MIME output and import"
_MAGICK = "MagickCore's own call, not a name this system defines (the icon drawing calls it directly)"
ACCOUNTED = {
    "work in progress on another branch": {
        **{n: _PICTURES for n in (
            "AnnotateGif", "AnnotateGifToBuffer", "AnnotateImage", "GenerateBase64streamFromImageResource",
            "GenerateCDRecordsFromGraphicAttachment", "GenerateCDRecordsFromGraphicBuffer",
            "GenerateCDRecordsFromGraphicFile", "GenerateCDRecordsFromWinHttpImage",
            "GenerateGIFFileFromBitmapRecords", "GenerateGIFRecordsFromBitmapRecords",
            "GenerateGraphicFileFromCDRecords", "GenerateGraphicFileFromCDRecords2", "GenerateGraphicFileFromData",
            "GenerateGraphicFileFromImageResource", "GenerateImageResourceFromCDRecords", "ImageRecordGroup",
            "ImageResourceExists", "ImportHTMLGraphic", "LargeFileIconTable", "SmallFileIconTable",
            "ProcessXMLGraphic", "WriteGIFToCDRecords", "WriteGIFToFile", "GetDimensionsFromRecords")},
        **{n: "pictures: graphic storage (the GraphicStorage property's actions)" for n in (
            "ConvertCDRecordsToCDStorage", "ConvertCDStorageToCDRecords", "ConvertCDStorageToCDRecords_Fragment",
            "GetRecordFromCDData")},
        **{n: _MIME for n in (
            "ConvertTIMEDATEToSMTPDate", "ExportMimePartsToFile", "ExtractMIMEImages_OneItem",
            "ExtractMIMEPart_OneItem", "ExtractMimeImages", "ExtractMimePart", "GenerateBufferFromFieldValue",
            "LookupKeynameForUser", "MIMETextCacheCallback", "MimeImageList", "MimePartItemHeader",
            "SampleForLOtusScript", "WriteMimePartItemValue")},
    },
    "name of another library or of the host platform": {
        **{n: _MAGICK for n in (
            "CloneDrawInfo", "CloneImageInfo", "CloneString", "CopyMagickString", "DestroyExceptionInfo",
            "DestroyImage", "DestroyImageInfo", "DestroyMagick", "DrawImage", "GetExceptionInfo", "GetTypeMetrics",
            "ImagesToBlob", "InheritException", "InitializeMagick", "ParseMagickOption", "QueryColorDatabase",
            "ReadInlineImage", "SetGeometry", "SetImageOption", "SpliceImage", "WriteImages")},
        "DllMain": "Windows library entry; the server host attaches and detaches with a constructor and a "
                   "destructor (AttachHost, DetachHost in hosts/server/em_entry.cpp)",
        "GetModuleFileNameA": "Windows call; GetHostModuleName (hosts/server/host_state.h) reads the executable path",
        "GetModuleHandleA": "Windows call; GetHostModuleName (hosts/server/host_state.h) needs no module handle",
        "GetProcAddress": "Windows call; dlsym binds the event procedures (engine/chunk/chunk_events.cpp)",
        "pcre_compile": "PCRE call; the regular expressions use the PCRE2 interface (pcre2_compile)",
        "pcre_exec": "PCRE call; the regular expressions use the PCRE2 interface (pcre2_match)",
        "TIMEDATE": "platform type; the stand-in's NotesTime / NotesReplicaId (platform/include/notes_standin.h)",
        "UNIVERSALNOTEID": "platform type; the stand-in's NotesUnid (platform/include/notes_standin.h)",
        "NoteHookVector": "platform type; the stand-in's NotesHookVector (platform/include/notes_standin.h)",
    },
    "job done another way": {
        "HTMLInputStream": "the parser reads through HTMLInputFilter over an HTMLInputSource "
                           "(engine/import/html_input_filter.h)",
        "OpenInputFromMemory": "MemorySource in ParseHTMLSource's callers (engine/import/html_loader.cpp)",
        "OpenInputFromBodyContext": "BodyInputSource (engine/import/html_body_source.h)",
        "ReadCharFromSource": "HTMLInputFilter::GetByte over HTMLInputSource::nextByte / nextBlock "
                              "(engine/import/html_input_filter.h)",
        "CDRecordNode::InitWithData": "import nodes own a separate copy of their record: MakeRecordNode "
                                      "(include/corvel/body_context.h) with kNodeOwnsData",
        "FindNextTableCell": "TableCellIndex::Next (engine/output/table_writer.h), built once per table",
        "FindPreviousTableCell": "the table writer keeps the open row (TableWriterState::openRow) instead of "
                                 "walking back (engine/output/table_cells.cpp)",
        "FindDisplayedTableCell": "TableCellIndex::Displayed (engine/output/table_writer.h)",
        "FindEndOfTable": "TableCellIndex::end (engine/output/table_writer.h)",
        "CellStartsRow": "WriteTableCell starts a row when the cell's row differs from TableWriterState::openRow "
                         "(engine/output/table_cells.cpp)",
        "CellStartsSpan": "WriteTableCell's span placement through TableCellIndex::Displayed "
                          "(engine/output/table_cells.cpp)",
        "MemoryTracker": "the tracked allocator itself: TrackedBlock, ZarnoAllocateBlock, ZarnoDeallocateBlock "
                         "(include/corvel/memory_tracker.h), list head SessionData::trackedBlocks",
        "CDFile": "a file format, not a type: written by CopyRTItemToFile and GenerateCDFileFromGraphicFile "
                  "(engine/generate/cd_files.cpp), read through NotesEnumerateFileRecords",
        "EventRetString": "the chunk's six event texts, kept by ZarnoRTChunk::SetEventRetString and "
                          "CleanupEventRetString",
        "ancestorCursor": "scratch field of the import state; the import keeps it in locals",
        "attributeCursor": "scratch field of the import state; the import keeps it in locals",
        "scratchIndex": "scratch field of the import state; the import keeps it in locals",
    },
    "not a name of code": {},
}


def spec_names(spec_dir):
    """name -> set of section labels where it is written."""
    names = {}
    files = sorted(glob.glob(os.path.join(spec_dir, "piece-*.md")))
    for path in files:
        section = os.path.basename(path)
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = re.match(r"#+\s+Part\s+(\S+?):?\s", line)
                if m:
                    section = m.group(1)
                for token in re.findall(r"`([^`\n]+)`", line):
                    token = re.sub(r"\(\)$", "", token.strip())
                    if IDENT.fullmatch(token):
                        names.setdefault(token, set()).add(section)
    return names


def strip_comments(text):
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
        else:
            j = i
            while j < n and text[j] not in "\"'/":
                j += 1
            if j == i:
                out.append(c)
                j = i + 1
            else:
                out.append(text[i:j])
            i = j
    return "".join(out)


def code_words():
    words = set()
    for d in SOURCE_DIRS:
        for root, _, files in os.walk(os.path.join(ROOT, d)):
            for name in files:
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                with open(os.path.join(root, name), encoding="utf-8", errors="replace") as f:
                    code = strip_comments(f.read())
                words.update(re.findall(r"~?[A-Za-z_][A-Za-z0-9_]*", code))
    return words


def is_code_name(name):
    """False for forms that are not names of code: lower-case words (HTML
    elements and attributes, fields, option words) and the like."""
    if "::" in name:
        return True
    return not name[0].islower()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--spec", default=os.environ.get("SPEC_DIR", "/work/shared/spec"))
    parser.add_argument("--all", action="store_true", help="also list the accounted names")
    args = parser.parse_args()

    names = spec_names(args.spec)
    if not names:
        print(f"no piece-*.md with backticked names under {args.spec}", file=sys.stderr)
        return 2
    words = code_words()
    reasons = {n: (kind, why) for kind, table in ACCOUNTED.items() for n, why in table.items()}
    missing = []
    for name in sorted(names):
        last = name.split("::")[-1]
        if last in words:
            continue
        missing.append(name)

    groups = {}
    for name in missing:
        if name in reasons:
            kind, why = reasons[name]
        elif not is_code_name(name):
            kind, why = "not a name of code", "lower-case word: an element, attribute, field or option"
        else:
            kind, why = "unaccounted", ""
        groups.setdefault(kind, []).append((name, why))

    print(f"{len(names)} backticked identifiers; {len(missing)} not in {', '.join(SOURCE_DIRS)}")
    order = ["unaccounted"] + list(ACCOUNTED)
    for kind in order:
        rows = groups.get(kind, [])
        if not rows or (kind != "unaccounted" and not args.all):
            if rows:
                print(f"\n{kind}: {len(rows)} (--all lists them)")
            continue
        print(f"\n{kind}: {len(rows)}")
        for name, why in rows:
            where = ", ".join(sorted(names[name]))
            print(f"  {name}  [{where}]" + (f"  {why}" if why else ""))
    for name in sorted(set(reasons) - set(missing)):
        print(f"note: {name} is listed as missing but the code has it now", file=sys.stderr)
    return 1 if groups.get("unaccounted") else 0


if __name__ == "__main__":
    sys.exit(main())
