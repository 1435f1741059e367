#pragma once

// What this app says about itself wherever a command or a text needs it. The
// device texts are the ones every peer already knows from the shipped macOS
// app: device rows and conflict-copy titles carry them, so they do not change
// with the platform the app happens to run on.

namespace gorv::app {

inline constexpr const char* kDeviceName = "Mac";
inline constexpr const char* kDevicePlatform = "macos";

// The local daemon when the preferences name none.
inline constexpr const char* kDefaultDaemonUrl = "http://127.0.0.1:4789";

// The hosted relay service, a build setting (GORV_HOSTED_RELAY_URL). Texts
// name it and the set-up screens offer it as a default; nothing connects to
// it unless the user submits it. Tests read it through
// VaultController::hostedRelayUrl(), which they can point at a local relay.
#ifndef GORV_HOSTED_RELAY_URL
#define GORV_HOSTED_RELAY_URL "https://relay.holdmere.app"
#endif
inline constexpr const char* kHostedRelayUrl = GORV_HOSTED_RELAY_URL;

}  // namespace gorv::app
