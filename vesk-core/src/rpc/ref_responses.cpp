#include "vesk-core/rpc/ref_responses.hpp"

#include <fmt/format.h>

namespace vesk_core::rpc {

bool resolves_to_branch(const ResolveRefResponse& response) { return response.resolved_kind == "branch"; }

BranchProtectionRule effective_protection(const BranchInfo& branch) {
  return branch.protection.value_or(BranchProtectionRule{});
}

bool is_current_branch(const BranchInfo& branch, std::string_view workspace_branch_name) {
  return branch.name == workspace_branch_name;
}

std::uint64_t merge_base_or_initial(const FindMergeBaseResponse& response) {
  return response.found ? response.base_rev : 0;
}

std::string created_branch_text(const BranchInfo& branch) {
  return fmt::format("Created branch `{}` at r{}", branch.name, branch.head_rev);
}

std::string branch_created_at_text(const BranchInfo& branch) {
  return fmt::format("Branch created at r{}", branch.head_rev);
}

std::string moved_branch_to_trash_text(std::string_view branch_name, const DeleteRefResponse& response) {
  return fmt::format("Moved branch `{}` to Trash Bin (id: {})", branch_name, response.trash_id);
}

std::string created_tag_text(const TagInfo& tag) {
  return fmt::format("Created tag `{}` -> r{}", tag.name, tag.target_rev);
}

std::string restored_ref_text(const RestoreTrashRefResponse& response) {
  return fmt::format("Restored {} `{}` at r{}", response.kind, response.name, response.target_rev);
}

}  // namespace vesk_core::rpc
