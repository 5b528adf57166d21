// The artist page under the client driver with its tasks recorded: the
// reload requests and the first tree build, the tree selection against a
// browsed file, the tab clamp, the collapsed stage, the slot swap with a
// load in flight and the textures it moves; the asset panel's lock button,
// commit text, spinner and Open Folder; the header's tasks.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "oslayer/dialogs.hpp"
#include "support/client_driver.hpp"
#include "support/recording_bridge.hpp"
#include "vesk-client-ui/app/client_app.hpp"
#include "vesk-client-ui/preview/records.hpp"
#include "vesk-client-ui/ui/artist/page.hpp"
#include "vesk-client-ui/ui/artist/viewers.hpp"
#include "vesk-client-ui/ui/depot_tree.hpp"
#include "preview_fixtures.hpp"
#include "vesk-testing/files.hpp"
#include "vesk-testing/png_writer.hpp"
#include "vesk-testing/recorder.hpp"
#include "vesk-testing/temp_dir.hpp"

namespace vesk_client_ui::ui::artist {
namespace artist_page_test {

using test_support::ClientDriver;
using test_support::DriverOptions;
using test_support::RecordingBridge;

// Tests call start() themselves rather than relying on SetUp, because they differ in environment,
// headless variable and recording. With tasks recorded nothing finishes by itself: a test hands in
// results with arrive() and ends the busy state by hand.
class ArtistPageTest : public ::testing::Test {
 protected:
  // `record` false: the tasks run for real.
  void start(oslayer::env::VariableMap extra = {}, bool headless_variable = true, bool record = true) {
    // The old driver goes first, so two never share the same home folder.
    driver_.reset();
    auto made = ClientDriver::make(home_.path(), {}, std::move(extra),
                                   DriverOptions{.record_tasks = record, .headless_variable = headless_variable});
    ASSERT_TRUE(made.has_value()) << made.error();
    driver_ = std::move(*made);
    root_ = home_.path() / "game";
    std::filesystem::create_directories(root_ / "art");
    // The workspace and its status are set straight on the app, with no task behind them. "ana" is
    // the user the lock tests compare owners with.
    app().workspace_root = root_.string();
    commands::WorkspaceStatusView status;
    status.username = "ana";
    status.branch_path = "main";
    app().status = std::move(status);
    app().artist_mode = true;
    // Folders are remembered by the hash of their path without the leading slash. With this one
    // open, files under `/art` get rows without a click.
    app().assets_expanded.insert(ui::depot_tree::fnv1a64("art"));
  }
  void TearDown() override { driver_.reset(); }

  app::ClientApp& app() { return driver_->app(); }
  ClientDriver& driver() { return *driver_; }
  RecordingBridge& bridge() { return *driver_->bridge(); }  // with tasks recorded
  void frames(int n = 2) {
    for (int i = 0; i < n; ++i) driver().step();
  }

  // Replaces the depot listing and its index together. The index is written before the row is
  // pushed, when the size is still the new row's position, and before the path is moved out of the
  // entry.
  void listing(std::vector<std::pair<std::string, std::string>> entries) {
    app().depot_entries.clear();
    app().depot_index.clear();
    for (auto& [path, kind] : entries) {
      app().depot_index[path] = app().depot_entries.size();
      commands::DepotRow row;
      row.path = std::move(path);
      row.kind = std::move(kind);
      app().depot_entries.push_back(std::move(row));
    }
  }
  // Selects the tree row of this depot path, as a click would.
  void select_row(std::string_view depot_path) {
    const std::vector<std::string> paths = app().assets_tree.row_paths();
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (paths[i] == depot_path) {
        // Replaces the whole selection with this single key. The page reacts on the next frame,
        // not here.
        app().assets_list.selected_keys.assign(1, app().assets_rows[i].key);
        return;
      }
    }
    ADD_FAILURE() << "no row " << depot_path;
  }
  // Counts the preview loads recorded for exactly this path, on either side, since the bridge was
  // last cleared.
  std::size_t loads(std::string_view path) {
    std::size_t n = 0;
    for (const auto& t : bridge().tasks()) {
      if (t.name != "task_load_preview") continue;
      for (const auto& [k, v] : t.args) n += k == "path" && v == path;
    }
    return n;
  }
  // A loaded picture for a side, handed to the frame as the preview task would.
  void arrive(const std::string& path, bool primary, std::uint64_t size = 64) {
    auto loaded = std::make_unique<preview::AssetPreview>();
    loaded->path = path;
    loaded->requested_path = path;
    loaded->kind = "image";
    loaded->extension = "png";
    loaded->size_bytes = size;
    loaded->image = preview::PreviewImage{std::vector<std::uint8_t>(4 * 4 * 4, 90), 4, 4};
    app().pending_previews.emplace_back(std::move(loaded), primary);
  }
  std::string in_root(std::string_view relative) { return (root_ / relative).string(); }

  vesk_testing::TempDir home_{"vesk-artist-page"};
  std::filesystem::path root_;
  std::unique_ptr<ClientDriver> driver_;
};

// An empty row list is built on its own when no search is set, and three spaces must count as no
// search.
TEST_F(ArtistPageTest, TheFirstTreeBuildTakesABlankSearchAsEmpty) {
  start();
  listing({{"/art", "dir"}, {"/art/hero.png", "file"}});
  app().assets_filter_input.set_text("   ");
  frames(1);
  EXPECT_FALSE(app().assets_rows.empty());

  // A kind filter is a choice of the user's: no build behind it.
  app().assets_rows.clear();
  app().assets_kind_filter = 1;
  frames(1);
  EXPECT_TRUE(app().assets_rows.empty());
  EXPECT_TRUE(driver().snapshot_has_text("No matching assets"));
}

TEST_F(ArtistPageTest, TreeRowsBecomeTheAssetOnlyWhenSelectedAnew) {
  start();
  listing({{"///a.png", "file"}, {"/art", "dir"}, {"/art/hero.png", "file"}, {"/art/tree.obj", "file"}});
  frames(1);
  select_row("///a.png");
  // Two frames on purpose: the second one sees the same selection and must not ask for the load
  // again.
  frames(2);
  EXPECT_EQ(app().preview_path_a, in_root("a.png")) << "every leading / stripped";
  EXPECT_EQ(loads(in_root("a.png")), 1u) << "the same row again does not reload";

  // A folder row, and a key that left the rows, change nothing.
  select_row("/art");
  frames(1);
  app().assets_list.selected_keys.assign(1, 0xDEADBEEFull);
  frames(1);
  EXPECT_EQ(app().preview_path_a, in_root("a.png"));

  // A file chosen with Browse stays over an unchanged tree selection.
  select_row("/art/hero.png");
  frames(1);
  ASSERT_EQ(app().preview_path_a, in_root("art/hero.png"));
  // Outside the workspace, so no tree row could have led to it.
  const std::string browsed = (home_.path() / "elsewhere.png").string();
  app().preview_path_a = browsed;
  // Path and flag together stand in for a browse. Over three frames the flag must lead to one
  // load, and the row still selected in the tree must not take the path back.
  app().reload_a = true;
  frames(3);
  EXPECT_EQ(app().preview_path_a, browsed);
  EXPECT_EQ(loads(browsed), 1u);
  // A newly selected row replaces it.
  select_row("/art/tree.obj");
  frames(1);
  EXPECT_EQ(app().preview_path_a, in_root("art/tree.obj"));
}

TEST_F(ArtistPageTest, BrowseTakesThePickersAnswerEvenWhenChosenTwice) {
  start({}, /*headless_variable=*/false);
  listing({{"/art/hero.png", "file"}});
  frames(1);
  select_row("/art/hero.png");
  frames(2);
  const std::filesystem::path picked = root_ / "art" / "other.png";
  // One answer is used per click, in order: the file, the same file again, and an empty answer for
  // a cancelled dialog.
  oslayer::dialogs::script_answers({{picked}, {picked}, {}});
  ASSERT_TRUE(driver().click("Browse..."));
  frames(2);
  EXPECT_EQ(app().preview_path_a, picked.string()) << "kept over the unchanged tree selection";
  ASSERT_TRUE(driver().click("Browse..."));
  frames(1);
  // The path does not change on the second pick, so a reload that went by a changed path alone
  // would leave this at 1.
  EXPECT_EQ(loads(picked.string()), 2u) << "the same file chosen again loads again";
  ASSERT_TRUE(driver().click("Browse..."));  // cancelled
  frames(1);
  EXPECT_EQ(app().preview_path_a, picked.string());
}

// The frame that meets 7 still draws the image stage while it stores 4, the last tab. Only the
// next frame draws that tab, which is why the two texts are looked for one frame apart.
TEST_F(ArtistPageTest, TabsPastTheLastShowTheImageStageAndClamp) {
  start();
  app().artist_view_mode = 7;
  frames(1);
  EXPECT_EQ(app().artist_view_mode, 4);
  EXPECT_TRUE(driver().snapshot_has_text("Select a Studio Asset"));
  frames(1);
  EXPECT_TRUE(driver().snapshot_has_text("No asset selected")) << "the properties tab from then on";
}

// Loads are started and results taken in even when the stage is not drawn; otherwise a collapsed
// stage would leave its reload flags standing.
TEST_F(ArtistPageTest, ACollapsedStageStillStartsLoadsAndStalePreviewsAreDropped) {
  start();
  app().artist_browser.collapsed = true;
  app().preview_path_a = in_root("art/hero.png");
  app().reload_a = true;
  app().preview_path_b = in_root("art/b.png");
  app().reload_b = true;
  frames(2);
  EXPECT_EQ(loads(in_root("art/hero.png")), 1u);
  EXPECT_EQ(loads(in_root("art/b.png")), 1u);
  EXPECT_FALSE(app().reload_a || app().reload_b);
  EXPECT_EQ(driver().find("Preview"), nullptr) << "no tab bar while collapsed";

  // Side A wants hero.png, so this late result of an earlier choice must not fill the slot.
  arrive(in_root("art/old.png"), true);
  frames(1);
  EXPECT_FALSE(app().preview_a.has_preview()) << "a result for another path is dropped";
  arrive(in_root("art/hero.png"), true);
  frames(1);
  EXPECT_TRUE(app().preview_a.has_preview());
}

TEST_F(ArtistPageTest, ASwapRequestsAMovedSlotStillLoadingOnceMore) {
  start();
  app().preview_path_a = in_root("a.png");
  app().reload_a = true;
  frames(1);
  arrive(in_root("a.png"), true);
  // B's request is set before the next frame, so that one frame both takes in A's picture and
  // starts B's load. That leaves one slot filled and one loading for the swap.
  app().preview_path_b = in_root("b.png");
  app().reload_b = true;
  frames(1);
  ASSERT_TRUE(app().preview_b.loading);
  ASSERT_EQ(loads(in_root("b.png")), 1u);

  app().artist_view_mode = 1;
  frames(1);
  ASSERT_TRUE(driver().click("Swap A \xE2\x86\x94 B"));
  EXPECT_EQ(app().preview_path_a, in_root("b.png"));
  EXPECT_EQ(app().preview_path_b, in_root("a.png"));
  // The request in flight was made for side B, and its result would come back to that side. The
  // path now belongs to A, so it needs a request of its own.
  EXPECT_EQ(loads(in_root("b.png")), 2u) << "the moved slot is requested again";
  EXPECT_EQ(loads(in_root("a.png")), 1u) << "a loaded slot is not";
  EXPECT_TRUE(app().preview_b.has_preview());

  // The result that was in flight for B does not land in A's slot twice;
  // the new request's result fills it.
  arrive(in_root("b.png"), false);
  frames(1);
  EXPECT_EQ(app().preview_b.path, in_root("a.png"));
  arrive(in_root("b.png"), true);
  frames(1);
  EXPECT_FALSE(app().preview_a.loading);
  EXPECT_EQ(app().preview_a.path, in_root("b.png"));
}

// Of 200 rounds, all load A and 133 load B, which is 333 pictures in all. Only the two in the
// slots at the end may still have a texture.
TEST_F(ArtistPageTest, LoadsAndSwapsKeepOneTexturePerFilledSlot) {
  start();
  frames(1);
  // Counted after a first frame, so textures the page makes for itself belong to the baseline.
  const std::size_t before = driver().runner().images().standalone().size();
  for (int i = 0; i < 200; ++i) {
    const std::string a = in_root("a" + std::to_string(i) + ".png");
    const std::string b = in_root("b" + std::to_string(i) + ".png");
    app().preview_path_a = a;
    arrive(a, true);
    // B gets nothing new in rounds 0, 3, 6 and so on. Round 0 thus swaps a filled slot with an
    // empty one, and the others move an older picture back and forth.
    if (i % 3 != 0) {
      app().preview_path_b = b;
      arrive(b, false);
    }
    frames(1);
    // Called directly instead of through the button, so each swap comes right after the frame that
    // took the pictures in.
    swap_compare_slots(app());
  }
  std::size_t filled = 0;
  for (const auto* slot : {&app().preview_a, &app().preview_b}) filled += slot->texture.has_value();
  EXPECT_EQ(filled, 2u);
  EXPECT_EQ(driver().runner().images().standalone().size(), before + filled);
  // The slots must not share a texture, which the counts above would not show by themselves.
  EXPECT_NE(app().preview_a.texture->id, app().preview_b.texture->id);
}

// The first lines check the bare rule: 0 without an owner, 1 for the user's own lock, 2 for
// someone else's. An empty user name never matches, so even "ana" gives 2. The rest follows the
// same rule through the page.
TEST_F(ArtistPageTest, TheLockButtonFollowsTheOwner) {
  EXPECT_EQ(lock_button_kind(std::nullopt, "ana"), 0);
  EXPECT_EQ(lock_button_kind(std::string("ANA"), "ana"), 1) << "ASCII case does not count";
  EXPECT_EQ(lock_button_kind(std::string("bob"), "ana"), 2);
  EXPECT_EQ(lock_button_kind(std::string("ana"), ""), 2) << "no status: every owner is someone else";

  start();
  listing({{"/art/hero.png", "file"}});
  app().depot_entries.edit()[0].lock_owner = "Ana";
  app().preview_path_a = in_root("art/hero.png");
  frames(2);
  EXPECT_NE(driver().find("Unlock"), nullptr);
  EXPECT_TRUE(driver().snapshot_has_text("Locked by Ana"));
  ASSERT_TRUE(driver().click("Unlock"));
  const app::TaskRecord* unlock = bridge().last("task_artist_unlock");
  ASSERT_NE(unlock, nullptr);
  // Arguments are recorded in order, and the second one holds the file's path.
  EXPECT_EQ(unlock->args[1].second, in_root("art/hero.png"));

  // The owner stays "Ana", but with no user name to match it the lock counts as someone else's and
  // the button changes.
  app().status->username.clear();
  app().signed_in_override = true;  // still past sign-in without a user name
  app().end_busy();
  frames(2);
  EXPECT_TRUE(driver().snapshot_has_text("Watch Lock"));
  EXPECT_FALSE(driver().snapshot_has_text("Unlock"));
}

TEST_F(ArtistPageTest, CommitFillsABlankMessageAndTheSpinnerCoversAnOldPreview) {
  start();
  // Ends in a slash, so there is no file name to show and the panel falls back to its text for no
  // asset. The commit message is built from that same text.
  app().preview_path_a = root_.string() + "/";
  frames(2);
  EXPECT_TRUE(driver().snapshot_has_text("No Asset Selected"));
  ASSERT_TRUE(driver().click("Commit..."));
  EXPECT_EQ(app().commit_all_message_input.buffer.text(), "Update asset No Asset Selected");
  EXPECT_TRUE(app().commit_all_modal_open);
  app().commit_all_modal_open = false;
  // A message the user has already typed must survive the button; only a blank one is filled in.
  app().commit_all_message_input.set_text("Hero retouch");
  frames(1);
  ASSERT_TRUE(driver().click("Commit..."));
  EXPECT_EQ(app().commit_all_message_input.buffer.text(), "Hero retouch");

  app().commit_all_modal_open = false;
  // Set without any picture, since the line under the name needs just the kind and the size: 2048
  // bytes read as 2.0 KiB.
  app().preview_a.kind = "image";
  app().preview_a.size_bytes = 2048;
  frames(1);
  EXPECT_TRUE(driver().snapshot_has_text("image \xC2\xB7 2.0 KiB"));
  // The old kind and size are still in the slot, yet must not be shown as if they belonged to the
  // asset being loaded.
  app().preview_a.loading = true;
  frames(1);
  EXPECT_FALSE(driver().snapshot_has_text("image \xC2\xB7 2.0 KiB"));
  EXPECT_GE(driver().frame_nodes_of_kind(welmo_core::context::WidgetKind::Spinner), 1u);
}

TEST_F(ArtistPageTest, HeaderActionsRecordTheirTasks) {
  start();
  frames(2);
  ASSERT_TRUE(driver().click("Shelve"));
  const app::TaskRecord* shelf = bridge().last("task_artist_wip_shelf");
  ASSERT_NE(shelf, nullptr);
  EXPECT_EQ(shelf->args[0].second, root_.string());
  // The shelf is made with the local edits kept, so shelving does not take work out of the folder.
  EXPECT_EQ(shelf->args[1], (std::pair<std::string, std::string>{"keep_local_edits", "true"}));
  EXPECT_TRUE(app().busy);

  // The recorded task never runs, so nothing else would end the busy state that the click began.
  app().end_busy();
  bridge().clear();
  frames(1);
  ASSERT_TRUE(driver().click("Get Latest"));
  EXPECT_FALSE(bridge().tasks().empty());

  app().end_busy();
  frames(1);
  // Revert only opens the question here; the test closes it unanswered before going on.
  ASSERT_TRUE(driver().click("Revert"));
  frames(1);
  EXPECT_TRUE(app().confirm_revert_all_open);
  EXPECT_TRUE(driver().snapshot_has_text("Revert All Changes?"));

  app().confirm_revert_all_open = false;
  frames(1);
  ASSERT_TRUE(driver().click("Depot Browser"));
  EXPECT_FALSE(app().artist_mode);
  EXPECT_EQ(app().page, 3);
}

TEST_F(ArtistPageTest, OpenFolderReachesTheFileManagerAndReportsItsFailure) {
  // A recorder named `explorer` is put in a folder of its own, and PATH is set to that folder
  // alone, so the lookup can find no other program. It must be written before start(), which hands
  // the variable over.
  const std::filesystem::path bin = home_.path() / "bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path record = home_.path() / "explorer.args";
  vesk_testing::write_recorder(bin / "explorer", record);
  start({{"PATH", bin.string()}});
  const std::string hero = in_root("art/hero.png");
  vesk_testing::write_file(hero, "png");
  app().preview_path_a = hero;
  frames(2);
  ASSERT_TRUE(driver().click("Open Folder"));
  // The recorder runs as a process of its own, so its output has to be waited for.
  const std::optional<std::string> args = vesk_testing::wait_record(record);
  ASSERT_TRUE(args.has_value());
  // One line, so the switch and the path are passed as a single argument.
  EXPECT_EQ(*args, "/select," + hero + "\n");

  // Never created, so the click must end in a notice that names the path.
  app().preview_path_a = in_root("art/gone.png");
  frames(1);
  ASSERT_TRUE(driver().click("Open Folder"));
  ASSERT_FALSE(app().notifications.items.empty());
  EXPECT_NE(app().notifications.items.back().text.find("Path does not exist: " + in_root("art/gone.png")),
            std::string::npos)
      << app().notifications.items.back().text;
}

// A picture of the page per kind of asset, loaded for real: one PNG each in
// the test's build folder, by eye; each must hold more than one colour.
TEST_F(ArtistPageTest, ScreenshotsOfAPictureAMeshAndASound) {
  // With recording off the loads run for real, and bridge() must not be used in this test.
  start({}, true, /*record=*/false);

  namespace px = preview_fixtures;
  // Four bytes per pixel. The largest values are 95 * 2 = 190 and 63 * 4 = 252, so no channel
  // wraps around within the picture.
  px::Buffer gradient;
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 96; ++x)
      gradient.insert(gradient.end(), {static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 4), 160, 255});
  vesk_testing::write_file(root_ / "art" / "hero.png", px::png_rgba(96, 64, gradient));
  // A cube of eight corners and six four-sided faces; OBJ counts its vertices from 1.
  vesk_testing::write_file(root_ / "art" / "crate.obj",
                           "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
                           "f 1 2 3 4\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n");
  px::Buffer samples;
  for (int i = 0; i < 8000; ++i) {
    // The loudness climbs from zero over 2000 samples and then starts again, giving four ramps in
    // the 8000 samples. The peak stays below 12000, well inside 16 bits.
    const auto v = static_cast<std::int16_t>(12000.0 * std::sin(i * 0.05) * (i % 2000) / 2000.0);
    // The cast keeps the bit pattern of negative samples.
    px::put_le16(samples, static_cast<std::uint16_t>(v));
  }
  vesk_testing::write_file(root_ / "art" / "hit.wav",
                           px::wav_file({px::wav_fmt(1, 1, 8000, 16), px::wav_chunk("data", samples)}));

  // The tab is what the page should choose by itself once an asset of that kind has loaded; the
  // test never sets it.
  const struct {
    const char* file;
    const char* kind;
    std::uint8_t tab;
  } shots[] = {{"hero.png", "image", 0}, {"crate.obj", "3d", 2}, {"hit.wav", "audio", 3}};
  for (const auto& shot : shots) {
    SCOPED_TRACE(shot.file);
    app().preview_path_a = (root_ / "art" / shot.file).string();
    app().reload_a = true;
    // Waits for the kind as well as the end of loading. Each shot has a different kind, so the
    // previous asset still in the slot cannot pass for the new one.
    ASSERT_TRUE(driver().step_until([&] { return app().preview_a.kind == shot.kind && !app().preview_a.loading; }));
    EXPECT_EQ(app().artist_view_mode, shot.tab);
    // A few more frames, so the picture taken below shows the loaded asset and not the moment it
    // arrived.
    frames(3);
    const auto pixels = driver().cpu_pixels();
    ASSERT_TRUE(pixels.has_value());
    const auto [w, h] = driver().cpu_extent();
    bool varied = false;
    // Compares the three colour bytes of each pixel with those of the first, leaving alpha out,
    // and stops at the first difference. A blank page would keep `varied` false.
    for (std::size_t i = 4; i + 4 <= pixels->size() && !varied; i += 4)
      varied = !std::equal(pixels->begin() + i, pixels->begin() + i + 3, pixels->begin());
    EXPECT_TRUE(varied);
    using namespace vesk_testing::png_writer;
    // Bit depth 8 and colour type 6 mean RGBA with one byte per channel, so a row is w * 4 bytes.
    const Buffer file = png({ihdr(w, h, 8, 6), chunk("IDAT", zlib(unfiltered_scanlines(*pixels, w * 4))), iend()});
    std::ofstream(std::filesystem::path(VESK_TEST_BINARY_DIR) / fmt::format("artist-tour-{}.png", shot.kind),
                  std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
}

}  // namespace artist_page_test
}  // namespace vesk_client_ui::ui::artist
