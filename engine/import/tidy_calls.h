// The HTML parser's functions, from the library opened when the first
// document is parsed (see foundation/lazy_library.h). Include this header
// instead of the parser's own; call LoadTidy() before any of them.
#pragma once

#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#define CORVEL_TIDY_CALLS(X)                                                                                       \
  X(tidyAttrFirst) X(tidyAttrGetId) X(tidyAttrName) X(tidyAttrNext) X(tidyAttrValue) X(tidyBufClear)              \
  X(tidyBufFree) X(tidyBufInitWithAllocator) X(tidyCleanAndRepair) X(tidyCreateWithAllocator)                     \
  X(tidyDiscardElement) X(tidyErrorCount) X(tidyGetAppData) X(tidyGetChild) X(tidyGetNext) X(tidyGetRoot)         \
  X(tidyInitSink) X(tidyInitSource) X(tidyNodeGetId) X(tidyNodeGetName) X(tidyNodeGetType) X(tidyNodeGetValue)    \
  X(tidyOptResetAllToDefault) X(tidyOptSetBool) X(tidyOptSetInt) X(tidyParseSource) X(tidyRelease)                \
  X(tidySetAppData) X(tidySetErrorSink) X(tidySetInCharEncoding) X(tidySetLanguage) X(tidySetReportFilter)        \
  X(tidyWarningCount)

namespace corvel {

struct TidyCalls {
#define CORVEL_TIDY_SLOT(name) decltype(&::name) name##_;
  CORVEL_TIDY_CALLS(CORVEL_TIDY_SLOT)
#undef CORVEL_TIDY_SLOT
};
extern TidyCalls g_tidyCalls;

// Opens the parser's library on the first call; false (logged once) when it
// cannot be, and then on every call. The library is told its message
// language before any document is created: otherwise each document it
// creates sets the whole process's locale from the environment
// (setlocale(LC_ALL, "")), under every other thread's number formatting.
bool LoadTidy();

}  // namespace corvel

#define tidyAttrFirst corvel::g_tidyCalls.tidyAttrFirst_
#define tidyAttrGetId corvel::g_tidyCalls.tidyAttrGetId_
#define tidyAttrName corvel::g_tidyCalls.tidyAttrName_
#define tidyAttrNext corvel::g_tidyCalls.tidyAttrNext_
#define tidyAttrValue corvel::g_tidyCalls.tidyAttrValue_
#define tidyBufClear corvel::g_tidyCalls.tidyBufClear_
#define tidyBufFree corvel::g_tidyCalls.tidyBufFree_
#define tidyBufInitWithAllocator corvel::g_tidyCalls.tidyBufInitWithAllocator_
#define tidyCleanAndRepair corvel::g_tidyCalls.tidyCleanAndRepair_
#define tidyCreateWithAllocator corvel::g_tidyCalls.tidyCreateWithAllocator_
#define tidyDiscardElement corvel::g_tidyCalls.tidyDiscardElement_
#define tidyErrorCount corvel::g_tidyCalls.tidyErrorCount_
#define tidyGetAppData corvel::g_tidyCalls.tidyGetAppData_
#define tidyGetChild corvel::g_tidyCalls.tidyGetChild_
#define tidyGetNext corvel::g_tidyCalls.tidyGetNext_
#define tidyGetRoot corvel::g_tidyCalls.tidyGetRoot_
#define tidyInitSink corvel::g_tidyCalls.tidyInitSink_
#define tidyInitSource corvel::g_tidyCalls.tidyInitSource_
#define tidyNodeGetId corvel::g_tidyCalls.tidyNodeGetId_
#define tidyNodeGetName corvel::g_tidyCalls.tidyNodeGetName_
#define tidyNodeGetType corvel::g_tidyCalls.tidyNodeGetType_
#define tidyNodeGetValue corvel::g_tidyCalls.tidyNodeGetValue_
#define tidyOptResetAllToDefault corvel::g_tidyCalls.tidyOptResetAllToDefault_
#define tidyOptSetBool corvel::g_tidyCalls.tidyOptSetBool_
#define tidyOptSetInt corvel::g_tidyCalls.tidyOptSetInt_
#define tidyParseSource corvel::g_tidyCalls.tidyParseSource_
#define tidyRelease corvel::g_tidyCalls.tidyRelease_
#define tidySetAppData corvel::g_tidyCalls.tidySetAppData_
#define tidySetErrorSink corvel::g_tidyCalls.tidySetErrorSink_
#define tidySetInCharEncoding corvel::g_tidyCalls.tidySetInCharEncoding_
#define tidySetLanguage corvel::g_tidyCalls.tidySetLanguage_
#define tidySetReportFilter corvel::g_tidyCalls.tidySetReportFilter_
#define tidyWarningCount corvel::g_tidyCalls.tidyWarningCount_
