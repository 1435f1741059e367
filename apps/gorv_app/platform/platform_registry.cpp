/*
 * Fills the registry's three slots; registering again replaces and destroys the plug-in a slot
 * held before.
 */
#include "platform/platform_registry.h"

#include "platform/qt_camera_scanner.h"

namespace gorv::app {

void registerPlatformPlugins(PlatformRegistry& registry) {
  registry.registerFileSelector(makeQtFilePicker());
  registry.registerSecureStorage(makeKeychainBackend());
  registry.registerCameraScanner(makeQtCameraScanner());
}

}  // namespace gorv::app
