// One canonical id for the many spellings of a git remote: host '/' path,
// lower-cased, without scheme, user, port or ".git".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gorv::import {

std::optional<std::string> clean_repo_path(std::string_view path);
std::optional<std::string> canonicalize_git_url(std::string_view text);
// What the user typed as a repository id: remotes are canonicalised, plain
// ids (owner/project) only tidied.
std::optional<std::string> normalize_repo_id(std::optional<std::string_view> text);

}  // namespace gorv::import
