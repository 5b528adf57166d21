// The reference server's history and administration methods: the log and
// the line blame, branch deletion into the trash bin and back, tags, the
// commit graph, shelf listing, promotion and deletion, lock watches,
// repository undo, invite links and avatars.

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <array>

#include "oslayer/utf8.hpp"
#include "support/reference_server_impl.hpp"
#include "vesk-core/base64url.hpp"
#include "vesk-core/codec/json.hpp"
#include "vesk-dag/diff.hpp"
#include "vesk-dag/merge.hpp"

namespace vesk_client::test_support {

namespace {

// Handles recorded calls against a stored repository: dispatch_history picks a handler by method
// path, and the handler parses the message, checks it, works on the repository and builds the
// reply. The handlers that change stored state call save() before they answer. Log and graph
// entries get their changed paths by comparing a revision's tree with that of its first parent,
// and undo uses the same comparison to learn what to put back. Shelf promotion goes through
// commit, and undo through add_revision. Issuing and redeeming invites share one stored signing
// key. The public methods at the end take the mutex themselves, while the handlers here do not.
constexpr int kPermissionDenied = 7;

// Thirty days is 2,592,000 seconds. It is added once, at deletion; listing and restoring then
// compare the stored expiry with the clock.
constexpr std::int64_t kTrashKeepSeconds = 30 * 24 * 3600;
// Upper bound on the sample paths given with one revision, in both the log and the commit graph.
// As changed_paths is sorted, these are the first eight in path order.
constexpr std::size_t kSamplePaths = 8;
// An avatar of exactly this many bytes is still accepted, because the check refuses larger sizes
// only.
constexpr std::size_t kMaxAvatarBytes = 2'097'152;

// What makes a node differ between two trees for history: its content or
// its properties.
bool same_node(const v1::NodeEntry& a, const v1::NodeEntry& b) {
  // The sizes must be compared before std::equal, which reads as many entries from b as a has and
  // would run past the end of a shorter b. Properties are compared in order, so the same pairs in
  // another order count as a change.
  return same_content(a, b) && a.explicit_props().size() == b.explicit_props().size() &&
         std::equal(a.explicit_props().begin(), a.explicit_props().end(), b.explicit_props().begin(),
                    [](const v1::PropertyEntry& x, const v1::PropertyEntry& y) {
                      return x.key() == y.key() && x.value() == y.value();
                    });
}

// The paths whose node was added, removed or changed from `before` to
// `after`, in path order.
std::vector<std::string> changed_paths(const Tree& before, const Tree& after) {
  // The set sorts the paths and drops duplicates. With a and b before, and a changed b and a new c
  // after, the result is a, b, c.
  std::set<std::string> out;
  for (const auto& [path, node] : before) {
    const auto it = after.find(path);
    if (it == after.end() || !same_node(node, it->second)) out.insert(path);
  }
  for (const auto& [path, node] : after) {
    // Paths present on both sides were already compared above, so this pass looks for additions
    // alone.
    if (!before.contains(path)) out.insert(path);
  }
  return {out.begin(), out.end()};
}


// Other refusals here also use the failed-precondition code, so the x-vesk-err-kind entry is what
// tells a lock conflict apart. The entries name the holder, workspace and time, but not the lock's
// token.
GrpcReply refused_as_locked(const v1::LockInfo& lock) {
  return status(kFailedPrecondition, fmt::format("path is locked by {}: {}", lock.owner(), lock.repo_path()),
                {{"x-vesk-err-kind", "locked"},
                 {"x-vesk-lock-owner", lock.owner()},
                 {"x-vesk-lock-workspace", lock.workspace_id()},
                 {"x-vesk-lock-since", std::to_string(lock.acquired_at_utc())}});
}

}  // namespace

// ---- history ----------------------------------------------------------------

std::variant<std::string, GrpcReply> ReferenceServer::Impl::file_bytes(const store_pb::StoredRepository& repo,
                                                                       const v1::NodeEntry& node) const {
  // A node holds just the hash of its manifest. The content is the manifest's chunks joined in
  // their listed order, and the first one that cannot be had fails the whole read.
  const auto* m = manifest(node.manifest_hash());
  if (!m) return status(kDataLoss, fmt::format("manifest missing for /{}", node.path()));
  std::string out;
  for (const auto& c : m->chunks()) {
    // Eviction is checked before the bytes are looked up, so an evicted chunk is reported as a
    // failed precondition and not as data loss.
    if (evicted(repo, c.chunk_hash())) return status(kFailedPrecondition, "file content was evicted");
    auto bytes = chunk_bytes(c.chunk_hash());
    if (!bytes) return status(kDataLoss, fmt::format("chunk missing: {}", hex_of(c.chunk_hash())));
    out += *bytes;
  }
  return out;
}

// Revisions newest first, from the top of the range (or the newest) down;
// with a path, only those that changed something at or under it.
GrpcReply ReferenceServer::Impl::get_log(const RecordedCall& call, store_pb::StoredRepository& repo) {
  auto req = request_of<v1::GetLogRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  // Revision numbers run from 0 to the count minus one. This relies on the repository holding at
  // least one revision.
  const auto newest = static_cast<std::uint64_t>(repo.revisions_size() - 1);
  std::uint64_t low = req->has_from_rev() ? req->from_rev() : 0;
  std::uint64_t high = req->has_to_rev() ? req->to_rev() : newest;
  // Bounds given the wrong way round are accepted: from 9 to 4 reads the same range as 4 to 9.
  if (low > high) std::swap(low, high);
  if (low > newest) return status(kNotFound, fmt::format("revision not found: r{}", low));
  // A range that merely ends too high is cut, while one that starts too high was refused above.
  // With newest 5, the range 3 to 100 becomes 3 to 5, but 7 to 100 is not found. The cut also
  // keeps high + 1 below from overflowing.
  high = std::min(high, newest);
  const std::string filter = trim_slashes(req->path());
  v1::GetLogResponse resp;
  // The test runs before the decrement, so the unsigned counter can include revision 0 and still
  // stop. With low 0 and high 2 the body sees 2, 1 and 0.
  for (std::uint64_t rev = high + 1; rev-- > low;) {
    // The limit counts revisions already put in the answer, so those the path filter skips do not
    // use it up. Zero means no limit.
    if (req->limit() != 0 && static_cast<std::uint32_t>(resp.revisions_size()) >= req->limit()) break;
    const auto& stored = *revision(repo, rev);
    const auto& parents = stored.info().parent_revs();
    // A merge is compared with its first parent alone, so it shows what it brought into that line.
    // A revision without parents is compared with an empty tree, and all its paths count as added.
    const Tree before = parents.empty() ? Tree{} : tree_of(*revision(repo, parents[0]));
    const auto changed = changed_paths(before, tree_of(stored));
    // none_of is true for an empty list, so a revision that changed nothing is left out when a
    // filter is set and kept when there is none.
    if (!filter.empty() &&
        std::none_of(changed.begin(), changed.end(), [&](const std::string& p) { return under(p, filter); })) {
      continue;
    }
    v1::RevisionInfo info = stored.info();
    if (req->include_details()) {
      // The samples come from all the changed paths, not just those under the filter.
      for (std::size_t i = 0; i < changed.size() && i < kSamplePaths; ++i) info.add_sample_paths(changed[i]);
    } else {
      // The stored info was copied, so clearing the properties shortens this answer and leaves the
      // repository as it is.
      info.clear_rev_props();
    }
    *resp.add_revisions() = std::move(info);
  }
  return answer(resp);
}

// Each line goes to the newest revision of the first-parent chain whose
// change of the file brought it in: the lines a diff against the parent's
// text keeps equal are followed into the parent.
GrpcReply ReferenceServer::Impl::blame_file(const RecordedCall& call, store_pb::StoredRepository& repo) {
  auto req = request_of<v1::BlameFileRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  const std::string path = trim_slashes(req->path());
  if (path.empty()) return status(kInvalidArgument, "path must name a file");
  // The default branch's head is read without a check; delete_branch refuses to remove that
  // branch, which helps keep this valid.
  const std::uint64_t rev = req->has_rev() ? req->rev() : *branch_head(repo, repo.default_branch());
  if (!revision(repo, rev)) return status(kNotFound, fmt::format("revision not found: r{}", rev));

  // The revision must exist, as it is not checked here. A node at the path with another kind
  // counts as no file, so the walk below stops where the path was something else.
  const auto node_at = [&](std::uint64_t r) -> const v1::NodeEntry* {
    for (const auto& n : revision(repo, r)->nodes()) {
      if (n.path() == path) return n.kind() == 1 ? &n : nullptr;
    }
    return nullptr;
  };
  // Gives the text or the reply to fail with. At the requested revision that reply is sent to the
  // caller; further back it just ends the walk.
  const auto text_at = [&](const v1::NodeEntry& n) -> std::variant<std::string, GrpcReply> {
    auto bytes = file_bytes(repo, n);
    if (auto* text = std::get_if<std::string>(&bytes); text && !oslayer::utf8::is_valid(*text)) {
      return status(kFailedPrecondition, fmt::format("not a text file: /{}", path));
    }
    return bytes;
  };

  const v1::NodeEntry* node = node_at(rev);
  if (!node) return status(kNotFound, fmt::format("file not found: /{}@r{}", path, rev));
  auto top = text_at(*node);
  if (auto* failed = std::get_if<GrpcReply>(&top)) return std::move(*failed);
  const std::string text = std::get<std::string>(std::move(top));
  const auto lines = vesk_dag::merge::split_lines(text);

  std::vector<std::size_t> at(lines.size());  // each line's index in the text of `current`
  for (std::size_t i = 0; i < at.size(); ++i) at[i] = i;
  // An empty entry is a line still being followed into older revisions, and `open` counts those
  // entries.
  std::vector<std::optional<std::uint64_t>> blamed(lines.size());
  std::uint64_t current = rev;
  // A copy, because the walk replaces it with older texts while the answer still needs the lines
  // of the requested revision.
  std::string current_text = text;
  std::string current_hash = node->manifest_hash();
  std::size_t open = lines.size();
  // Example: r1 adds a file with line a, r2 appends b, r3 puts x on top. From r3, x has no match
  // in r2 and is blamed on r3, while a and b move to indexes 0 and 1. Against r1, b is blamed on
  // r2. r1's parent has no such file, so a goes to r1.
  while (open > 0) {
    const auto& parents = revision(repo, current)->info().parent_revs();
    const v1::NodeEntry* before = parents.empty() ? nullptr : node_at(parents[0]);
    std::optional<std::string> before_text;
    // An equal manifest hash means equal content, so the text is reused and the diff skipped; no
    // line can be blamed on this revision.
    if (before && before->manifest_hash() == current_hash) {
      before_text = current_text;
    } else if (before) {
      auto t = text_at(*before);
      // A parent text that is evicted, missing or not valid UTF-8 does not fail the call. It
      // leaves before_text empty, as if the file began here.
      if (auto* ok = std::get_if<std::string>(&t)) before_text = std::move(*ok);
    }
    // There is nothing older to follow, so the lines still open belong to this revision. The
    // parent is searched under the same path only, so a renamed file's history ends at the rename.
    if (!before_text) {
      for (auto& b : blamed) {
        if (!b) b = current;
      }
      break;
    }
    if (before->manifest_hash() != current_hash) {
      const auto old_lines = vesk_dag::merge::split_lines(*before_text);
      const auto new_lines = vesk_dag::merge::split_lines(current_text);
      // Maps a line index in the newer text to its index in the parent's. An entry left empty is a
      // line this revision brought in.
      std::vector<std::optional<std::size_t>> kept_from(new_lines.size());
      for (const auto& e : vesk_dag::diff::myers_diff(old_lines, new_lines)) {
        if (e.kind == vesk_dag::diff::EditKind::Equal) kept_from[e.new_index] = e.old_index;
      }
      for (std::size_t i = 0; i < lines.size(); ++i) {
        // The index of a blamed line is no longer updated, so it may not fit the current text and
        // must not be used for a lookup.
        if (blamed[i]) continue;
        if (kept_from[at[i]]) {
          // The index now refers to the parent's text, matching the step to the parent at the end
          // of the round.
          at[i] = *kept_from[at[i]];
        } else {
          blamed[i] = current;
          --open;
        }
      }
    }
    current = parents[0];
    current_text = std::move(*before_text);
    current_hash = before->manifest_hash();
  }

  v1::BlameFileResponse resp;
  resp.set_resolved_rev(rev);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Each line has a revision by now: the walk ends either when none is open or after the break
    // that fills the rest. A file without lines gives an empty list.
    const auto& info = revision(repo, *blamed[i])->info();
    auto* line = resp.add_lines();
    line->set_line_number(static_cast<std::uint32_t>(i + 1));
    line->set_rev(*blamed[i]);
    line->set_author(info.author());
    line->set_timestamp_utc(info.timestamp_utc());
    line->set_text(std::string(lines[i]));
  }
  return answer(resp);
}

// ---- refs and the trash bin -------------------------------------------------

GrpcReply ReferenceServer::Impl::delete_branch(const RecordedCall& call, store_pb::StoredRepository& repo,
                                               const store_pb::StoredUser& user) {
  auto req = request_of<v1::DeleteBranchRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  const std::string name = trim_slashes(req->name());
  if (name.empty()) return status(kInvalidArgument, "branch name is empty");
  // Other handlers fall back on the default branch when a request or record names none, so it has
  // to stay.
  if (name == repo.default_branch()) {
    return status(kFailedPrecondition, fmt::format("the default branch cannot be deleted: {}", name));
  }
  const auto it = repo.branches().find(name);
  if (it == repo.branches().end()) return status(kNotFound, fmt::format("branch not found: {}", name));
  // The counter belongs to the store and not to one repository, so ids do not repeat between
  // repositories. It moves before use: a stored 4 gives trash-5.
  store.set_next_trash(store.next_trash() + 1);
  auto* item = repo.add_trash();
  item->set_trash_id(fmt::format("trash-{}", store.next_trash()));
  item->set_kind("branch");
  item->set_name(name);
  // The head is all that a restore needs to bring the branch back. It has to be read before the
  // erase below, which invalidates the iterator.
  item->set_target_rev(it->second);
  item->set_deleted_by(user.name());
  item->set_deleted_at_utc(oslayer::clock::unix_now_secs());
  item->set_expires_at_utc(item->deleted_at_utc() + kTrashKeepSeconds);
  repo.mutable_branches()->erase(name);
  save();
  v1::DeleteRefResponse resp;
  resp.set_deleted(true);
  resp.set_trash_id(item->trash_id());
  return answer(resp);
}

// Expired items are skipped in the answer but stay stored. One whose expiry equals the current
// second already counts as expired, the same rule restore_trash_ref uses.
GrpcReply ReferenceServer::Impl::list_trash_refs(const RecordedCall& call, store_pb::StoredRepository& repo) {
  if (!request_of<v1::ListTrashRefsRequest>(call)) return status(kInvalidArgument, kBadRequest);
  const std::int64_t now = oslayer::clock::unix_now_secs();
  v1::ListTrashRefsResponse resp;
  for (const auto& item : repo.trash()) {
    if (item.expires_at_utc() > now) *resp.add_items() = item;
  }
  return answer(resp);
}

// Puts the branch back at the revision it pointed to when deleted. An unknown or expired id is not
// an error: the answer then has `restored` unset.
GrpcReply ReferenceServer::Impl::restore_trash_ref(const RecordedCall& call, store_pb::StoredRepository& repo) {
  auto req = request_of<v1::RestoreTrashRefRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  v1::RestoreTrashRefResponse resp;
  const std::int64_t now = oslayer::clock::unix_now_secs();
  for (int i = 0; i < repo.trash_size(); ++i) {
    // A copy is needed, as the entry is removed from the bin before its fields are put in the
    // answer.
    const v1::TrashRefInfo item = repo.trash(i);
    if (item.trash_id() != req->trash_id() || item.expires_at_utc() <= now) continue;
    // If the name has been taken again, the newer branch wins and the item stays in the bin, so it
    // can be restored once the name is free.
    if (repo.branches().contains(item.name())) {
      return status(kAlreadyExists, fmt::format("branch exists: {}", item.name()));
    }
    (*repo.mutable_branches())[item.name()] = item.target_rev();
    repo.mutable_trash()->DeleteSubrange(i, 1);
    save();
    resp.set_restored(true);
    resp.set_kind(item.kind());
    resp.set_name(item.name());
    resp.set_target_rev(item.target_rev());
    return answer(resp);
  }
  return answer(resp);
}

// Tags a given revision or, without one, the current head of the named branch. The tag stores the
// revision number, so it does not move when the branch does.
GrpcReply ReferenceServer::Impl::create_tag(const RecordedCall& call, store_pb::StoredRepository& repo,
                                            const store_pb::StoredUser& user) {
  auto req = request_of<v1::CreateTagRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  const std::string name = trim_slashes(req->name());
  if (name.empty()) return status(kInvalidArgument, "tag name is empty");
  // Names are compared after trimming slashes, and an existing tag is never replaced here, whether
  // it is marked immutable or not.
  for (const auto& t : repo.tags()) {
    if (t.name() == name) return status(kAlreadyExists, fmt::format("tag exists: {}", name));
  }
  std::uint64_t rev = 0;
  // Presence is tested instead of the value, since 0 is a valid revision to tag. A given revision
  // takes precedence over the branch.
  if (req->has_target_rev()) {
    if (!revision(repo, req->target_rev())) {
      return status(kNotFound, fmt::format("revision not found: r{}", req->target_rev()));
    }
    rev = req->target_rev();
  } else {
    const auto head = branch_head(repo, req->branch());
    if (!head) return status(kNotFound, fmt::format("branch not found: {}", req->branch()));
    rev = *head;
  }
  auto* tag = repo.add_tags();
  tag->set_name(name);
  tag->set_target_rev(rev);
  tag->set_message(req->message());
  tag->set_tagger(user.name());
  tag->set_created_at_utc(oslayer::clock::unix_now_secs());
  tag->set_immutable(req->immutable());
  save();
  return answer(*tag);
}

// Branches and tags are listed in full, while the limit applies to revisions alone. A branch head
// may therefore name a revision that is not in the answer.
GrpcReply ReferenceServer::Impl::get_commit_graph(const RecordedCall& call, store_pb::StoredRepository& repo) {
  auto req = request_of<v1::GetCommitGraphRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  v1::GetCommitGraphResponse resp;
  resp.set_default_branch(repo.default_branch());
  // A protobuf map has no set iteration order. The sorted copy gives the branches, and the head
  // names on each revision, the same order every time.
  const std::map<std::string, std::uint64_t> branches(repo.branches().begin(), repo.branches().end());
  for (const auto& [name, head] : branches) {
    auto* b = resp.add_branches();
    b->set_name(name);
    b->set_head_rev(head);
    b->set_head_root_node_rev_id(revision(repo, head)->root_node_id());
    b->set_is_default(name == repo.default_branch());
  }
  *resp.mutable_tags() = repo.tags();
  // Counts down from the newest to revision 0, testing before the decrement as get_log does.
  for (auto rev = static_cast<std::uint64_t>(repo.revisions_size()); rev-- > 0;) {
    if (req->limit() != 0 && static_cast<std::uint32_t>(resp.revisions_size()) >= req->limit()) break;
    const auto& stored = *revision(repo, rev);
    v1::RevisionInfo info = stored.info();
    const auto& parents = info.parent_revs();
    const auto changed =
        changed_paths(parents.empty() ? Tree{} : tree_of(*revision(repo, parents[0])), tree_of(stored));
    // Unlike in the log, the sample paths are added without the request asking for them.
    for (std::size_t i = 0; i < changed.size() && i < kSamplePaths; ++i) info.add_sample_paths(changed[i]);
    for (const auto& [name, head] : branches) {
      if (head == rev) info.add_branch_heads(name);
    }
    for (const auto& t : repo.tags()) {
      if (t.target_rev() == rev) info.add_tags(t.name());
    }
    *resp.add_revisions() = std::move(info);
  }
  return answer(resp);
}

// ---- shelves ----------------------------------------------------------------

namespace {

// The branch a shelf's branch path names: an empty one is the default
// branch, as a workspace with an empty branch path is on it.
std::string shelf_branch(const store_pb::StoredRepository& repo, const std::string& branch_path) {
  const std::string name = trim_slashes(branch_path);
  return name.empty() ? repo.default_branch() : name;
}

}  // namespace

// The shelves of one branch; with no branch_path at all, every shelf.
GrpcReply ReferenceServer::Impl::list_shelves(const RecordedCall& call, store_pb::StoredRepository& repo) {
  auto req = request_of<v1::ListShelvesRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  v1::ListShelvesResponse resp;
  for (const auto& shelf : repo.shelves()) {
    // Both sides go through shelf_branch, so with default branch main a shelf stored with an empty
    // path matches a request for main. A request with an empty path that is present asks for the
    // default branch, not for every shelf.
    if (req->has_branch_path() &&
        shelf_branch(repo, shelf.record().branch_path()) != shelf_branch(repo, req->branch_path())) {
      continue;
    }
    *resp.add_shelves() = shelf.record();
  }
  return answer(resp);
}

// The shelf's mutations go through the commit path as a commit on the head
// of its branch, after every locked path they touch is checked against the
// caller's lock tokens.
GrpcReply ReferenceServer::Impl::promote_shelf(const RecordedCall& call, store_pb::StoredRepository& repo,
                                               const store_pb::StoredUser& user) {
  auto req = request_of<v1::PromoteShelfRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  const auto found = std::find_if(repo.shelves().begin(), repo.shelves().end(), [&](const store_pb::StoredShelf& s) {
    return s.record().shelf_id() == req->shelf_id();
  });
  if (found == repo.shelves().end()) return status(kNotFound, fmt::format("shelf not found: {}", req->shelf_id()));
  // A copy, because commit is handed the repository to change and the iterator should not be
  // relied on across that call.
  const store_pb::StoredShelf shelf = *found;
  const std::string branch = shelf_branch(repo, shelf.record().branch_path());
  const auto head = branch_head(repo, branch);
  if (!head) return status(kNotFound, fmt::format("branch not found: {}", branch));

  const std::set<std::string> tokens(req->lock_tokens().begin(), req->lock_tokens().end());
  for (const auto& mut : shelf.mutations()) {
    // A mutation with a source path touches two places, and a lock on either one blocks it. An
    // unset path is skipped.
    for (const std::string& p : {trim_slashes(mut.path()), trim_slashes(mut.source_path())}) {
      if (p.empty()) continue;
      for (const auto& lock : repo.locks()) {
        // Paths must be equal to match. The first lock whose token the caller did not send refuses
        // the whole promotion, before anything has changed.
        if (trim_slashes(lock.repo_path()) == p && !tokens.contains(lock.token())) return refused_as_locked(lock);
      }
    }
  }

  v1::CommitSessionRequest commit_req;
  // The base is the branch's head at this moment, not the revision the shelf was made on.
  commit_req.set_base_rev(*head);
  commit_req.set_branch(branch);
  // Without a message in the request, the shelf's description becomes the commit message.
  commit_req.set_message(req->message().empty() ? shelf.record().description() : req->message());
  *commit_req.mutable_mutations() = shelf.mutations();
  *commit_req.mutable_manifests() = shelf.manifests();
  // commit takes a recorded call, so the request is serialized and wrapped as if a client had sent
  // it.
  RecordedCall as_commit;
  as_commit.method = method_path("TransferService", "CommitSession");
  as_commit.messages.push_back(serialized(commit_req));
  GrpcReply reply = commit(as_commit, repo, user);
  // The shelf outlives a failed commit, so the promotion can be tried again. It also stays when
  // its deletion was not asked for.
  if (reply.status_code != 0 || !req->delete_after()) return reply;
  auto* shelves = repo.mutable_shelves();
  // The shelf is looked up again by id, as its earlier position may not hold after the commit.
  for (int i = 0; i < shelves->size(); ++i) {
    if (shelves->Get(i).record().shelf_id() == req->shelf_id()) {
      shelves->DeleteSubrange(i, 1);
      break;
    }
  }
  save();
  return reply;
}

// An unknown id is not an error: the answer then has `deleted` unset and nothing is saved.
GrpcReply ReferenceServer::Impl::delete_shelf(const RecordedCall& call, store_pb::StoredRepository& repo) {
  auto req = request_of<v1::DeleteShelfRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  v1::DeleteShelfResponse resp;
  auto* shelves = repo.mutable_shelves();
  for (int i = 0; i < shelves->size(); ++i) {
    if (shelves->Get(i).record().shelf_id() != req->shelf_id()) continue;
    shelves->DeleteSubrange(i, 1);
    save();
    resp.set_deleted(true);
    break;
  }
  return answer(resp);
}

// ---- locks and undo ---------------------------------------------------------

GrpcReply ReferenceServer::Impl::watch_lock(const RecordedCall& call, store_pb::StoredRepository& repo,
                                            const store_pb::StoredUser& user) {
  auto req = request_of<v1::WatchLockRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  // The path is checked as sent, before trimming could hide how it was written.
  if (!normal_repo_path(req->repo_path())) return status(kInvalidArgument, not_normal_text(req->repo_path()));
  const std::string path = trim_slashes(req->repo_path());
  if (path.empty()) return status(kInvalidArgument, "repo_path must not be empty");
  v1::WatchLockResponse resp;
  const bool locked = std::any_of(repo.locks().begin(), repo.locks().end(),
                                  [&](const v1::LockInfo& l) { return trim_slashes(l.repo_path()) == path; });
  // A path nobody has locked gives nothing to wait for, so no watch is stored and `registered`
  // stays unset.
  if (!locked) return answer(resp);
  // Watches are stored with one leading slash, and lock_watchers builds the same form when it
  // compares.
  const std::string key = "/" + path;
  const bool known = std::any_of(repo.lock_watches().begin(), repo.lock_watches().end(), [&](const auto& w) {
    return w.repo_path() == key && w.user() == user.name() && w.workspace_id() == req->workspace_id();
  });
  // There is one watch per path, user and workspace. Asking again still answers as registered but
  // adds and saves nothing.
  if (!known) {
    auto* w = repo.add_lock_watches();
    w->set_repo_path(key);
    w->set_user(user.name());
    w->set_workspace_id(req->workspace_id());
    save();
  }
  resp.set_registered(true);
  return answer(resp);
}

// A new revision on the head of the undone revision's branch: each path that
// revision changed gets back its node from before it, and what it added goes.
GrpcReply ReferenceServer::Impl::repo_undo(const RecordedCall& call, store_pb::StoredRepository& repo,
                                           const store_pb::StoredUser& user) {
  auto req = request_of<v1::RepoUndoRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  // Rights are checked before the revision is looked up, so other users get the same refusal
  // whether or not it exists.
  if (!user.is_admin()) return status(kPermissionDenied, "undoing a revision needs administrator rights");
  if (req->rev() == 0) return status(kInvalidArgument, "revision 0 cannot be undone");
  const auto* undone = revision(repo, req->rev());
  if (!undone) return status(kNotFound, fmt::format("revision not found: r{}", req->rev()));
  const std::string branch = undone->info().branch().empty() ? repo.default_branch() : undone->info().branch();
  const auto head = branch_head(repo, branch);
  if (!head) return status(kNotFound, fmt::format("branch not found: {}", branch));

  const auto& parents = undone->info().parent_revs();
  // The state to return to is the first parent's tree, so undoing a merge takes back what it
  // brought into its branch.
  const Tree before = parents.empty() ? Tree{} : tree_of(*revision(repo, parents[0]));
  const auto changed = changed_paths(before, tree_of(*undone));
  // The number the new revision is expected to get, needed for put_node before add_revision runs.
  // No other revision may be added in between.
  const auto rev = static_cast<std::uint64_t>(repo.revisions_size());
  // Starting from the head keeps later work on other paths. If r5 changed a and r6 changed a and
  // b, undoing r5 puts back a from before r5, dropping r6's change to a, and keeps b from r6.
  Tree tree = tree_of(*revision(repo, *head));
  // What the revision added goes first (a folder with all it holds); then
  // the earlier nodes come back in path order, so folders before contents.
  for (const auto& path : changed) {
    if (!before.contains(path)) remove_path(tree, path);
  }
  for (const auto& path : changed) {
    const auto it = before.find(path);
    if (it == before.end()) continue;
    // If a folder now stands where a file was, or the other way round, it is removed first so that
    // nothing is left below a path that becomes a file.
    if (auto now = tree.find(path); now != tree.end() && now->second.kind() != it->second.kind()) remove_path(tree, path);
    put_node(tree, it->second, rev);
  }
  v1::RevisionInfo info;
  info.set_author(user.name());
  info.set_message(req->reason().empty() ? fmt::format("Undo r{}", req->rev())
                                         : fmt::format("Undo r{}: {}", req->rev(), req->reason()));
  info.set_reverts_rev(req->rev());
  info.add_parent_revs(*head);
  // This is the number of paths the undone revision changed, which can differ from what really
  // changes against the head.
  info.set_changed_paths_count(changed.size());
  const auto made = add_revision(repo, branch, std::move(tree), std::move(info));
  save();
  v1::CommitResponse resp;
  resp.set_new_rev(made.rev);
  resp.set_new_root_node_rev_id(to_string(made.root_node_id));
  return answer(resp);
}

// ---- invites ----------------------------------------------------------------

const std::string& ReferenceServer::Impl::invite_key() {
  // The key is made on first use and saved at once, since links signed with one key cannot be
  // verified with another.
  if (store.invite_key().empty()) {
    auto r = oslayer::random::random_bytes(32);
    if (!r) std::abort();  // no randomness: nothing safe to sign with
    store.set_invite_key(to_string(*r));
    save();
  }
  return store.invite_key();
}

// The code covers the encoded payload text exactly as it stands in the link, not the JSON inside
// it. The result is 32 raw bytes, which issue_invite writes as hex.
std::string ReferenceServer::Impl::sign_invite(const std::string& payload_text) {
  const std::string& key = invite_key();
  std::array<unsigned char, 32> mac{};
  if (gnutls_hmac_fast(GNUTLS_MAC_SHA256, key.data(), key.size(), payload_text.data(), payload_text.size(),
                       mac.data()) != 0) {
    std::abort();  // SHA-256 is always there
  }
  return std::string(reinterpret_cast<const char*>(mac.data()), mac.size());
}

// Gives an empty string when TLS is off or the certificate cannot be read, so callers have to
// accept a missing fingerprint.
std::string ReferenceServer::Impl::cert_sha256_hex() const {
  if (!options.tls) return {};
  gnutls_x509_crt_t crt = nullptr;
  if (gnutls_x509_crt_init(&crt) != 0) return {};
  // The datum type wants a non-const pointer, hence the cast; the import only reads from it.
  const gnutls_datum_t pem{reinterpret_cast<unsigned char*>(const_cast<char*>(options.tls->cert_chain_pem.data())),
                           static_cast<unsigned>(options.tls->cert_chain_pem.size())};
  std::array<unsigned char, 32> sha{};
  // Both input and output: it goes in as the buffer's capacity and comes back as the length
  // written, which is then checked to be the full 32.
  std::size_t size = sha.size();
  std::string out;
  if (gnutls_x509_crt_import(crt, &pem, GNUTLS_X509_FMT_PEM) == 0 &&
      gnutls_x509_crt_get_fingerprint(crt, GNUTLS_DIG_SHA256, sha.data(), &size) == 0 && size == sha.size()) {
    out = hex_of(std::string(reinterpret_cast<const char*>(sha.data()), sha.size()));
  }
  // Reached after a failed import as well, so the handle is released on each path that created it.
  gnutls_x509_crt_deinit(crt);
  return out;
}

// The code is checked before the payload is read; then the expiry and the
// use count, then the account: a new name registers, a known one must give
// its password.
GrpcReply ReferenceServer::Impl::redeem_invite(const RecordedCall& call) {
  auto req = request_of<v1::RedeemInviteLinkRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  auto uri = vesk_core::invite::parse_invite_uri(req->invite_link());
  if (!uri) return status(kInvalidArgument, std::string(uri.error().message()));
  const std::string mac(uri->mac.begin(), uri->mac.end());
  // The code is computed anew from the payload text in the link, so changing a single character of
  // that text makes it fail here.
  if (!same_secret(sign_invite(uri->payload), mac)) {
    return status(kPermissionDenied, "invite link is not valid: its code does not match");
  }
  auto payload = vesk_core::invite::decode_invite_payload(req->invite_link());
  if (!payload) return status(kInvalidArgument, std::string(payload.error().message()));
  // Zero means the link does not expire. One whose expiry equals the current second still works.
  if (payload->expires_at_utc > 0 && payload->expires_at_utc < oslayer::clock::unix_now_secs()) {
    return status(kFailedPrecondition, "invite link has expired");
  }
  // Stays null until the link is first redeemed: issue_invite stores no record, and the count
  // starts here.
  store_pb::StoredInvite* used = nullptr;
  for (auto& i : *store.mutable_invites()) {
    if (i.invite_id() == payload->invite_id) used = &i;
  }
  // Zero means no limit. With a maximum of 2, the counts 0 and 1 pass and 2 is refused.
  if (payload->max_uses > 0 && used && used->uses() >= payload->max_uses) {
    return status(kFailedPrecondition, "invite link has been used up");
  }
  auto* repo = repo_by_slug(payload->repo_slug);
  if (!repo) return status(kNotFound, fmt::format("repository not found: \"{}\"", payload->repo_slug));
  const std::string name = trim_spaces(req->username());
  if (name.empty()) return status(kInvalidArgument, "username must not be empty");
  auto* user = user_by_name(name);
  if (user) {
    // The stored hash covers the salt followed by the password, the same order used below when an
    // account is made.
    if (!same_secret(user->password_hash(), digest(user->salt() + req->password()))) {
      return status(kUnauthenticated, "invalid username or password");
    }
  } else {
    if (req->password().empty()) return status(kInvalidArgument, "password must not be empty");
    auto salt = oslayer::random::random_bytes(16);
    if (!salt) std::abort();
    user = store.add_users();
    user->set_name(name);
    user->set_salt(to_string(*salt));
    user->set_password_hash(digest(user->salt() + req->password()));
  }
  // The use is counted after the account checks, so a wrong password or an empty name does not
  // spend one. An existing user redeeming the link counts the same as a new one.
  if (!used) {
    used = store.add_invites();
    used->set_invite_id(payload->invite_id);
  }
  used->set_uses(used->uses() + 1);
  // The plain token leaves in this answer, and only its digest is stored, so it cannot be read
  // back later.
  const std::string token = new_access_token();
  user->add_token_hashes(digest(token));
  save();
  v1::RedeemInviteLinkResponse resp;
  resp.set_access_token(token);
  resp.set_username(user->name());
  resp.set_repo_slug(repo->slug());
  // A branch named in the invite takes precedence over the repository's own default.
  resp.set_default_branch(payload->default_branch.empty() ? repo->default_branch() : payload->default_branch);
  resp.set_workspace_preset(payload->workspace_preset);
  for (const auto& p : payload->sparse_prefixes) resp.add_sparse_prefixes(p);
  resp.set_effective_role(payload->suggested_role);
  resp.set_tls_cert_sha256(cert_sha256_hex());
  return answer(resp);
}

// ---- avatars ----------------------------------------------------------------

GrpcReply ReferenceServer::Impl::get_user_avatar(const RecordedCall& call, const store_pb::StoredUser& caller) {
  auto req = request_of<v1::GetUserAvatarRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  // An empty name asks for the caller's own avatar.
  const store_pb::StoredUser* user = req->username().empty() ? &caller : user_by_name(req->username());
  if (!user) return status(kNotFound, fmt::format("user not found: {}", req->username()));
  v1::GetUserAvatarResponse resp;
  resp.set_username(user->name());
  // Without a picture the answer holds just the name, with `has_avatar` unset and no hash.
  if (user->avatar_png().empty()) return answer(resp);
  resp.set_has_avatar(true);
  resp.set_avatar_hash(hex_of(digest(user->avatar_png())));
  // A client that already holds this picture sends its hash and gets `not_modified` in place of
  // the bytes. The current hash is sent in both cases.
  if (req->known_avatar_hash() == resp.avatar_hash()) {
    resp.set_not_modified(true);
  } else {
    resp.set_png_bytes(user->avatar_png());
  }
  return answer(resp);
}

// Replaces the user's picture, or removes it when the bytes are empty. The size is checked before
// anything is stored, so a refused upload leaves the old picture in place.
GrpcReply ReferenceServer::Impl::set_user_avatar(const RecordedCall& call, store_pb::StoredUser& user) {
  auto req = request_of<v1::SetUserAvatarRequest>(call);
  if (!req) return status(kInvalidArgument, kBadRequest);
  if (req->png_bytes().size() > kMaxAvatarBytes) {
    return status(kInvalidArgument,
                  fmt::format("avatar of {} bytes is above the limit of {} bytes", req->png_bytes().size(), kMaxAvatarBytes));
  }
  user.set_avatar_png(req->png_bytes());
  save();
  v1::SetUserAvatarResponse resp;
  resp.set_username(user.name());
  if (req->png_bytes().empty()) {
    resp.set_removed(true);
  } else {
    // The same digest get_user_avatar reports, so a client can keep it and send it later as the
    // known hash.
    resp.set_avatar_hash(hex_of(digest(req->png_bytes())));
  }
  return answer(resp);
}

// An empty result means the path is none of these methods, which differs from a handler's reply
// with an error status, so the caller can try elsewhere. redeem_invite and the avatar handlers
// need no repository and are not routed here.
std::optional<GrpcReply> ReferenceServer::Impl::dispatch_history(const std::string& path, const RecordedCall& call,
                                                                 store_pb::StoredRepository& repo,
                                                                 store_pb::StoredUser& user) {
  if (path == method_path("RepoService", "GetLog")) return get_log(call, repo);
  if (path == method_path("RepoService", "BlameFile")) return blame_file(call, repo);
  if (path == method_path("RefService", "DeleteBranch")) return delete_branch(call, repo, user);
  if (path == method_path("RefService", "CreateTag")) return create_tag(call, repo, user);
  if (path == method_path("RefService", "GetCommitGraph")) return get_commit_graph(call, repo);
  if (path == method_path("RefService", "ListTrashRefs")) return list_trash_refs(call, repo);
  if (path == method_path("RefService", "RestoreTrashRef")) return restore_trash_ref(call, repo);
  if (path == method_path("ShelfService", "ListShelves")) return list_shelves(call, repo);
  if (path == method_path("ShelfService", "PromoteShelf")) return promote_shelf(call, repo, user);
  if (path == method_path("ShelfService", "DeleteShelf")) return delete_shelf(call, repo);
  if (path == method_path("LockService", "WatchLock")) return watch_lock(call, repo, user);
  if (path == method_path("AdminService", "RepoUndo")) return repo_undo(call, repo, user);
  return std::nullopt;
}

// ---- seeding and observation ------------------------------------------------

std::vector<std::pair<std::string, std::string>> ReferenceServer::lock_watchers(const std::string& repo_path,
                                                                                const std::string& slug) const {
  // Held while the list is copied out, so the result stays valid after the lock is released. An
  // unknown slug gives an empty list.
  std::lock_guard lock(impl_->mutex);
  std::vector<std::pair<std::string, std::string>> out;
  if (auto* repo = impl_->repo_by_slug(slug)) {
    for (const auto& w : repo->lock_watches()) {
      if (w.repo_path() == "/" + trim_slashes(repo_path)) out.emplace_back(w.user(), w.workspace_id());
    }
  }
  return out;
}

// Fills the fields left empty, then signs the payload. Values already set are kept, so a test can
// issue a link that has expired or names another server. The mutex is held throughout, as signing
// may create and save the key.
std::string ReferenceServer::issue_invite(vesk_core::invite::InvitePayload payload) {
  std::lock_guard lock(impl_->mutex);
  if (payload.invite_id.empty()) payload.invite_id = "inv-" + random_hex(8);
  if (payload.server_url.empty()) payload.server_url = fmt::format("https://127.0.0.1:{}", impl_->grpc.tls_port());
  // Must come before the default branch is filled in, because that lookup uses the slug.
  if (payload.repo_slug.empty()) payload.repo_slug = kReferenceSlug;
  if (payload.default_branch.empty()) {
    const auto* repo = impl_->repo_by_slug(payload.repo_slug);
    // An unknown repository does not fail here: the link is still made, with main as its branch,
    // and redeeming it then answers not found.
    payload.default_branch = repo ? repo->default_branch() : "main";
  }
  if (payload.tls_cert_sha256.empty()) payload.tls_cert_sha256 = impl_->cert_sha256_hex();
  const std::string text = vesk_core::base64url::encode(vesk_core::codec::to_json(payload));
  // The link is the prefix, the encoded payload, a dot and the code in hex. Base64url text
  // contains no dot, so the dot marks where the payload ends.
  return std::string(vesk_core::invite::kInviteUriPrefix) + text + "." + hex_of(impl_->sign_invite(text));
}

// Takes the mutex and calls the inner version, which does not lock; issue_invite calls that one
// directly because it already holds the mutex.
std::string ReferenceServer::tls_cert_sha256() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->cert_sha256_hex();
}

}  // namespace vesk_client::test_support
