/* Public interface of the platform stand-in: the Notes... operations that the
 * engine and the host libraries call, with the constants, types and record
 * layouts they rely on. Every operation has C linkage. */
#ifndef NOTES_STANDIN_H
#define NOTES_STANDIN_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define NOTES_API __attribute__((visibility("default")))
#else
#define NOTES_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Zero means success and any other value is a failure; callers compare against the named constants
   below, where the platform codes the engine tests (546 to 1540) sit below this library's own
   block of 3073 to 3109, so the two ranges never overlap. */
typedef uint16_t NotesStatus;      /* 0 = success; every stand-in status is below 0x3FFF */
typedef uint16_t NotesBool;        /* 0 or 1 */
/* The bitmap operations look a handle up together with the kind they expect, so a converter handle
   already released, or a handle of another kind, is answered with NOTES_ERR_INVALID_HANDLE instead
   of reaching the wrong object. */
typedef uint32_t NotesHandle;      /* memory of both families, database, note, id table, text list,
                                      formula computation, charset table, bitmap converter,
                                      hook registration; 0 = none. Never a pointer. */
typedef uint32_t NotesNoteId;
/* Only 16 bits wide, unlike NotesHandle, so a collection number and a handle are not
   interchangeable. */
typedef uint16_t NotesCollection;  /* open view or design collection; 0 = none */
/* Refers to an item or value inside an open note rather than holding a copy of it; {0, 0} starts a
   walk with NotesStandInNextItem, and a reference can outlive its item, which
   NotesStandInItemFlags then answers with 546. */
typedef struct { uint32_t pool; uint16_t block; } NotesBlockRef;         /* never stored in a record */
/* NotesTime and NotesReplicaId have the same two-word layout but are distinct struct types, so the
   compiler refuses one where the other is declared. */
typedef struct { uint32_t low, high; } NotesTime;                          /* 8 bytes */
typedef struct { NotesTime start, end; } NotesTimePair;                   /* 16 bytes */
typedef struct { uint32_t low, high; } NotesReplicaId;                     /* 8 bytes */
typedef struct { uint32_t fileLow, fileHigh, noteLow, noteHigh; } NotesUnid;          /* 16 bytes */
/* 16 + 4 + 8 bytes with every member 4-byte aligned, so the C struct carries no padding and its
   size equals NOTES_SIZE_OID. */
typedef struct { NotesUnid unid; uint32_t sequence; NotesTime sequenceTime; } NotesOid; /* 28 bytes */
/* ---- */
typedef struct {
  /* The broken-down form that NotesTimeFromParts reads and NotesTimeToParts fills. */
  int32_t year, month /*1-12*/, day, weekday /*1 = Sunday ... 7 = Saturday*/;
  int32_t hour, minute, second, hundredth;
  int32_t dst;    /* 1 = daylight saving in effect */
  /* Reading it back, the absolute value modulo 100 gives the hours and divided by 100 the minutes:
     3005 is 5 hours 30 minutes, and the negative sign of -3005 places it east of UTC. */
  int32_t zone;   /* platform zone value: hours WEST of UTC in the two lowest decimal digits,
                     extra minutes in the hundreds, sign = west positive: UTC-5 -> 5,
                     UTC+1 -> -1, UTC+5:30 -> -3005, UTC-3:30 -> 3003, as
                     ConvertTIMEDATEToSMTPDate reads it */
} NotesTimeParts;
/* ---- */
typedef struct {
  /* The five values are NOTES_EM_OPEN_NOTE, NOTES_EM_OPEN_NOTE_BY_UNID,
     NOTES_EM_OPEN_NOTE_WITH_FLAGS, NOTES_EM_UPDATE_NOTE and NOTES_EM_UPDATE_NOTE_EXTENDED, defined
     below. */
  uint16_t    eventId;        /* 5, 10, 64, 47, 102 */
  /* Not coded like the registration times NOTES_EM_BEFORE (1) and NOTES_EM_AFTER (2): here 1 means
     after, so a handler must not compare this field with those constants. */
  uint16_t    notification;   /* 1 = after the operation, 0 = before it */
  NotesStatus status;         /* the operation's status (after); 0 (before) */
  /* Each slot is pointer-sized, so a handle, an id or a pointer argument fits in one slot and the
     handler casts it back to that argument's type. */
  uintptr_t  *args;           /* argument list, one uintptr_t slot per argument */
} NotesEMRecord;
/* Registered with NotesRegisterHook for one event id and a registration time; it receives the
   record describing the operation and answers with a status. */
typedef NotesStatus (*NotesEMHandler)(NotesEMRecord *record);
/* ---- */
typedef struct NotesHookVector NotesHookVector;
/* Every routine receives the vector itself as its first argument, so a driver reaches its own
   slots through the pointer it was called with; the byte offsets in the closing comment hold for
   8-byte pointers. */
struct NotesHookVector {
  uintptr_t size;                 /* slot 0: sizeof(NotesHookVector); drivers leave it alone */
  void     *driverContext;        /* slot 1: NULL; drivers leave it alone */
  NotesStatus (*Term)(NotesHookVector *);
  NotesStatus (*NoteOpen)(NotesHookVector *, const char *userName, const void *reserved,
                          NotesHandle db, NotesNoteId noteId, NotesHandle note, uint16_t openFlags);
  /* The update flags arrive through a non-const pointer, so the routine can rewrite them, whereas
     NoteOpen receives its open flags by value. */
  NotesStatus (*NoteUpdate)(NotesHookVector *, const char *userName, const void *reserved,
                            NotesHandle db, NotesNoteId noteId, NotesHandle note, uint16_t *updateFlags);
  /* The item name and the data each come with their own 16-bit byte length, so at most 65535 bytes
     of data can be stamped in one call. */
  NotesStatus (*DbStampNotes)(NotesHookVector *, const char *userName, const void *reserved,
                              NotesHandle db, NotesHandle idTable, const char *itemName,
                              uint16_t itemNameLength, const void *data, uint16_t dataLength);
};   /* slots at byte offsets 0, 8, 16, 24, 32, 40 (the client hook driver's four routine slots are the last four) */

/* NotesFindViewKey fills it, and NotesReadViewEntries takes it through a non-const pointer, so a
   position found by key can be handed straight to the read. */
typedef struct { uint32_t index; uint32_t end; } NotesCollectionPosition;

/* ---- Statuses the engine and the hosts test ---- */
#define NOTES_ERR_ITEM_NOT_FOUND        546
#define NOTES_EM_CONTINUE               725
/* NotesStandInNextItem ends its walk with 546 (NOTES_ERR_ITEM_NOT_FOUND), not with this code. */
#define NOTES_ERR_ITEM_WALK_END         772
#define NOTES_ERR_NOT_FOUND             1028
/* NotesAddBitmapRecord returns this, without tracing it, for a transparency table (signature 0xC5)
   and keeps nothing of that record; the converter stays usable for further records. */
#define NOTES_ERR_BITMAP_RECORD_IGNORED 1173
#define NOTES_ERR_RECORDS_END           1540

/* ---- The stand-in's own statuses ---- */
#define NOTES_ERR_INVALID_HANDLE     3073
#define NOTES_ERR_NO_MEMORY          3074
#define NOTES_ERR_HANDLE_OWNED       3075
/* Also the answer to a null converter pointer or null record in NotesAddBitmapRecord and to a null
   sink in NotesConvertBitmapToGif. */
#define NOTES_ERR_ARGUMENT           3076
#define NOTES_ERR_DB_NOT_FOUND       3077
#define NOTES_ERR_DB_IO              3078
#define NOTES_ERR_PATH_TOO_LONG      3079
#define NOTES_ERR_NOTE_NOT_FOUND     3080
#define NOTES_ERR_ITEM_TOO_BIG       3081
#define NOTES_ERR_NAME_TOO_LONG      3082
#define NOTES_ERR_OBJECT_NOT_FOUND   3083
#define NOTES_ERR_FILE_OPEN          3084
#define NOTES_ERR_FILE_IO            3085
#define NOTES_ERR_CDFILE_FORMAT      3086
#define NOTES_ERR_FORMULA_SYNTAX     3087
#define NOTES_ERR_FORMULA_FUNCTION   3088
#define NOTES_ERR_FORMULA_DATA       3089
#define NOTES_ERR_FORMULA_EVAL       3090
#define NOTES_ERR_LIST_FULL          3091
#define NOTES_ERR_LIST_INDEX         3092
/* The bitmap operations give this for each malformed input: a first record that is no header, a
   second header, records shorter than their fixed part, a segment whose data size overruns it, a
   zero or oversized picture, or codes that run past their data or name a missing pattern. */
#define NOTES_ERR_CHARSET_UNKNOWN    3093
/* MagickCore produced no GIF for a decoded picture, for instance when its resource limits refuse
   the size; the library's reason, where it gives one, goes to the trace. */
#define NOTES_ERR_TRANSLATE_OVERFLOW 3094
#define NOTES_ERR_LIBRARY            3095
#define NOTES_ERR_TIME               3096
#define NOTES_ERR_BUFFER_TOO_SMALL   3097
#define NOTES_ERR_BITMAP             3098
#define NOTES_ERR_IMAGE              3099
#define NOTES_ERR_SIGN               3100
#define NOTES_ERR_NOT_DESIGN         3101
#define NOTES_ERR_HOOKS              3102
#define NOTES_ERR_NAME_NOT_FOUND     3103
#define NOTES_ERR_NOT_ATTACHMENT     3104
#define NOTES_ERR_NOTE_DELETED       3105
#define NOTES_ERR_DUPLICATE_UNID     3106
#define NOTES_ERR_NOT_RICH_TEXT      3107
#define NOTES_ERR_RECORD_DAMAGED     3108
#define NOTES_ERR_TASK_STOPPING      3109

/* ---- Data-type words: the first WORD of every item value and formula result ---- */
#define NOTES_TYPE_NONE        0x0000
#define NOTES_TYPE_COMPOSITE   0x0001
#define NOTES_TYPE_OBJECT      0x0003
#define NOTES_TYPE_MIME_PART   0x0019
/* Each list type is its single-value type with the lowest bit set: 0x0300 gives 0x0301, 0x0400
   gives 0x0401 and 0x0500 gives 0x0501. */
#define NOTES_TYPE_NUMBER      0x0300
#define NOTES_TYPE_NUMBER_LIST 0x0301
#define NOTES_TYPE_TIME        0x0400
#define NOTES_TYPE_TIME_LIST   0x0401
#define NOTES_TYPE_TEXT        0x0500
#define NOTES_TYPE_TEXT_LIST   0x0501
#define NOTES_TYPE_RFC822_TEXT 0x0502
#define NOTES_TYPE_FORMULA     0x0600

/* ---- Note classes ---- */
#define NOTES_CLASS_DOCUMENT     0x0001
/* Each class is a single bit (1, 4, 8, 0x400), so several can be combined with OR, as in the class
   mask of NotesSearchDatabase. */
#define NOTES_CLASS_FORM         0x0004
#define NOTES_CLASS_VIEW         0x0008
#define NOTES_CLASS_SHARED_FIELD 0x0400

/* ---- Item flags the engine uses ---- */
#define NOTES_ITEM_SUMMARY     0x0004
/* Item flags are single bits as well (4, 0x100, 0x400) and combine with OR in the flags argument
   of the append calls. */
#define NOTES_ITEM_PLACEHOLDER 0x0100
#define NOTES_ITEM_READERS     0x0400   /* a Readers item: the names who may read the note */

/* ---- Special note ids ---- */
#define NOTES_ID_DESIGN_COLLECTION 0xFFFF0020u
#define NOTES_ID_DEFAULT_VIEW      0x8008u

/* ---- Note information members ---- */
#define NOTES_INFO_DB       0
/* The member number selects what NotesGetNoteInfo copies into value and NotesSetNoteInfo copies
   from it; value must point at storage of that member's type, such as a NotesOid for
   NOTES_INFO_OID. */
#define NOTES_INFO_ID       1
#define NOTES_INFO_OID      2
#define NOTES_INFO_CLASS    3
#define NOTES_INFO_MODIFIED 4

/* ---- User-message routine ---- */
#define NOTES_MESSAGE_ROUTINE_ID   3
#define NOTES_MESSAGE_ROUTINE_KIND 6

/* ---- Hook events and registration times ---- */
#define NOTES_EM_OPEN_NOTE            5
#define NOTES_EM_OPEN_NOTE_BY_UNID    10
#define NOTES_EM_OPEN_NOTE_WITH_FLAGS 64
#define NOTES_EM_UPDATE_NOTE          47
#define NOTES_EM_UPDATE_NOTE_EXTENDED 102
/* Registration times are bits: NOTES_EM_BOTH is 1 | 2 = 3, one registration covering both the
   before and the after call. */
#define NOTES_EM_BEFORE 1
#define NOTES_EM_AFTER  2
#define NOTES_EM_BOTH   3

/* ---- Character-set translation modes ---- */
#define NOTES_TRANSLATE_FROM_LMBCS 0x0010
#define NOTES_TRANSLATE_TO_LMBCS   0x0008
#define NOTES_NATIVE_FROM_LMBCS    1
#define NOTES_NATIVE_TO_LMBCS      2

/* ---- Sizes of structure kinds used outside the record table ---- */
#define NOTES_SIZE_FILE_OBJECT 36
/* Equals sizeof(NotesOid) as declared above. */
#define NOTES_SIZE_OID         28

/* ---- Operations ---- */
NOTES_API NotesStatus NotesAllocateMemory(uint16_t flags, uint32_t size, NotesHandle *handle);
NOTES_API void       *NotesLockMemory(NotesHandle handle);
NOTES_API NotesBool   NotesUnlockMemory(NotesHandle handle);
NOTES_API NotesStatus NotesFreeMemory(NotesHandle handle);
NOTES_API NotesStatus NotesAllocateBlock(uint16_t flags, uint32_t size, NotesHandle *block);
NOTES_API void       *NotesLockBlock(NotesHandle block);
NOTES_API NotesBool   NotesUnlockBlock(NotesHandle block);
NOTES_API NotesStatus NotesFreeBlock(NotesHandle block);
NOTES_API void NotesLogMessage(const char *format, NotesStatus status, ...);
/* NotesStandInSetMessageRoutine replaces the routine handed out here and returns the previous one,
   so a test can install its own and put the old one back. */
typedef NotesStatus (*NotesMessageRoutine)(const char *text, uint16_t kind);
NOTES_API NotesMessageRoutine NotesGetMessageRoutine(uint16_t routineId);
NOTES_API uint16_t NotesGetStatusText(void *module, NotesStatus status, char *buffer, uint16_t size);
NOTES_API uint16_t NotesGetIniText(const char *name, char *buffer, uint16_t size);
NOTES_API int32_t  NotesGetIniNumber(const char *name);
NOTES_API uint16_t NotesGetDataDirectory(char *buffer);   /* buffer of at least 256 bytes */
NOTES_API void        NotesGetCurrentTime(NotesTime *now);
NOTES_API void        NotesGetTimeZone(int32_t *zone, NotesBool *dst);
NOTES_API NotesStatus NotesTimeFromParts(const NotesTimeParts *parts, NotesTime *time);
NOTES_API NotesStatus NotesTimeToParts(const NotesTime *time, NotesTimeParts *parts);
NOTES_API NotesStatus NotesTimeToText(const void *intl, const void *format, const NotesTime *time,
                            char *buffer, uint16_t size, uint16_t *length);
NOTES_API NotesStatus NotesTimeRangeToText(const void *intl, const void *format, const NotesTimePair *range,
                                 char *buffer, uint16_t size, uint16_t *length);
/* A text list is built through its handle with NotesCreateTextList and NotesAddListEntry, but read
   back by the count and get calls from the list bytes themselves, which the caller must reach
   first. */
NOTES_API NotesStatus NotesCreateTextList(NotesHandle *list);
NOTES_API NotesStatus NotesAddListEntry(NotesHandle list, const char *text, uint16_t length);
/* prefixDataType tells whether those bytes begin with the data-type word that every item value
   starts with, which then has to be stepped over before the entries. */
NOTES_API uint16_t    NotesCountListValueEntries(const void *list, NotesBool prefixDataType);
NOTES_API NotesStatus NotesGetListEntry(const void *list, NotesBool prefixDataType, uint16_t index,
                              const char **text, uint16_t *length);
NOTES_API NotesStatus NotesCreateIdTable(uint16_t reserved, NotesHandle *table);
NOTES_API NotesStatus NotesInsertId(NotesHandle table, NotesNoteId id, NotesBool *inserted);
NOTES_API NotesBool   NotesScanIdTable(NotesHandle table, NotesBool first, NotesNoteId *id);
NOTES_API NotesStatus NotesLoadLibrary(const char *name, uint32_t entryOrdinal, void **module, void **entry);
NOTES_API void        NotesUnloadLibrary(void *module);
NOTES_API NotesStatus NotesLoadCharsetTable(uint16_t charsetId, NotesHandle *table);
NOTES_API NotesStatus NotesUnloadCharsetTable(NotesHandle table);
NOTES_API NotesStatus NotesTranslateCharset(const void *src, uint16_t srcLength, void *dst, uint16_t *dstLength,
                                  uint16_t mode, NotesHandle table);
NOTES_API uint16_t    NotesTranslateToNative(uint16_t mode, const char *src, uint16_t srcLength,
                                   char *dst, uint16_t dstSize);
NOTES_API NotesStatus NotesCharactersToBytes(const void *text, uint16_t charCount, uint16_t *byteCount, NotesHandle charset);
NOTES_API NotesStatus NotesCountCharacters(const void *text, uint16_t byteLength, uint16_t *charCount, NotesHandle charset);
NOTES_API NotesBool   NotesIsLeadByte(uint8_t byte, NotesHandle charset);
NOTES_API int         NotesCompareText(const void *a, uint16_t aLength, const void *b, uint16_t bLength,
                             uint16_t options, NotesHandle charset);
NOTES_API NotesBool   NotesIsWordCharacter(const void *position, NotesHandle charset);
NOTES_API uint16_t NotesCanonicalSize(uint16_t kind);
/* position is passed by address, so the read or write can move it along the buffer;
   NotesCanonicalSize gives the byte size of one structure of a kind. */
NOTES_API void     NotesReadCanonical(char **position, uint16_t kind, void *host, uint16_t count);
NOTES_API void     NotesWriteCanonical(char **position, uint16_t kind, const void *host, uint16_t count);
NOTES_API NotesStatus NotesOpenDatabase(const char *path, NotesHandle *db);
NOTES_API NotesStatus NotesCloseDatabase(NotesHandle db);
NOTES_API NotesStatus NotesBuildNetworkPath(const char *server, const char *path, char *out);   /* out: 257 bytes */
NOTES_API NotesStatus NotesGetDatabasePath(NotesHandle db, char *canonical, char *expanded);    /* 257 bytes each, or NULL */
NOTES_API NotesStatus NotesGetReplicaId(NotesHandle db, NotesReplicaId *replica);
/* Each of the three opens adds to NotesStandInNoteOpens; NotesStandInOpenNoteQuiet opens a note
   without running hooks or drivers. */
NOTES_API NotesStatus NotesOpenNote(NotesHandle db, NotesNoteId id, uint16_t flags, NotesHandle *note);
NOTES_API NotesStatus NotesOpenNoteWithFlags(NotesHandle db, NotesNoteId id, uint32_t flags, NotesHandle *note);
NOTES_API NotesStatus NotesOpenNoteByUnid(NotesHandle db, const NotesUnid *unid, uint16_t flags, NotesHandle *note);
NOTES_API NotesStatus NotesCloseNote(NotesHandle note);
NOTES_API NotesStatus NotesCreateNote(NotesHandle db, NotesHandle *note);
NOTES_API NotesStatus NotesUpdateNote(NotesHandle note, uint16_t flags);
NOTES_API NotesStatus NotesDeleteNote(NotesHandle db, NotesNoteId id, uint16_t flags);
NOTES_API NotesStatus NotesCopyNote(NotesHandle note, NotesHandle *copy);
NOTES_API NotesStatus NotesCopyNoteToDatabase(NotesHandle srcDb, const void *reserved1, const void *reserved2,
                                    NotesNoteId id, NotesHandle dstDb, NotesNoteId *newId,
                                    NotesOid *newOid, void *reserved3, void *reserved4);
NOTES_API void        NotesGetNoteInfo(NotesHandle note, uint16_t member, void *value);
NOTES_API void        NotesSetNoteInfo(NotesHandle note, uint16_t member, const void *value);
NOTES_API NotesStatus NotesGetNoteIdentity(NotesHandle db, NotesNoteId id, NotesOid *oid);
NOTES_API NotesStatus NotesNewOriginatorId(NotesHandle db, NotesOid *oid);
NOTES_API NotesBool   NotesIsNoteEncrypted(NotesHandle note);
NOTES_API NotesStatus NotesDecryptNote(NotesHandle note, uint16_t flags, void *key);
NOTES_API NotesStatus NotesSignData(const void *data, uint32_t length, const void *reserved1, uint32_t reserved2,
                          NotesHandle *signature, uint32_t *signatureLength);
NOTES_API NotesStatus NotesFinishRequestNote(NotesHandle note);
/* Both calls add to NotesStandInItemLookups; NotesFindNextItem continues after previous, an item
   an earlier call returned, so the items of one name are found one after another. */
NOTES_API NotesStatus NotesFindItem(NotesHandle note, const char *name, uint16_t nameLength,
                          NotesBlockRef *item, uint16_t *type, NotesBlockRef *value, uint32_t *valueLength);
NOTES_API NotesStatus NotesFindNextItem(NotesHandle note, NotesBlockRef previous, const char *name, uint16_t nameLength,
                              NotesBlockRef *item, uint16_t *type, NotesBlockRef *value, uint32_t *valueLength);
NOTES_API NotesStatus NotesDeleteItem(NotesHandle note, const char *name, uint16_t nameLength);
/* Item values carry 32-bit lengths while item names are limited to 16-bit lengths. */
NOTES_API NotesStatus NotesAppendItem(NotesHandle note, uint16_t flags, const char *name, uint16_t nameLength,
                            uint16_t type, const void *value, uint32_t valueLength);
NOTES_API NotesStatus NotesAppendItemFromBlock(NotesHandle note, uint16_t flags, const char *name, uint16_t nameLength,
                                     NotesBlockRef block, uint32_t valueLength, NotesBlockRef *item);
NOTES_API NotesStatus NotesCopyItemToNote(NotesHandle note, NotesBlockRef item);
NOTES_API uint16_t    NotesGetItemAsText(NotesHandle note, const char *name, char *buffer, uint16_t size, char separator);
NOTES_API uint16_t    NotesGetTextItem(NotesHandle note, const char *name, char *buffer, uint16_t size);
NOTES_API NotesStatus NotesSetTextItem(NotesHandle note, const char *name, const char *text, uint16_t length);
NOTES_API NotesStatus NotesSetNumberItem(NotesHandle note, const char *name, double number);
NOTES_API NotesBool   NotesGetTimeItem(NotesHandle note, const char *name, NotesTime *time);
NOTES_API NotesStatus NotesSetTimeItem(NotesHandle note, const char *name, const NotesTime *time);
NOTES_API NotesStatus NotesAppendTextListEntry(NotesHandle note, const char *name, const char *text, uint16_t length,
                                     NotesBool allowDuplicates);
NOTES_API uint16_t    NotesCountTextListItem(NotesHandle note, const char *name);
NOTES_API uint16_t    NotesGetTextListItemEntry(NotesHandle note, const char *name, uint16_t index, char *buffer, uint16_t size);
/* The callback gets each record's bytes with its signature and length; NotesEnumerateRecords reads
   them from an item value and NotesEnumerateFileRecords from a file. */
typedef NotesStatus (*NotesRecordCallback)(const char *record, uint16_t signature, uint32_t length, void *context);
NOTES_API NotesStatus NotesEnumerateRecords(NotesBlockRef value, uint32_t valueLength, NotesRecordCallback callback, void *context);
NOTES_API NotesStatus NotesEnumerateFileRecords(const char *fileName, NotesRecordCallback callback, void *context);
/* Objects belong to a database and are addressed by the 32-bit id NotesAllocateObject returns;
   writes and reads move their bytes through memory handles, and NotesFreeObject releases the id. */
NOTES_API NotesStatus NotesAllocateObject(NotesHandle db, uint32_t size, uint16_t type, uint16_t privileges, uint32_t *objectId);
NOTES_API NotesStatus NotesWriteObject(NotesHandle db, uint32_t objectId, NotesHandle buffer, uint32_t offset, uint32_t length);
NOTES_API NotesStatus NotesReadObject(NotesHandle db, uint32_t objectId, uint32_t offset, uint32_t length, NotesHandle *buffer);
NOTES_API NotesStatus NotesFreeObject(NotesHandle db, uint32_t objectId);
NOTES_API NotesStatus NotesGetObjectSize(NotesHandle db, uint32_t objectId, uint16_t type, uint32_t *size);
NOTES_API NotesStatus NotesAppendFileItem(NotesHandle note, uint16_t flags, const char *name, uint16_t nameLength,
                                NotesHandle value, uint32_t valueLength, NotesBool takeOver);
NOTES_API NotesStatus NotesAttachFile(NotesHandle note, const char *itemName, uint16_t itemNameLength,
                            const char *path, const char *attachmentName, uint16_t encoding);
NOTES_API NotesStatus NotesDetachFile(NotesHandle note, NotesBlockRef item);
NOTES_API NotesStatus NotesExtractFile(NotesHandle note, NotesBlockRef item, const char *path, const void *key);
typedef NotesStatus (*NotesFileDataCallback)(const void *data, uint32_t length, void *context);
NOTES_API NotesStatus NotesReadFileData(NotesHandle note, NotesBlockRef item, const void *key, uint32_t flags,
                              NotesFileDataCallback callback, void *context);
NOTES_API NotesStatus NotesSaveObjectStorage(NotesHandle note, const char *objectName, const char *path,
                                   uint32_t flags, uint16_t overwrite, uint32_t reserved);
NOTES_API NotesStatus NotesCreateEmbeddedObject(NotesHandle note, const char *path, const char *objectName,
                                      uint16_t infoFlag, const char *fileName, const char *itemName,
                                      const void *infoData, uint16_t infoWord, NotesBool flag01,
                                      NotesBool flag04, uint32_t reserved);
NOTES_API NotesStatus NotesRemoveEmbeddedObject(NotesHandle note, const char *objectName, uint16_t flags,
                                      uint32_t reserved1, uint32_t reserved2);
NOTES_API NotesStatus NotesFindDesignNote(NotesHandle db, const char *name, uint16_t noteClass, const char *pattern, NotesNoteId *id);
NOTES_API NotesStatus NotesFindDesignNoteByTitle(NotesHandle db, const char *title, uint16_t noteClass, NotesNoteId *id);
NOTES_API NotesStatus NotesPrepareDesignNote(NotesHandle note);
NOTES_API NotesStatus NotesFinishDesignNote(NotesHandle db, NotesHandle note, uint32_t flags);
NOTES_API NotesStatus NotesDeleteProfileNote(NotesHandle db, const char *profileName, uint16_t nameLength,
                                   const char *userName, uint16_t userNameLength);
/* Besides the status, a failed compile can report its own error code and where the error lies
   (line, column, offset and length) through the trailing pointers. */
NOTES_API NotesStatus NotesCompileFormula(const char *columnName, uint16_t columnNameLength,
                                const char *text, uint16_t textLength,
                                NotesHandle *formula, uint16_t *formulaLength,
                                NotesStatus *compileError, uint16_t *errorLine, uint16_t *errorColumn,
                                uint16_t *errorOffset, uint16_t *errorLength);
NOTES_API NotesStatus NotesDecompileFormula(const void *formula, NotesBool selectionPrefix, NotesHandle *text, uint16_t *textLength);
/* A computation is started from compiled formula bytes, evaluated against notes with
   NotesEvaluateFormula, and released with NotesStopFormula. */
NOTES_API NotesStatus NotesStartFormula(uint16_t flags, const void *formula, NotesHandle *computation);
NOTES_API NotesStatus NotesEvaluateFormula(NotesHandle computation, NotesHandle note, NotesHandle *result, uint16_t *resultLength,
                                 NotesBool *noteMatches, NotesBool *shouldDelete, NotesBool *noteModified);
NOTES_API NotesStatus NotesStopFormula(NotesHandle computation);
/* Each call adds to NotesStandInViewOpens; the NotesCollection it yields is searched with
   NotesFindViewKey, read with NotesReadViewEntries, refreshed with NotesUpdateView and closed with
   NotesCloseView. */
NOTES_API NotesStatus NotesOpenView(NotesHandle viewDb, NotesHandle dataDb, NotesNoteId viewNoteId, uint32_t flags,
                          NotesHandle unreadList, NotesCollection *collection,
                          NotesHandle *viewNote, NotesUnid *viewUnid, NotesHandle *collapsed, NotesHandle *selected);
NOTES_API NotesStatus NotesFindViewKey(NotesCollection collection, const char *key, uint32_t flags,
                             NotesCollectionPosition *position, uint32_t *matchCount);
NOTES_API NotesStatus NotesReadViewEntries(NotesCollection collection, NotesCollectionPosition *position,
                                 uint16_t skipNavigator, uint32_t skipCount,
                                 uint16_t returnNavigator, uint32_t returnCount, uint32_t readMask,
                                 NotesHandle *buffer, uint16_t *bufferLength, uint32_t *reserved,
                                 uint32_t *entryCount, uint16_t *signalFlags);
NOTES_API NotesStatus NotesUpdateView(NotesCollection collection);
NOTES_API NotesStatus NotesCloseView(NotesCollection collection);
NOTES_API NotesBool   NotesFindSummaryValue(const void *summary, const char *name,
                                  const char **value, uint16_t *length, uint16_t *type);
/* NotesSearchDatabase calls it with the caller's context for each match, together with that
   match's summary, which NotesFindSummaryValue can search by item name. */
typedef NotesStatus (*NotesSearchCallback)(void *context, const void *match, const void *summary);
NOTES_API NotesStatus NotesSearchDatabase(NotesHandle db, const void *formula, const char *viewTitle, uint16_t searchFlags,
                                uint16_t noteClassMask, const NotesTime *since,
                                NotesSearchCallback callback, void *context, NotesTime *until);
NOTES_API NotesStatus NotesLookupNames(const char *server, uint16_t flags, uint16_t viewCount, const char *views,
                             uint16_t nameCount, const char *names, uint16_t itemCount, const char *items,
                             NotesHandle *result);
NOTES_API uint16_t    NotesGetLookupValue(NotesHandle result, uint16_t itemIndex, char *buffer, uint16_t size);
/* A recursion id from NotesCreateRecursionId goes into NotesRegisterHook, and the registration
   handle it returns is the one NotesDeregisterHook takes. */
NOTES_API NotesStatus NotesCreateRecursionId(uint16_t *recursionId);
NOTES_API NotesStatus NotesRegisterHook(uint16_t eventId, uint16_t when, NotesEMHandler handler,
                              uint16_t recursionId, NotesHandle *registration);
NOTES_API NotesStatus NotesDeregisterHook(NotesHandle registration);
/* Records are added one by one under the global lock. With *converter 0 the record must be a
   header (0x95) of at least 38 bytes, depth word 0 or 8 and at most 256 colours; the call then
   creates the converter and writes its handle back. A later colour or pattern table replaces the
   earlier one minus its first 6 bytes; a segment keeps only its coded data. Example: a 50-byte
   segment whose size word is 30 keeps bytes 18 to 47; a size word of 40 exceeds 50 - 18 = 32 and
   is refused. */
NOTES_API NotesStatus NotesAddBitmapRecord(NotesHandle *converter, uint16_t signature, const void *record, uint32_t length);
/* Called once per conversion with the whole GIF and 0 as the last argument, outside the global
   lock; its status becomes the result of NotesConvertBitmapToGif. */
typedef NotesStatus (*NotesGifSink)(void *context, const void *data, uint32_t length, uint32_t reserved);
/* Both uint32_t arguments are ignored. Width and height are the header words at 22 and 24, their
   product 1 to 16M pixels. A code's top two bits pick its kind: 0 copies the next (code & 0x3F)
   bytes, 3 repeats the next byte that often, 2 and 1 take a 14-bit count from the low six bits and
   the next byte. Example: 0x81 0x02 0x09 gives (1 << 8) | 2 = 258 pixels of index 9; kind 1
   repeats whole 8-pixel patterns instead. Indices past the colour table turn black; without a
   table they become grey levels. */
NOTES_API NotesStatus NotesConvertBitmapToGif(NotesHandle converter, uint32_t flags, uint32_t reserved,
                                    NotesGifSink sink, void *context);
/* Releases the converter; a handle already released or of another kind gives
   NOTES_ERR_INVALID_HANDLE. A conversion leaves the converter in place, so it can be converted
   again until this call. */
NOTES_API NotesStatus NotesFreeBitmapConverter(NotesHandle converter);
NOTES_API NotesStatus NotesStandInCreateDatabase(const char *path, const char *title);
NOTES_API NotesMessageRoutine NotesStandInSetMessageRoutine(NotesMessageRoutine routine);   /* returns the previous one */
typedef void (*NotesLogSink)(void *context, const char *line);
NOTES_API void        NotesStandInSetLogSink(NotesLogSink sink, void *context);             /* NULL: back to the file or stderr */
NOTES_API void        NotesStandInSetIniText(const char *name, const char *value);          /* overlay; NULL value removes it; both NULL: notes.ini is read again at the next lookup */
NOTES_API uint16_t    NotesStandInGetExecutableName(char *buffer, uint16_t size);
NOTES_API NotesStatus NotesStandInStartTask(const char *task);
NOTES_API void        NotesStandInStopTask(void);
NOTES_API NotesStatus NotesStandInUpdateNoteExtended(NotesHandle note, uint32_t flags);     /* NotesUpdateNote firing event 102 */
NOTES_API NotesStatus NotesStandInOpenNoteQuiet(NotesHandle db, NotesNoteId id, NotesHandle *note);  /* no hooks, no drivers */
NOTES_API NotesStatus NotesStandInSetProfile(NotesHandle note, const char *profileName, const char *userName);
/* Filled by NotesStandInMemoryStats; the first four fields pair each handle family with its locked
   share, the last three cover notes, databases and collections. */
typedef struct { uint32_t memory, lockedMemory, blocks, lockedBlocks, notes, databases, collections; } NotesStandInStats;
NOTES_API void        NotesStandInMemoryStats(NotesStandInStats *stats);
/* Calls of NotesFindItem and NotesFindNextItem since the process started:
 * tests bound the item look-ups of an operation by it. */
NOTES_API uint64_t    NotesStandInItemLookups(void);
/* Calls of NotesOpenView since the process started, for the same purpose. */
NOTES_API uint64_t    NotesStandInViewOpens(void);
/* Calls of NotesOpenNote, NotesOpenNoteWithFlags and NotesOpenNoteByUnid
 * since the process started, for the same purpose. */
NOTES_API uint64_t    NotesStandInNoteOpens(void);
/* Walks every item of an open note in item order: previous {0, 0} gives the
 * first item, 546 follows the last. name receives the item name (capacity
 * nameSize with the NUL; 256 always suffices). Used by notesdb. */
NOTES_API NotesStatus NotesStandInNextItem(NotesHandle note, NotesBlockRef previous, NotesBlockRef *item,
                                           char *name, uint16_t nameSize, uint16_t *type, uint16_t *flags,
                                           NotesBlockRef *value, uint32_t *valueLength);
/* The flags of an item of an open note that NotesFindItem, NotesFindNextItem
 * or a walk gave (item.pool the note, or 0); 546 when the note no longer
 * holds it. With NotesFindItem it answers for the items of one name what a
 * walk of every item would. */
NOTES_API NotesStatus NotesStandInItemFlags(NotesHandle note, NotesBlockRef item, uint16_t *flags);
/* The stored note with the lowest id above previous (0: the first), profile
 * and design notes included; 3080 when there is none. Used by notesdb. */
NOTES_API NotesStatus NotesStandInNextNote(NotesHandle db, NotesNoteId previous, NotesNoteId *id);

#ifdef __cplusplus
}
#endif

#endif /* NOTES_STANDIN_H */
