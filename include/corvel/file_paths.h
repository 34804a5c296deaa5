// Directories and the process's private temporary folder.
#pragma once

#include <cstdint>

// 1 when the directory path is a folder at the end (a link to one counts),
// creating every missing level ('/' and '\' both separate levels); 0 when it
// cannot be made or something other than a folder stands at it. A path
// longer than 256 characters is never made, only found.
int MakeDirectoryIfNecessary(const char *path);

// The folder for this process's temporary files, ending in '/', and its length
// (may be NULL). Made on first use: a private folder (mode 0700, unique name)
// below the first of notes.ini $CorvelTempDirectory, TEMP, TMP, TMPDIR and
// "/tmp/"; removed with its contents when the process ends. Its name,
// "corvel-<pid>-XXXXXX", carries the process id: making it first removes
// there the folders of processes that no longer run (killed before they
// could remove theirs). NULL (logged) when it cannot be made; every caller
// must then give up its temporary file.
const char *TempFolderText(uint16_t *length);
