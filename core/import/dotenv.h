// `.env` files into vault records: provider API keys become API-secret
// payloads with their injection settings and default rules; everything else
// becomes environment entries. The import into the store lives in
// store/env_import.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/dotenv_parse.h"
#include "import/git_detect.h"
#include "records/records.h"

namespace gorv::import {

// The provider's payload for one variable, or nothing when the value is not
// a recognised API key.
std::optional<records::ApiSecretPayload> classify_api_secret(std::string_view key, std::string_view value,
                                                    std::string_view env,
                                                    const std::vector<records::GitRepoBinding>& bindings);

struct ClassifiedDotenv {
  std::vector<records::ApiSecretPayload> api_secrets;
  std::vector<records::EnvEntry> entries;
};

// Never fails: unreadable lines are skipped.
ClassifiedDotenv parse_and_classify_dotenv(std::string_view text, std::string_view env,
                                           std::optional<std::string_view> repo_id);

// The one binding that imported items get for a normalised repository id.
records::GitRepoBinding make_import_binding(const std::string& normalised_repo_id);

}  // namespace gorv::import
