// Engine calls leave the process's own state as they found it, whatever
// their libraries do: the locale (how every thread of the process writes and
// reads numbers), the signal handlers, the working folder, the file mode
// mask and the environment. The HTML parser sets the locale from the
// environment when it creates a document unless it is told not to, so the
// calls run with the environment naming another locale than the process's;
// the picture library installs signal handlers unless told not to.
// labels: generate output
#include <gtest/gtest.h>
#include <notes_standin.h>

#include <locale.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "corvel/link_generators.h"
#include "corvel/memory_tracker.h"
#include "corvel/rt_chunk.h"
#include "corvel/rt_item.h"
#include "corvel/session.h"
#include "gif_resource.h"
#include "test_env.h"

extern char **environ;

namespace {

// What a program sees of its process besides its own memory.
struct ProcessState {
  std::string locale;             // every category's name
  std::string numbers;            // 1.5 written, and "1.5" read and written again
  std::vector<std::string> signals;  // each signal's handler and flags
  std::string folder;
  std::string mask;
  std::vector<std::string> environment;
};

ProcessState Now() {
  ProcessState state;
  state.locale = setlocale(LC_ALL, nullptr);
  char written[64];
  std::snprintf(written, sizeof written, "%.2f %.2f", 1.5, std::strtod("1.5", nullptr));
  state.numbers = written;
  for (int number = 1; number < NSIG; ++number) {
    struct sigaction action = {};
    if (sigaction(number, nullptr, &action) != 0) continue;
    char text[96];
    std::snprintf(text, sizeof text, "%d: %p %#x", number, reinterpret_cast<void *>(action.sa_handler),
                  static_cast<unsigned>(action.sa_flags));
    state.signals.push_back(text);
  }
  char folder[4096] = {};
  if (getcwd(folder, sizeof folder) != nullptr) state.folder = folder;
  // Read where the kernel shows it: asking umask() would change it.
  const std::string status = vortan_test::ReadFile("/proc/self/status");
  const size_t mask = status.find("Umask:");
  if (mask != std::string::npos) state.mask = status.substr(mask, status.find('\n', mask) - mask);
  for (char **entry = environ; *entry != nullptr; ++entry) state.environment.push_back(*entry);
  return state;
}

void ExpectUnchanged(const ProcessState &before, const ProcessState &after, const char *step) {
  SCOPED_TRACE(step);
  EXPECT_EQ(after.locale, before.locale);
  EXPECT_EQ(after.numbers, before.numbers);
  EXPECT_EQ(after.signals, before.signals);
  EXPECT_EQ(after.folder, before.folder);
  EXPECT_EQ(after.mask, before.mask);
  EXPECT_EQ(after.environment, before.environment);
}

// A page with what makes each library work: a picture, a table, lengths.
std::string Page() {
  const std::string base64 = vortan_test::BuiltInIconBase64();
  return "<html><body><p style='margin-left: 1.5in'>Price 1.50 <img src='data:image/gif;base64," + base64 +
         "'></p><table width='50%' border=1><tr><td style='width: 1.25in'>a</td><td>b</td></tr></table></body></html>";
}

// The engine calls of a browser save and of mail: the HTML imported, the
// item rendered as HTML and as MIME, and the MIME imported again. The state
// of the process must be the one it had before each of them.
void RunEngineCalls(const std::string &path) {
  ASSERT_EQ(NotesStandInCreateDatabase(path.c_str(), "Process state"), 0);
  NotesHandle db = 0;
  ASSERT_EQ(NotesOpenDatabase(path.c_str(), &db), 0);
  NotesHandle note = 0;
  ASSERT_EQ(NotesCreateNote(db, &note), 0);
  const std::string page = Page();
  ASSERT_EQ(NotesSetTextItem(note, "BodyWeb", page.data(), static_cast<uint16_t>(page.size())), 0);
  LSXLsiSession session;
  {
    ZarnoRTItem blank(&session);
    ASSERT_EQ(blank.CreateBackend(note, "Body", 1), 0);
    ASSERT_EQ(blank.CreateBlankRichTextItem(), 0);
    ASSERT_EQ(blank.Commit(), 0);
  }
  ZarnoRTItem item(&session);
  ASSERT_EQ(item.ConnectBackend(note, "Body", 1), 0);
  const std::vector<std::pair<const char *, std::function<void()>>> steps = {
      {"HTML import", [&] {
         EXPECT_EQ(item.ConvertFromHTMLBackend(nullptr, "BodyWeb", "CreateRTItem='Yes' Overwrite='Yes'", 0, nullptr, 0),
                   0);
         EXPECT_EQ(item.Commit(), 0);
       }},
      {"HTML rendering", [&] {
         ZarnoRTChunk *all = item.DefineChunk("Everything");
         ASSERT_NE(all, nullptr);
         char *text = all->GenerateHTML("", "HTML", nullptr, 0, nullptr, nullptr);
         ASSERT_NE(text, nullptr);
         EXPECT_NE(std::strstr(text, "Price 1.50"), nullptr) << text;
         ZarnoDeallocate(&session, text);
         delete all;
       }},
      {"MIME rendering", [&] {
         item.ConvertToMIME("Mail", nullptr, nullptr, "HTML", "Overwrite=Yes", 0, "", 0, nullptr);
         EXPECT_EQ(item.lastStatus, 0);
       }},
      {"MIME import", [&] {
         ZarnoRTItem back(&session);
         EXPECT_EQ(back.ConnectBackend(note, "Mail", 0), 0);
       }},
  };
  for (const auto &[name, step] : steps) {
    const ProcessState before = Now();
    step();
    ExpectUnchanged(before, Now(), name);
  }
  NotesCloseNote(note);
  NotesCloseDatabase(db);
}

// The process runs in one locale, its environment names another: a server
// started in a German environment that never set its locale, and a program
// that set a German locale from a neutral environment.
TEST(ProcessState, EngineCallsLeaveTheProcessAsTheyFoundIt) {
  struct Case {
    std::string process;
    std::string environment;
  };
  std::vector<Case> cases = {{"C", "C.UTF-8"}, {"C.UTF-8", "C"}};
  const std::string comma = vortan_test::CommaLocale();
  if (!comma.empty()) {
    cases.push_back({"C", comma});
    cases.push_back({comma, "C"});
  }
  const std::string startLocale = setlocale(LC_ALL, nullptr);
  const char *startEnvironment = std::getenv("LC_ALL");
  const std::string savedEnvironment = startEnvironment != nullptr ? startEnvironment : "";
  int number = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE("process locale " + c.process + ", environment LC_ALL=" + c.environment);
    ASSERT_NE(setlocale(LC_ALL, c.process.c_str()), nullptr);
    setenv("LC_ALL", c.environment.c_str(), 1);
    RunEngineCalls("state" + std::to_string(++number) + ".nsf");
  }
  setlocale(LC_ALL, startLocale.c_str());
  if (startEnvironment != nullptr) {
    setenv("LC_ALL", savedEnvironment.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  // What a decimal comma shows was not checked.
  if (comma.empty()) GTEST_SKIP() << "no locale with a decimal comma could be made (localedef is needed)";
}

}  // namespace
