// The picture library is mapped once per process and keeps its set-up and
// caches for all of it, while a process may hold several copies of the
// engine: this program's own and the ones inside both host libraries,
// loaded as the platform loads them. Every copy must take the process's one
// lock around its calls into the library: a picture call through any copy
// waits while another copy is inside the library, or while the lock is held.
// labels: concurrent hosts pictures process_locks
// libs: PkgConfig::MAGICKCORE
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corvel/pictures.h"
#include "generate/magick_calls.h"
#include "process_locks/process_locks.h"
#include "test_env.h"

namespace {

using WebPicture = bool (*)(const uint8_t *, size_t, std::string *, uint16_t *, corvel::PictureBudget *);

// A host library's copy of WebPictureData, found by its exported name; the
// library stays loaded until the process ends.
WebPicture WebPictureOf(const char *library) {
  const std::string path = vortan_test::BinaryDir() + "/" + library;
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    ADD_FAILURE() << library << " cannot be loaded: " << dlerror();
    return nullptr;
  }
  // corvel::WebPictureData(const uint8_t *, size_t, std::string *, uint16_t *, PictureBudget *)
  void *symbol = dlsym(handle,
                       "_ZN6corvel14WebPictureDataEPKhmPNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEPtPNS_"
                       "13PictureBudgetE");
  if (symbol == nullptr) ADD_FAILURE() << library << " exports no WebPictureData: " << dlerror();
  return reinterpret_cast<WebPicture>(symbol);
}

// A GIF of 7 x 5 red pixels: the picture library decodes it to check it.
const std::string kRedGif(
    "GIF89a\x07\x00\x05\x00\xf0\x00\x00\xff\x00\x00\x00\x00\x00\x21\xf9\x04\x00\x00\x00\x00\x00\x2c\x00\x00\x00\x00"
    "\x07\x00\x05\x00\x00\x02\x05\x84\x8f\xa9\xbb\x05\x00\x3b",
    46);

// Converts the GIF through one copy on a thread of its own.
std::future<bool> ConvertInThread(WebPicture copy) {
  return std::async(std::launch::async, [copy] {
    std::string out;
    uint16_t type = 0;
    return copy(reinterpret_cast<const uint8_t *>(kRedGif.data()), kRedGif.size(), &out, &type, nullptr) &&
           type == corvel::kImageTypeGif;
  });
}

bool Returned(const std::future<bool> &call) {
  return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Long enough for a call that is not held back to return on a loaded
// machine; a call that is held back shows the same whatever the wait.
constexpr auto kHeldBack = std::chrono::milliseconds(300);
// Generous: the call only has to get the lock and decode seven pixels.
constexpr auto kDeadline = std::chrono::seconds(60);

// While it lives, the next decode of this program's copy stops inside the
// picture library, under its copy's lock, until Open().
class DecoderGate {
 public:
  DecoderGate() {
    decode_ = corvel::g_magickCalls.BlobToImage_;
    current_ = this;
    corvel::g_magickCalls.BlobToImage_ = &Gated;
  }
  // Opens the gate, and once a decode it held has left it, takes it away.
  ~DecoderGate() {
    Open();
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return !arrived_ || left_; });
    }
    corvel::g_magickCalls.BlobToImage_ = decode_;
    current_ = nullptr;
  }
  bool AwaitArrival() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kDeadline, [&] { return arrived_; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }

 private:
  static Image *Gated(const ImageInfo *info, const void *blob, const size_t length, ExceptionInfo *exception) {
    DecoderGate *gate = current_;
    const auto decode = gate->decode_;
    {
      std::unique_lock<std::mutex> lock(gate->mutex_);
      gate->arrived_ = true;
      gate->changed_.notify_all();
      gate->changed_.wait(lock, [&] { return gate->open_; });
      gate->left_ = true;
      gate->changed_.notify_all();
    }
    return decode(info, blob, length, exception);
  }
  static inline DecoderGate *current_ = nullptr;
  decltype(corvel::MagickCalls::BlobToImage_) decode_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool arrived_ = false;
  bool open_ = false;
  bool left_ = false;
};

class PictureLockCopies : public ::testing::Test {
 protected:
  void SetUp() override {
    copies = {&corvel::WebPictureData, WebPictureOf("libvortanem.so"), WebPictureOf("libvortanapi.so")};
    for (WebPicture copy : copies) ASSERT_NE(copy, nullptr);
    ASSERT_NE(copies[1], copies[0]) << "the host library's conversion is this program's";
    ASSERT_NE(copies[2], copies[1]) << "the two host libraries share one conversion";
    // Each copy sets the library up on its first call.
    for (WebPicture copy : copies) {
      std::future<bool> alone = ConvertInThread(copy);
      ASSERT_EQ(alone.wait_for(kDeadline), std::future_status::ready);
      const bool converted = alone.get();
      if (!converted && corvel::PictureLibraryMissing()) GTEST_SKIP() << "the picture library is not installed";
      ASSERT_TRUE(converted);
    }
  }

  std::vector<WebPicture> copies;
  const char *names[3] = {"this program's copy", "vortanem's copy", "vortanapi's copy"};
};

TEST_F(PictureLockCopies, ACallThroughAHostLibraryWaitsWhileThisProgramsCopyDecodes) {
  std::future<bool> held;
  std::vector<std::future<bool>> waiting;
  {
    DecoderGate gate;
    held = ConvertInThread(copies[0]);
    ASSERT_TRUE(gate.AwaitArrival()) << "this program's copy never reached the decoder";
    for (size_t c = 1; c < copies.size(); ++c) waiting.push_back(ConvertInThread(copies[c]));
    std::this_thread::sleep_for(kHeldBack);
    for (size_t c = 1; c < copies.size(); ++c) {
      EXPECT_FALSE(Returned(waiting[c - 1]))
          << names[c] << " called the picture library while this program's copy was inside it";
    }
  }
  EXPECT_EQ(held.wait_for(kDeadline), std::future_status::ready);
  EXPECT_TRUE(held.get());
  for (size_t c = 1; c < copies.size(); ++c) {
    ASSERT_EQ(waiting[c - 1].wait_for(kDeadline), std::future_status::ready) << names[c];
    EXPECT_TRUE(waiting[c - 1].get()) << names[c];
  }
}

TEST_F(PictureLockCopies, EveryCopyWaitsForTheProcesssLock) {
  for (size_t c = 0; c < copies.size(); ++c) {
    SCOPED_TRACE(names[c]);
    std::future<bool> call;
    {
      std::lock_guard<std::mutex> hold(corvel::PictureLibraryLock());
      call = ConvertInThread(copies[c]);
      std::this_thread::sleep_for(kHeldBack);
      EXPECT_FALSE(Returned(call)) << "the call did not wait for the process's lock";
    }
    ASSERT_EQ(call.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(call.get());
  }
}

}  // namespace
