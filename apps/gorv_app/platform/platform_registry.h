#pragma once

// The platform plug-ins the launcher registers before it starts the app: the
// file-open panel, the secure store that keeps the remembered secret key and
// the camera barcode scanner. The app takes them from here; tests fill a
// registry with fakes.

#include <memory>

#include "platform/camera_scanner.h"
#include "platform/file_picker.h"
#include "services/secret_key_storage.h"

namespace gorv::app {

struct PlatformRegistry {
  std::unique_ptr<FilePicker> fileSelector;
  std::unique_ptr<SecretStoreBackend> secureStorage;
  std::unique_ptr<CameraBarcodeScanner> cameraScanner;

  void registerFileSelector(std::unique_ptr<FilePicker> plugin) { fileSelector = std::move(plugin); }
  void registerSecureStorage(std::unique_ptr<SecretStoreBackend> plugin) { secureStorage = std::move(plugin); }
  void registerCameraScanner(std::unique_ptr<CameraBarcodeScanner> plugin) { cameraScanner = std::move(plugin); }
};

// The shipped plug-ins, in their fixed order: the Qt file panel, the
// Keychain-backed store (the platform's secret service; there is no
// fallback that would keep the key in a plain file) and the camera scanner.
void registerPlatformPlugins(PlatformRegistry& registry);

}  // namespace gorv::app
