#include "platform/platform_registry.h"

namespace gorv::app {

void registerPlatformPlugins(PlatformRegistry& registry) {
  registry.registerFileSelector(makeQtFilePicker());
  registry.registerSecureStorage(makeKeychainBackend());
  registry.registerCameraScanner(makeNoCameraScanner());
}

}  // namespace gorv::app
