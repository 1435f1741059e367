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

// The hosted relay service. Only texts name it (the missing-relay hint, the
// emergency kit); nothing connects to it unless the user types it in.
inline constexpr const char* kHostedRelayUrl = "https://relay.holdmere.app";

}  // namespace gorv::app
