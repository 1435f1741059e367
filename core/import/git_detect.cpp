/*
 * Reduces the spellings of a git remote to one text, so that they compare equal. normalize_repo_id
 * takes typed ids: text with a colon goes to canonicalize_git_url, which handles both URLs and the
 * `user@host:path` form and has the path cleaned by clean_repo_path. A remote with no usable host
 * or path yields nullopt.
 */
#include "import/git_detect.h"

#include "common/text.h"
#include "common/url.h"

namespace gorv::import {

namespace {
std::string_view strip_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}
std::string_view strip_git_suffixes(std::string_view s) {
  while (s.size() >= 4 && s.substr(s.size() - 4) == ".git") s.remove_suffix(4);
  return s;
}
}  // namespace

std::optional<std::string> clean_repo_path(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  // Slashes go first, or `repo.git/` would keep its suffix.
  path = strip_git_suffixes(strip_trailing_slashes(path));
  if (path.empty()) return std::nullopt;
  return common::ascii_lower(path);
}

std::optional<std::string> canonicalize_git_url(std::string_view text) {
  text = strip_trailing_slashes(common::trim(text));
  if (text.empty()) return std::nullopt;
  if (text.find("://") != std::string_view::npos) {
    auto url = common::parse_url(text);
    if (!url || !url->host || url->host->empty()) return std::nullopt;
    auto path = clean_repo_path(url->path);
    if (!path) return std::nullopt;
    return common::ascii_lower(*url->host) + "/" + *path;
  }
  // No scheme, so this is the short form: `git@host:Team/App.git` gives `host/team/app`.
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto host = text.substr(0, colon);
  if (const auto at = host.rfind('@'); at != std::string_view::npos) host = host.substr(at + 1);
  const std::string h = common::ascii_lower(common::trim(host));
  if (h.empty()) return std::nullopt;
  auto path = clean_repo_path(text.substr(colon + 1));
  if (!path) return std::nullopt;
  return h + "/" + *path;
}

std::optional<std::string> normalize_repo_id(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const auto t = common::trim(*text);
  if (t.empty()) return std::nullopt;
  if (t.find(':') != std::string_view::npos) return canonicalize_git_url(t);
  // Without a colon no host is looked for: `Team/App.git/` becomes `team/app`.
  return common::ascii_lower(strip_git_suffixes(strip_trailing_slashes(t)));
}

}  // namespace gorv::import
