// The preview load through the bridge: the slot flag comes back as it was
// captured, and a job that fails as a whole still answers with a preview.

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "oslayer/fault.hpp"
#include "vesk-client-ui/ui/preview_task.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::ui {
namespace ui_preview_task_test {

using oslayer::fault::Op;
using oslayer::fault::Script;

// Loads previews through a real bridge and checks the PreviewLoaded event that comes back.
// loaded() spawns the task and polls until one event arrives or 30 seconds pass, and write() makes
// the files to preview in a temporary folder that each test gets for itself.
class PreviewTaskTest : public ::testing::Test {
 protected:
  event::PreviewLoaded loaded(std::string path, std::optional<std::string> root, bool is_primary) {
    bridge_.spawn(task_load_preview(bridge_.runtime(), std::move(path), std::move(root), is_primary));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      auto events = bridge_.drain();
      if (!events.empty()) {
        EXPECT_EQ(events.size(), 1u);
        // An event of another type is reported by its variant index, and an empty PreviewLoaded is
        // returned, which the caller's check on preview then stops at.
        if (auto* e = std::get_if<event::PreviewLoaded>(&events.front())) return std::move(*e);
        ADD_FAILURE() << "event " << events.front().index();
        return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "no event";
    return {};
  }

  std::string write(const std::string& name, const std::string& bytes) {
    const auto p = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // the path is returned. Binary mode keeps "\n" as it is on every platform.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

  vesk_testing::TempDir dir_{"vesk-preview-task"};
  ClientBridge bridge_ = std::move(*ClientBridge::make([](std::uintptr_t) {}));
};

TEST_F(PreviewTaskTest, TheLoadersPreviewReachesTheSlotThatAsked) {
  const auto path = write("notes.md", "# Notes\nline two\n");
  for (const bool primary : {true, false}) {
    SCOPED_TRACE(primary ? "slot A" : "slot B");
    auto e = loaded(path, dir_.path().string(), primary);
    EXPECT_EQ(e.side, primary);
    ASSERT_TRUE(e.preview);
    EXPECT_EQ(e.preview->kind, "text");
    EXPECT_EQ(e.preview->requested_path, path);
    EXPECT_EQ(e.preview->text, std::optional<std::string>("# Notes\nline two\n"));
    EXPECT_FALSE(e.preview->error);
  }
  {
    SCOPED_TRACE("a loader's failure is the preview's error, not the task's");
    // The file does not exist, yet the kind is still "image", so it follows from the name and not
    // from the content.
    auto e = loaded((dir_ / "missing.png").string(), std::nullopt, false);
    ASSERT_TRUE(e.preview);
    EXPECT_EQ(e.preview->kind, "image");
    EXPECT_TRUE(e.preview->error);
  }
}

TEST_F(PreviewTaskTest, AJobThatFailsAsAWholeAnswersWithTheBinaryPreview) {
  const auto path = write("readme.txt", "hello");
  oslayer::fault::Guard faults;
  // The fault throws when readme.txt is opened, so the job ends by exception rather than with a
  // loader's error.
  oslayer::fault::arm(Op::Open, Script().raise("decoder out of memory").on_path("readme.txt"));
  auto e = loaded(path, std::nullopt, false);
  EXPECT_FALSE(e.side);
  ASSERT_TRUE(e.preview);
  EXPECT_EQ(e.preview->kind, "binary");
  EXPECT_EQ(e.preview->path, path);
  EXPECT_EQ(e.preview->requested_path, path);
  // The file has five bytes, but the fallback preview reports 0 and no text, since nothing was
  // read.
  EXPECT_EQ(e.preview->size_bytes, 0u);
  EXPECT_FALSE(e.preview->text);
  EXPECT_EQ(e.preview->error, std::optional<std::string>("Media decode worker failed: decoder out of memory"));
}

}  // namespace ui_preview_task_test
}  // namespace vesk_client_ui::ui
