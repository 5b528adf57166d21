// The status scan and the untracked listing checked against `git status` on
// the same tree. git tracks what the workspace state tracks and reads the same
// ignore lines from .git/info/exclude (so no .gitignore sits in the tree). Its
// index is dated before every file and never rewritten (GIT_OPTIONAL_LOCKS=0),
// so git compares the content of every tracked file on each run, which makes
// it an oracle whatever the time stamps say.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "vesk-client/workspace/status.hpp"
#include "vesk-testing/splitmix.hpp"
#include "workspace_status_support.hpp"

namespace workspace_status_git_test {

namespace fs = std::filesystem;
namespace ws = vesk_client::workspace;
namespace both = status_test::both;
using status_test::set_mtime_ns;
using status_test::Workspace;
using vesk_testing::write_file;
using Paths = std::set<std::string>;

constexpr std::int64_t sec = 1'000'000'000;

// Runs git in `dir` without user or system configuration; its standard output.
std::string git(const fs::path& dir, const std::string& args) {
  const std::string cmd = "cd '" + dir.string() +
                          "' && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_OPTIONAL_LOCKS=0 git "
                          "-c user.name=test -c user.email=test@localhost -c init.defaultBranch=main " +
                          args + " 2>/dev/null";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start git");
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  if (::pclose(pipe) != 0) throw std::runtime_error("git " + args + " failed in " + dir.string());
  return out;
}

struct Changes {
  Paths changed;    // tracked files and links that differ from the commit
  Paths untracked;  // files and links that are neither tracked nor ignored
  friend bool operator==(const Changes&, const Changes&) = default;
};

std::string show(const Paths& paths) {
  std::string out;
  for (const auto& p : paths) out += " [" + p + "]";
  return out;
}

Changes git_changes(const fs::path& dir) {
  const std::string out = git(dir, "status --porcelain=v1 -z --untracked-files=all --no-renames");
  Changes c;
  for (std::size_t pos = 0; pos < out.size();) {
    const std::size_t end = out.find('\0', pos);
    const std::string record = out.substr(pos, end - pos);
    pos = end == std::string::npos ? out.size() : end + 1;
    if (record.size() < 4) continue;
    (record.starts_with("??") ? c.untracked : c.changed).insert(record.substr(3));
  }
  return c;
}

void write_ignore_lines(const fs::path& dir, const std::string& text) {
  write_file(dir / ".veskignore", text);
  write_file(dir / ".git" / "info" / "exclude", text);
}

TEST(StatusAgainstGit, IgnoreLinesAnchoredAndNotAtTheRootAndBelow) {
  const char* files[] = {"local.cfg",     "sub/local.cfg", "build/out.o", "sub/build/out.o", "x.tmp",
                         "sub/deep/y.tmp", "Thumbs.db",     "sub/Thumbs.db", "keep.txt",     "sub/keep.txt",
                         "cache/c.bin",   "sub/cache/c.bin", "notes/build.txt"};
  const char* texts[] = {"/local.cfg", "local.cfg",  "/build/",      "build/", "/Thumbs.db", "Thumbs.db",
                         "*.tmp",      "/sub/build/", "sub/keep.txt", "/cache/\ncache/\n# /keep.txt",
                         "/keep.txt  \n/sub/"};
  for (const char* text : texts) {
    Workspace w;
    git(w.dir.path(), "init -q");
    for (const char* f : files) write_file(w.path(f), "x");
    write_ignore_lines(w.dir.path(), text);
    Paths ours;
    for (const auto& row : both::list_untracked(w.dir.path(), w.state))
      if (row.path != ".veskignore") ours.insert(row.path);
    Paths theirs = git_changes(w.dir.path()).untracked;
    theirs.erase(".veskignore");
    EXPECT_EQ(show(ours), show(theirs)) << "ignore lines: " << text;
  }
}

// A seeded run of edits, same-size rewrites, touches, deletes, renames, new
// files and links, type changes and ignore-line changes on a small committed
// tree, with both tools asked after every round. Time stamps come from a
// simulated clock that the scan is given too, with either nanosecond or
// whole-second resolution, so rounds that fall within one second give the
// same-size rewrites within one time-stamp tick that a coarse file system
// shows. The stat cache is written after each scan, as the UI's scan does.
class SeededRun {
 public:
  SeededRun(std::uint64_t seed, std::int64_t tick) : rng_(seed), tick_(tick) {}

  void set_up() {
    const fs::path root = w_.dir.path();
    git(root, "init -q");
    const char* folders[] = {"", "art", "art/chars", "docs", "src", "src/deep"};
    std::int64_t stamp = base_ - 3600 * sec;
    for (const char* folder : folders) {
      if (*folder != '\0') w_.track_dir(folder);
      for (const char* name : names_)
        if (pick(3) != 0) {
          const std::string rel = join(folder, name);
          const std::string content = random_content(1 + pick(24));
          w_.track_file(rel, content);
          committed_[rel] = content;
          set_mtime_ns(w_.path(rel), stamp += sec);
        }
    }
    for (const auto& [rel, target] : {std::pair{"src/link-a", "a.txt"}, std::pair{"docs/dangling", "nowhere"}}) {
      fs::create_symlink(target, w_.path(rel));
      w_.track(rel, vesk_core::records::NodeKind::Symlink{.target_utf8 = target});
    }
    write_ignore_lines(root, "*.tmp\n/local.cfg\nbuild/\n/out/\nThumbs.db\n");
    w_.track_file(".veskignore", vesk_testing::read_file(w_.path(".veskignore")));
    set_mtime_ns(w_.path(".veskignore"), stamp += sec);
    git(root, "add -A -f");  // ignored names too: the state tracks them
    git(root, "commit -q -m base");
    // An index older than every file: git compares content, never trusts a stat.
    set_mtime_ns(root / ".git" / "index", base_ - 7200 * sec);
  }

  // Runs rounds until `mutations` changes were made; stops at a mismatch.
  void run(int mutations) {
    ASSERT_EQ(ours(), git_changes(w_.dir.path())) << "before any change";
    const std::int64_t steps[] = {sec / 10, sec / 10, 3 * sec / 10, 7 * sec / 10, 15 * sec / 10, 25 * sec / 10, 30 * sec};
    for (int done = 0, round = 0; done < mutations; ++round) {
      if (!rewrite_next_.empty()) {
        // A same-size rewrite of the bytes put back in the last round, early
        // enough to fall within the same whole second.
        now_ += sec / 10;
        if (fs::is_regular_file(fs::symlink_status(w_.path(rewrite_next_)))) {
          write(rewrite_next_, random_content(fs::file_size(w_.path(rewrite_next_))));
          note("same-size rewrite " + rewrite_next_);
          ++done;
        }
        rewrite_next_.clear();
      } else {
        now_ += steps[pick(std::size(steps))];
      }
      for (std::size_t k = pick(3); k > 0; --k, ++done) mutate();
      now_ += sec / 50;
      const Changes expected = git_changes(w_.dir.path());
      const Changes got = ours();
      if (got != expected) {
        ADD_FAILURE() << "round " << round << " differs from git\nchanged: ours" << show(got.changed) << "\n   git"
                      << show(expected.changed) << "\nuntracked: ours" << show(got.untracked) << "\n   git"
                      << show(expected.untracked) << "\nchanges so far:\n"
                      << log_;
        return;
      }
    }
  }

 private:
  static std::string join(std::string_view folder, std::string_view name) {
    return folder.empty() ? std::string(name) : std::string(folder) + "/" + std::string(name);
  }

  std::uint64_t pick(std::uint64_t n) { return vesk_testing::splitmix64(rng_) % n; }

  std::string random_content(std::size_t size) {
    std::string s(size, ' ');
    for (char& c : s) c = static_cast<char>('a' + pick(26));
    return s;
  }

  std::int64_t stamp() const { return now_ / tick_ * tick_; }

  Changes ours() {
    auto scan = both::scan_tracked_entries(w_.dir.path(), w_.state, cache_, std::nullopt,
                                         static_cast<unsigned __int128>(now_));
    Changes c;
    for (const auto& [path, row] : scan.value().cache_updates) cache_[path] = row;
    for (const auto& e : scan.value().entries)
      if (!std::holds_alternative<vesk_core::records::NodeKind::Directory>(w_.state.entries.at(e.path).kind.value))
        c.changed.insert(e.path);  // git has no folder entries
    for (const auto& row : both::list_untracked(w_.dir.path(), w_.state)) c.untracked.insert(row.path);
    return c;
  }

  // What is on disk now, links not followed, outside .git and the ignore file.
  struct Items {
    std::vector<std::string> files, links, folders;
  };
  Items items() const {
    Items out;
    out.folders.push_back("");
    for (auto it = fs::recursive_directory_iterator(w_.dir.path()); it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = it->path().lexically_relative(w_.dir.path()).generic_string();
      if (rel == ".git") {
        it.disable_recursion_pending();
        continue;
      }
      if (rel == ".veskignore") continue;
      if (it->is_symlink())
        out.links.push_back(rel);
      else if (it->is_directory())
        out.folders.push_back(rel);
      else
        out.files.push_back(rel);
    }
    return out;
  }

  template <class Range>
  const auto& any(const Range& r) {
    return r[pick(std::size(r))];
  }

  // Half of the time the file written last, so that rewrites of one file
  // within one time-stamp tick, with scans between them, come up often.
  std::string recent_or_any(const std::vector<std::string>& files) {
    if (pick(2) == 0 && std::find(files.begin(), files.end(), last_written_) != files.end()) return last_written_;
    return any(files);
  }

  void write(const std::string& rel, std::string_view content) {
    write_file(w_.path(rel), content);
    set_mtime_ns(w_.path(rel), stamp());
    last_written_ = rel;
  }

  void note(const std::string& what) { log_ += "  t=" + std::to_string((now_ - base_) / 1'000'000) + "ms " + what + "\n"; }

  // Folders named like a folder-only ignore line are never turned into files
  // or links: the glob dialect matches those lines against files too, which
  // git does not (a known difference outside this test).
  static bool folder_only_name(std::string_view rel) {
    const std::string_view name = rel.substr(rel.rfind('/') + 1);
    return name == "build" || name == "out" || name == "cache";
  }

  void mutate() {
    const Items now = items();
    const fs::path root = w_.dir.path();
    switch (pick(14)) {
      case 0:
        if (now.files.empty()) return;
        {
          const std::string f = recent_or_any(now.files);
          write(f, random_content(pick(30)));
          note("edit " + f);
        }
        return;
      case 1:
      case 2:
        if (now.files.empty()) return;
        {
          const std::string f = recent_or_any(now.files);
          const auto size = fs::file_size(w_.path(f));
          write(f, random_content(size));
          note("same-size rewrite " + f);
        }
        return;
      case 3: {
        // A tracked file's committed bytes back, with a new stamp, where its
        // path is free or a plain file; the next round rewrites it.
        auto it = committed_.begin();
        std::advance(it, pick(committed_.size()));
        const auto& [f, content] = *it;
        const auto meta = fs::symlink_status(w_.path(f));
        const auto parent = fs::symlink_status(w_.path(f).parent_path());
        if (!fs::is_directory(parent) || (fs::exists(meta) && !fs::is_regular_file(meta))) return;
        write(f, content);
        if (pick(2) == 0) rewrite_next_ = f;
        note("restore " + f);
        return;
      }
      case 4:
        if (now.files.empty()) return;
        {
          const std::string f = recent_or_any(now.files);
          set_mtime_ns(w_.path(f), stamp());
          note("touch " + f);
        }
        return;
      case 5: {
        std::vector<std::string> all = now.files;
        all.insert(all.end(), now.links.begin(), now.links.end());
        if (all.empty()) return;
        const std::string& f = any(all);
        fs::remove(w_.path(f));
        note("delete " + f);
        return;
      }
      case 6: {
        if (now.files.empty()) return;
        const std::string& from = any(now.files);
        const std::string to = join(any(now.folders), any(names_));
        if (to == from || folder_only_name(to)) return;
        const auto to_meta = fs::symlink_status(w_.path(to));
        if (fs::is_directory(to_meta)) return;
        if (fs::exists(to_meta) && !fs::is_symlink(to_meta)) {
          // A rename over a file that keeps its size and time stamp is only
          // seen where the file system records creation times: not asked here.
          if (fs::file_size(w_.path(to)) == fs::file_size(w_.path(from)) &&
              fs::last_write_time(w_.path(to)) == fs::last_write_time(w_.path(from)))
            return;
        }
        fs::rename(w_.path(from), w_.path(to));
        note("rename " + from + " -> " + to);
        return;
      }
      case 7:
      case 8: {
        const char* sub[] = {"", "", "new", "build", "out", "cache"};
        const std::string folder = join(any(now.folders), sub[pick(std::size(sub))]);
        const std::string rel = join(folder, any(names_));
        const auto folder_meta = fs::symlink_status(w_.path(folder));
        if (fs::exists(fs::symlink_status(w_.path(rel))) || (fs::exists(folder_meta) && !fs::is_directory(folder_meta)))
          return;
        write(rel, random_content(pick(20)));
        note("new file " + rel);
        return;
      }
      case 9: {
        if (now.files.empty()) return;
        const std::string f = any(now.files);
        fs::remove(w_.path(f));
        fs::create_directory(w_.path(f));
        if (pick(2) == 0) write(join(f, "inner.txt"), random_content(5));
        note("file -> folder " + f);
        return;
      }
      case 10: {
        if (now.files.empty()) return;
        const std::string f = any(now.files);
        // A sibling's name (maybe its own, a loop) or a name that leads nowhere.
        const std::string sibling = any(now.files);
        const std::string chosen = pick(2) == 0 ? sibling.substr(sibling.rfind('/') + 1) : "gone";
        fs::remove(w_.path(f));
        fs::create_symlink(chosen, w_.path(f));
        note("file -> link " + f + " => " + chosen);
        return;
      }
      case 11: {
        if (now.links.empty()) return;
        const std::string l = any(now.links);
        fs::remove(w_.path(l));
        if (pick(3) == 0) {
          fs::create_directory(w_.path(l));
          write(join(l, "in.txt"), "in");
          note("link -> folder " + l);
        } else {
          write(l, pick(2) == 0 ? std::string("a.txt") : random_content(4));
          note("link -> file " + l);
        }
        return;
      }
      case 12: {
        if (now.folders.size() < 2) return;
        const std::string d = any(now.folders);
        if (d.empty() || folder_only_name(d)) return;
        fs::remove_all(w_.path(d));
        if (pick(3) == 0) {
          const char* targets[] = {"nowhere", "..", "docs", "../docs", "chars"};
          fs::create_symlink(any(targets), w_.path(d));
          note("folder -> link " + d);
        } else {
          write(d, random_content(6));
          note("folder -> file " + d);
        }
        return;
      }
      default: {
        const char* lines[] = {"*.tmp", "/local.cfg", "local.cfg", "build/", "/build/", "/out/",
                               "Thumbs.db", "/Thumbs.db", "cache/", "# a comment", "/-dash.dat"};
        std::string text;
        for (const char* line : lines)
          if (pick(2) == 0) text += std::string(line) + "\n";
        write_ignore_lines(root, text);
        set_mtime_ns(w_.path(".veskignore"), stamp());
        note("ignore lines now: " + text);
        return;
      }
    }
  }

  Workspace w_;
  std::uint64_t rng_;
  std::int64_t tick_;
  // Ten days back, in whole seconds: every stamp lies in the past of the real clock.
  std::int64_t base_ = (std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count() - 10 * 86400) * sec;
  std::int64_t now_ = base_;
  ws::StatCache cache_;
  std::map<std::string, std::string> committed_;
  std::string log_;
  std::string last_written_;
  std::string rewrite_next_;
  static constexpr const char* names_[] = {"a.txt", "b b.bin", "\xC3\xBCn\xC3\xAF.txt", "#x.cfg", "-dash.dat",
                                           "Hero.PNG", "local.cfg", "x.tmp", "Thumbs.db"};
};

TEST(StatusAgainstGit, SeededChangesAgreeOnEveryPath) {
  struct Case {
    const char* name;
    std::uint64_t seed;
    std::int64_t tick;
  } cases[] = {
      {"nanosecond stamps", 0x5EED0001, 1},
      {"whole-second stamps", 0x5EED0002, sec},
      {"whole-second stamps, another seed", 0x5EED0003, sec},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SeededRun run(c.seed, c.tick);
    run.set_up();
    run.run(300);
  }
}

}  // namespace workspace_status_git_test
